// Writes a small RGB -> Lab camera profile whose A2B0 is a 16-bit table ("mft2"), and prints
// what Little CMS itself makes of it at every grid node, so the page's profile reader can be
// held against the library.
// Usage: icc_oracle <profile.icc>   -> one JSON line {"g": n, "lab": [[L, a, b], ...]} (red slowest)
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kGrid = 5;

// A camera-like response: a channel mix, an sRGB-like curve, then Lab (D50) in the ICC v2 encoding.
int sample(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    double r = in[0] / 65535.0, g = in[1] / 65535.0, b = in[2] / 65535.0;
    double x = 0.45 * r + 0.35 * g + 0.16 * b;
    double y = 0.22 * r + 0.70 * g + 0.08 * b;
    double z = 0.02 * r + 0.12 * g + 0.68 * b;
    cmsCIEXYZ xyz{x, y, z};
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    cmsFloat2LabEncodedV2(out, &lab);
    return 1;
}

struct ProfileFree { void operator()(void* p) const { cmsCloseProfile(p); } };
struct TransformFree { void operator()(void* t) const { cmsDeleteTransform(t); } };
struct PipelineFree { void operator()(cmsPipeline* p) const { cmsPipelineFree(p); } };
struct CurveFree { void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); } };

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icc_oracle <profile.icc>\n");
        return 2;
    }
    std::unique_ptr<void, ProfileFree> prof(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(prof.get(), 2.1);
    cmsSetDeviceClass(prof.get(), cmsSigInputClass);
    cmsSetColorSpace(prof.get(), cmsSigRgbData);
    cmsSetPCS(prof.get(), cmsSigLabData);
    std::unique_ptr<cmsPipeline, PipelineFree> lut(cmsPipelineAlloc(nullptr, 3, 3));
    std::unique_ptr<cmsToneCurve, CurveFree> lin(cmsBuildGamma(nullptr, 1.0));
    std::unique_ptr<cmsToneCurve, CurveFree> shaped(cmsBuildGamma(nullptr, 0.85));
    cmsToneCurve* ins[3] = {lin.get(), lin.get(), lin.get()};
    cmsToneCurve* outs[3] = {shaped.get(), shaped.get(), shaped.get()};
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, kGrid, 3, 3, nullptr);
    if (!clut || !cmsStageSampleCLut16bit(clut, sample, nullptr, 0)) return 1;
    cmsPipelineInsertStage(lut.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, ins));
    cmsPipelineInsertStage(lut.get(), cmsAT_END, clut);
    cmsPipelineInsertStage(lut.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, outs));
    if (!cmsWriteTag(prof.get(), cmsSigAToB0Tag, lut.get())) return 1;
    if (!cmsSaveProfileToFile(prof.get(), argv[1])) return 1;

    std::unique_ptr<void, ProfileFree> read(cmsOpenProfileFromFile(argv[1], "r"));
    std::unique_ptr<void, ProfileFree> lab(cmsCreateLab4Profile(nullptr));
    if (!read || !lab) return 1;
    std::unique_ptr<void, TransformFree> xf(cmsCreateTransform(read.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_PERCEPTUAL,
                                                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    if (!xf) return 1;
    std::printf("{\"g\":%d,\"lab\":[", kGrid);
    bool first = true;
    for (int r = 0; r < kGrid; r++)
        for (int g = 0; g < kGrid; g++)
            for (int b = 0; b < kGrid; b++) {
                double rgb[3] = {r / double(kGrid - 1), g / double(kGrid - 1), b / double(kGrid - 1)};
                cmsCIELab out;
                cmsDoTransform(xf.get(), rgb, &out, 1);
                std::printf("%s[%.6f,%.6f,%.6f]", first ? "" : ",", out.L, out.a, out.b);
                first = false;
            }
    std::printf("]}\n");
    return 0;
}
