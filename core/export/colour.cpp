/*
 * Produces ICC profiles for the built-in output colour spaces, loads custom ones from disk, and
 * turns a custom profile into a soft-proof lookup table. Little CMS does the profile and transform
 * work, and owning handles free its objects on early returns too. A custom target passes through a
 * size-limited read, a parse and a check that it is RGB before it is handed out. The proof table
 * goes through that same path, then runs a colour grid through two transforms and compares the
 * results in Lab. The functions keep no state between calls.
 */
#include "core/export/colour.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvcore::export_ {

namespace {

struct CurveFree {
    void operator()(cmsToneCurve* c) const { if (c) cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

struct MluFree {
    void operator()(cmsMLU* m) const { if (m) cmsMLUfree(m); }
};

// Serialises in two steps: a call without a buffer asks for the size, and a second call fills the
// buffer. The final resize follows the count reported by that second call.
Result<Bytes> save(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    if (!cmsSaveProfileToMem(p, nullptr, &n) || n == 0) return Error(std::string(kLcmsFailed));
    Bytes out(n);
    if (!cmsSaveProfileToMem(p, out.data(), &n)) return Error(std::string(kLcmsFailed));
    out.resize(n);
    return out;
}

// Takes ownership of the curve and uses it for red, green and blue alike. A null curve is checked
// here, so callers can pass the result of a curve builder straight in.
Result<Bytes> rgb_profile(const cmsCIExyYTRIPLE& prim, Curve curve, std::string_view desc) {
    if (!curve) return Error(std::string(kLcmsFailed));
    cmsCIExyY white{0.3127, 0.329, 1.0};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    Profile p(cmsCreateRGBProfileTHR(nullptr, &white, &prim, curves));
    if (!p) return Error(std::string(kLcmsFailed));
    // Has to come before save, otherwise the serialised bytes would not carry the name.
    describe(p.get(), desc);
    return save(p.get());
}

// Reads at most kMaxIccFile bytes; a larger file is refused without reading it.
Result<Bytes> read_capped(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::os(errno);
    Bytes out;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept in a variable because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return Error::os(e);
    }
    // Opening a directory for reading succeeds on Linux, so it is turned away here with the
    // matching system error.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Error::os(EISDIR);
    }
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            // A read interrupted by a signal has delivered nothing and is simply repeated.
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return Error::os(e);
        }
        if (r == 0) break;
        out.insert(out.end(), buf, buf + r);
        // Checked after each chunk, so reading ends at most 65536 bytes past the limit, even if
        // the file grows meanwhile. The too_large kind lets icc_target word this as an unsuitable
        // profile rather than a failed read.
        if (out.size() > kMaxIccFile) {
            ::close(fd);
            return Error("profile file is larger than " + std::to_string(kMaxIccFile >> 20) + " MiB", ErrorKind::too_large);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

// Best effort: if no text object can be allocated, the profile keeps whatever description it had
// and the caller is not told.
void describe(cmsHPROFILE profile, std::string_view text) {
    std::unique_ptr<cmsMLU, MluFree> mlu(cmsMLUalloc(nullptr, 1));
    if (!mlu) return;
    // Copied because a string_view need not end in the NUL that the library call expects.
    std::string t(text);
    cmsMLUsetASCII(mlu.get(), cmsNoLanguage, cmsNoCountry, t.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu.get());
}

Result<Profile> open_profile(ByteView bytes) {
    if (bytes.empty()) return Error("Requested data is empty or does not exist.");
    Profile p(cmsOpenProfileFromMemTHR(nullptr, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!p) return Error(std::string(kLcmsFailed));
    return p;
}

// Names other than p3 and adobergb, unknown ones included, fall through to sRGB.
Result<Bytes> icc(std::string_view space) {
    if (space == "p3") {
        // The sRGB curve in the order the library's type 4 expects: exponent, scale, offset,
        // linear slope and switch point. Inputs below 0.04045 are divided by 12.92, the rest
        // follow the 2.4 power.
        const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        cmsCIExyYTRIPLE prim{{0.68, 0.32, 1.0}, {0.265, 0.69, 1.0}, {0.15, 0.06, 1.0}};
        return rgb_profile(prim, Curve(cmsBuildParametricToneCurve(nullptr, 4, params)),
                           "Display P3 - halvane");
    }
    if (space == "adobergb") {
        cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        return rgb_profile(prim, Curve(cmsBuildGamma(nullptr, 563.0 / 256.0)),
                           "Adobe RGB (1998) compatible - halvane");
    }
    Profile p(cmsCreate_sRGBProfileTHR(nullptr));
    if (!p) return Error(std::string(kLcmsFailed));
    return save(p.get());
}

// Has three outcomes: an empty optional when the name lacks the icc: prefix, an error when the
// file cannot be used, and otherwise the open profile together with its bytes.
Result<std::optional<CustomTarget>> icc_target(std::string_view colorspace) {
    if (colorspace.size() <= 3 || colorspace.substr(0, 4) != "icc:") return std::optional<CustomTarget>{};
    std::string path(colorspace.substr(4));
    auto bytes = read_capped(path);
    if (!bytes) {
        if (bytes.error().kind == ErrorKind::too_large)
            return Error("ICC 프로파일이 올바르지 않아요: " + bytes.error().text());
        return Error("ICC 프로파일을 읽지 못했어요: " + bytes.error().text());
    }
    auto p = open_profile(*bytes);
    if (!p) return Error("ICC 프로파일이 올바르지 않아요: " + p.error().text());
    if (cmsGetColorSpace(p->get()) != cmsSigRgbData)
        return Error("RGB 출력 프로파일만 쓸 수 있어요 (CMYK 등은 안 돼요)");
    return std::optional<CustomTarget>(CustomTarget{std::move(*p), std::move(*bytes)});
}

// Undoes the sRGB curve, which both spaces share, applies the matrix of the chosen space and
// scales by the D65 white point. White (1, 1, 1) comes out near L 100 with a and b near 0, and
// black near 0 throughout.
std::array<float, 3> lab_of(std::array<float, 3> rgb, bool p3) {
    auto lin = [](float v) {
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    float r = lin(rgb[0]), g = lin(rgb[1]), b = lin(rgb[2]);
    float X, Y, Z;
    if (p3) {
        X = 0.4866f * r + 0.2657f * g + 0.1982f * b;
        Y = 0.2290f * r + 0.6917f * g + 0.0793f * b;
        Z = 0.0f * r + 0.0451f * g + 1.0439f * b;
    } else {
        X = 0.4124f * r + 0.3576f * g + 0.1805f * b;
        Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        Z = 0.0193f * r + 0.1192f * g + 0.9505f * b;
    }
    auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f; };
    float fx = f(X / 0.95047f), fy = f(Y), fz = f(Z / 1.08883f);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

Result<std::vector<float>> icc_proof_lut(std::string_view path, std::string_view display, bool paper,
                                         std::uint32_t n) {
    HV_TRY(auto target, icc_target("icc:" + std::string(path)));
    if (!target) return Error("ICC 프로파일을 읽지 못했어요: no path");
    bool p3 = display == "p3";
    HV_TRY(auto disp_bytes, icc(p3 ? "p3" : "srgb"));
    HV_TRY(auto disp, open_profile(disp_bytes));
    // Comes after the profiles are opened, so a bad path is reported even when no table is wanted.
    if (n == 0) return std::vector<float>{};
    // The grid spacing divides by n - 1, which would be zero for a single step.
    if (n < 2) return Error("proof table needs at least 2 steps per axis");

    // Simulates the target on the display: colours go from the display space through the target
    // profile and back. With paper set, the absolute intent keeps the target's own white, so the
    // paper tint shows.
    Transform t1(cmsCreateProofingTransformTHR(nullptr, disp.get(), TYPE_RGB_16, disp.get(), TYPE_RGB_16,
                                               target->profile.get(), INTENT_PERCEPTUAL,
                                               paper ? INTENT_ABSOLUTE_COLORIMETRIC : INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_SOFTPROOFING));
    if (!t1) return Error(std::string(kLcmsFailed));

    std::size_t count = std::size_t{n} * n * n;
    std::vector<std::uint16_t> grid;
    grid.reserve(count * 3);
    // Spreads the steps so that both ends are hit exactly. For n = 33, step 16 gives 32767 after
    // integer division and step 32 gives 65535.
    auto level = [n](std::uint32_t i) { return static_cast<std::uint16_t>(std::uint64_t{i} * 65535 / (n - 1)); };
    // Red varies fastest, so the node (r, g, b) sits at index r + n * (g + n * b). A reader of the
    // table depends on this order.
    for (std::uint32_t b = 0; b < n; ++b)
        for (std::uint32_t g = 0; g < n; ++g)
            for (std::uint32_t r = 0; r < n; ++r) {
                grid.push_back(level(r));
                grid.push_back(level(g));
                grid.push_back(level(b));
            }
    std::vector<std::uint16_t> proofed(count * 3), checked(count * 3);
    cmsDoTransform(t1.get(), grid.data(), proofed.data(), static_cast<cmsUInt32Number>(count));
    t1.reset();

    // With the gamut check on, the library puts its alarm colour in place of colours the target
    // cannot reach. The output therefore serves only to detect those and is not shown.
    Transform t2(cmsCreateProofingTransformTHR(nullptr, disp.get(), TYPE_RGB_16, disp.get(), TYPE_RGB_16,
                                               target->profile.get(), INTENT_RELATIVE_COLORIMETRIC,
                                               INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_SOFTPROOFING | cmsFLAGS_GAMUTCHECK));
    if (!t2) return Error(std::string(kLcmsFailed));
    cmsDoTransform(t2.get(), grid.data(), checked.data(), static_cast<cmsUInt32Number>(count));

    std::vector<float> out;
    out.reserve(count * 4);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint16_t* c = &grid[3 * k];
        const std::uint16_t* q = &checked[3 * k];
        auto lc = lab_of({c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f}, p3);
        auto lk = lab_of({q[0] / 65535.0f, q[1] / 65535.0f, q[2] / 65535.0f}, p3);
        // Dark, nearly neutral colours are left unmarked even if the check flags them; black, with
        // lightness and chroma near 0, is one of them.
        bool exempt = lc[0] < 15.0f && std::hypot(lc[1], lc[2]) < 12.0f;
        float dl = lc[0] - lk[0], da = lc[1] - lk[1], db = lc[2] - lk[2];
        // Measures the straight distance in Lab. Differences of 3, 4 and 0 give exactly 5, which
        // is not yet marked.
        bool mark = !exempt && std::sqrt(dl * dl + da * da + db * db) > 5.0f;
        // Each node takes four floats: the simulated colour from the first transform, then 1 or 0
        // for the gamut mark from the second.
        out.push_back(proofed[3 * k] / 65535.0f);
        out.push_back(proofed[3 * k + 1] / 65535.0f);
        out.push_back(proofed[3 * k + 2] / 65535.0f);
        out.push_back(mark ? 1.0f : 0.0f);
    }
    return out;
}

}  // namespace hvcore::export_
