// The GLSL programs, assembled from the operator list.
//
//   pre      camera RGB -> linear Rec. 2020 working texture, at source resolution (camera stage).
//   blur     the smooth source-space mask: log2 luminance and linear RGB (a camera-stage
//            reduction of the source, then two Gaussian passes).
//   local    the edge-aware luminance decomposition of the source (reduction, box means,
//            guided-filter coefficients), once per source and white balance.
//   The per-output chain, in three parts that the viewer and the off-screen renders share:
//     cache / heavy   geometry (with the lens's distortion and lateral colour) + tone stage,
//                     from the viewer's working texture (`cache`) or from the source through
//                     the camera stage in 32-bit float (`heavy`), into a texture at the pass's
//                     scale;
//     denoise, sharpen  the neighbourhood operators on that texture, one pass each;
//     cached / light  colour stage, effects and output: `cached` from the viewer's texture into
//                     the canvas, `light` from the off-screen texture into a float tile, averaging
//                     the texture's pixels under each output pixel.

import { OPERATORS, type Stage } from "./ops";
import { COMMON_GLSL } from "./ops/common";
import { LENS_GLSL } from "./ops/lens";
import { RETOUCH_GLSL, SPOT_RING_FS_BODY } from "./retouch";
import { REC2020_TO_SRGB } from "./colour";
import { glslMat3 } from "./gl";
import { TABLE_W } from "./tables";

export type ProgramName = "pre" | "blur" | "local" | "spots" | "cache" | "heavy" | "denoise" | "sharpen" | "cached" | "light";

const HEADER = `#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;
`;

function chunks(stages: Stage[]): { glsl: string; apply: string } {
  const ops = OPERATORS.filter((o) => stages.includes(o.stage));
  return { glsl: ops.map((o) => o.glsl).join("\n"), apply: ops.map((o) => "  " + o.apply).join("\n") };
}

/** The camera stage as one function of a texel and its source position. */
function cameraGlsl(): string {
  const cam = chunks(["camera"]);
  return `${cam.glsl}
vec3 cameraStage(vec3 c, vec2 suv) {
  vec3 raw = c;
${cam.apply}
  return c;
}`;
}

const PRE_FS = () => `${HEADER}${COMMON_GLSL}
${cameraGlsl()}
uniform sampler2D uSrc;
out vec4 outColor;
void main() {
  vec2 suv = gl_FragCoord.xy / vec2(textureSize(uSrc, 0));
  vec3 c = c1After(cameraStage(texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0).rgb, suv));
  outColor = vec4(c, 1.0);
}`;

/**
 * The source with the camera stage applied, read in 32-bit float: each of the four neighbours of
 * a bilinear sample goes through the camera stage before they are mixed, which is what sampling
 * the working texture does, without its half-float rounding.
 */
const SOURCE_GLSL = `
uniform sampler2D uCam;  // the source: camera RGB, RGB16F, nearest
vec3 camTexel(ivec2 t, ivec2 size) {
  ivec2 c = clamp(t, ivec2(0), size - 1);
  return cameraStage(texelFetch(uCam, c, 0).rgb, (vec2(c) + 0.5) / vec2(size));
}
vec3 sourceAt(vec2 uv) {
  ivec2 size = textureSize(uCam, 0);
  vec2 t = uv * vec2(size) - 0.5;
  ivec2 i = ivec2(floor(t));
  vec2 f = t - floor(t);
  vec3 a = mix(camTexel(i, size), camTexel(i + ivec2(1, 0), size), f.x);
  vec3 b = mix(camTexel(i + ivec2(0, 1), size), camTexel(i + ivec2(1, 1), size), f.x);
  return c1After(mix(a, b, f.y));
}
// The mean of taps x taps camera-stage samples over one target pixel at p (target pixels).
vec3 reduceSource(vec2 p, vec2 target, int taps) {
  vec3 sum = vec3(0.0);
  for (int j = 0; j < 16; j++) {
    if (j >= taps) break;
    for (int i = 0; i < 16; i++) {
      if (i >= taps) break;
      vec2 o = (vec2(float(i), float(j)) + 0.5) / float(taps) - 0.5;
      sum += sourceAt((p + o) / target);
    }
  }
  return sum / float(taps * taps);
}`;

const BLUR_FS = () => `${HEADER}${COMMON_GLSL}
${cameraGlsl()}
${SOURCE_GLSL}
uniform sampler2D uSrc;
uniform int uMode;      // 0: reduce the source (through the camera stage) to log2 luminance and RGB; 1: Gaussian along uDir
uniform int uTaps;      // mode 0: samples per axis over one target pixel
uniform vec2 uDir;
uniform float uSigma;
uniform vec2 uTarget;
out vec4 outColor;
void main() {
  if (uMode == 0) {
    vec3 c = reduceSource(gl_FragCoord.xy, uTarget, uTaps);
    outColor = vec4(log2(max(luma(c), 1e-5)), c);
    return;
  }
  vec2 px = 1.0 / vec2(textureSize(uSrc, 0));
  vec2 uv = gl_FragCoord.xy * px;
  int r = int(ceil(uSigma * 3.0));
  vec4 sum = vec4(0.0);
  float wsum = 0.0;
  for (int k = -48; k <= 48; k++) {
    if (k < -r || k > r) continue;
    float w = exp(-0.5 * float(k * k) / (uSigma * uSigma));
    sum += w * texture(uSrc, uv + uDir * px * float(k));
    wsum += w;
  }
  outColor = sum / wsum;
}`;

/**
 * The decomposition: mode 0 reduces the source to (I, I^2, dark, 1) with I the log2 luminance
 * and dark the smallest channel; mode 1 is a box mean along uDir; mode 2 turns box means into
 * guided-filter coefficients (a, b, dark) and takes their box mean along uDir.
 */
const LOCAL_FS = () => `${HEADER}${COMMON_GLSL}
${cameraGlsl()}
${SOURCE_GLSL}
uniform sampler2D uSrc;
uniform int uMode;
uniform int uTaps;
uniform vec2 uTarget;
uniform ivec2 uDir;
uniform int uRadius;
uniform float uEps;
out vec4 outColor;
vec4 coefOf(vec4 m) {
  float v = max(m.y - m.x * m.x, 0.0);
  float a = v / (v + uEps);
  return vec4(a, m.x - a * m.x, m.z, 1.0);
}
void main() {
  if (uMode == 0) {
    vec3 c = reduceSource(gl_FragCoord.xy, uTarget, uTaps);
    float I = log2(max(luma(c), 1e-6));
    outColor = vec4(I, I * I, max(min(c.r, min(c.g, c.b)), 0.0), 1.0);
    return;
  }
  ivec2 size = textureSize(uSrc, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 sum = vec4(0.0);
  for (int k = -32; k <= 32; k++) {
    if (k < -uRadius || k > uRadius) continue;
    vec4 m = texelFetch(uSrc, clamp(p + uDir * k, ivec2(0), size - 1), 0);
    sum += uMode == 2 ? coefOf(m) : m;
  }
  outColor = sum / float(2 * uRadius + 1);
}`;

/** The heal spots' rims, through the camera stage (see retouch.ts). */
const SPOTS_FS = () => `${HEADER}${COMMON_GLSL}
${cameraGlsl()}
${SOURCE_GLSL}
${SPOT_RING_FS_BODY}`;

/** Output pixels -> full-size corrected source pixels, and the lens's recorded positions. */
const GEOMETRY_GLSL = `
uniform mat3 uGeom;      // output pixel -> full-size source pixel
uniform vec2 uFull;      // full source size
uniform vec2 uOrigin;    // output position of the target's corner
uniform vec2 uStep;      // output pixels per target pixel
${LENS_GLSL}
vec2 geomSrc(vec2 p) {
  vec3 s = uGeom * vec3(p, 1.0);
  return s.xy / s.z;
}
// The liquify grid: uLiqSize x uLiqSize cells of (dx, dy) over the source frame, two cells a
// texel of uTables from row uLiqRow on (-1: none). It warps the source itself, so it applies to
// the source position the geometry maps an output pixel to. One displacement serves the whole
// output pixel (its samples and colour channels): the grid's cells are far larger than a pixel.
uniform int uLiqRow;
uniform int uLiqSize;
vec2 liqD;
vec2 liqCell(ivec2 c) {
  c = clamp(c, ivec2(0), ivec2(uLiqSize - 1));
  int n = c.y * uLiqSize + c.x;
  int t = n / 2;
  vec4 v = texelFetch(uTables, ivec2(t % ${TABLE_W}, uLiqRow + t / ${TABLE_W}), 0);
  return n % 2 == 0 ? v.xy : v.zw;
}
vec2 liquifyAt(vec2 uv) {
  if (uLiqRow < 0) return vec2(0.0);
  vec2 q = uv * float(uLiqSize) - 0.5;
  ivec2 i = ivec2(floor(q));
  vec2 f = q - floor(q);
  vec2 a = mix(liqCell(i), liqCell(i + ivec2(1, 0)), f.x);
  vec2 b = mix(liqCell(i + ivec2(0, 1)), liqCell(i + ivec2(1, 1)), f.x);
  return mix(a, b, f.y);
}`;

function toneFs(variant: "cache" | "heavy"): string {
  const tone = chunks(["tone", "local"]);
  const fromSource = variant === "heavy";
  // The cache samples the mip-mapped working texture; `heavy` samples the source through the
  // camera stage, uSamples x uSamples times over a pixel that covers several source pixels.
  const fetch = fromSource
    ? `${cameraGlsl()}
${SOURCE_GLSL}
uniform int uSamples;
vec3 fetchBase(vec2 uv) { return sourceAt(uv); }
vec3 fetchExact(vec2 uv) { return sourceAt(uv); }`
    : `
uniform sampler2D uSrc;
uniform float uWorkLod;  // the mip level the cache's sampling lands on
vec3 fetchBase(vec2 uv) { return texture(uSrc, uv).rgb; }
vec3 fetchExact(vec2 uv) { return textureLod(uSrc, uv, uWorkLod).rgb; }`;
  return `${HEADER}${COMMON_GLSL}
${GEOMETRY_GLSL}
${fetch}
${RETOUCH_GLSL}
${tone.glsl}
vec3 sampleAt(vec2 q) {
  vec2 s = geomSrc(q);
  if (!(lens_on && lens_tca)) return fetchWork(lensMap(s, 1) / uFull + liqD);
  return vec3(fetchWork(lensMap(s, 0) / uFull + liqD).r, fetchWork(lensMap(s, 1) / uFull + liqD).g, fetchWork(lensMap(s, 2) / uFull + liqD).b);
}
vec3 sampleWork(vec2 p) {
${
  fromSource
    ? `  if (uSamples <= 1) return sampleAt(p);
  vec3 sum = vec3(0.0);
  for (int j = 0; j < 4; j++) {
    if (j >= uSamples) break;
    for (int i = 0; i < 4; i++) {
      if (i >= uSamples) break;
      vec2 o = (vec2(float(i), float(j)) + 0.5) / float(uSamples) - 0.5;
      sum += sampleAt(p + o * uStep);
    }
  }
  return sum / float(uSamples * uSamples);`
    : "  return sampleAt(p);"
}
}
vec3 toneAt(vec2 p) {
  vec2 src = lensMap(geomSrc(p), 1);
  liqD = liquifyAt(src / uFull);
  // Source-space inputs (masks, spots, the decomposition) follow the warped source.
  vec2 uv = src / uFull + liqD;
  vec3 c = sampleWork(p);
  vec3 c0 = c;
${tone.apply}
  return c;
}
uniform bool uDetailOut;  // the layers' detail amounts instead of the colour
out vec4 outColor;
void main() {
  // Alpha carries the mask of the layer the viewer shows (0 when none is shown).
  vec3 c = toneAt(uOrigin + gl_FragCoord.xy * uStep);
  outColor = uDetailOut ? vec4(layersDetail, 1.0) : vec4(c, layersShown);
}`;
}

/** A neighbourhood pass over the tone pass's texture (its first uDetailSize texels). */
function detailFs(stage: "denoise" | "sharpen"): string {
  const ops = chunks([stage]);
  return `${HEADER}${COMMON_GLSL}
uniform sampler2D uSrc;
uniform ivec2 uDetailSize;
uniform float uDetailStep;  // full-size output pixels per texel
uniform float uNoiseAvg;    // source pixels averaged into one texel, per axis (at least 1)
uniform vec2 uDetailOrg;    // output position of the texture's corner
uniform vec2 uOutSize;
ivec2 dBase;
vec3 dTap(ivec2 o) { return texelFetch(uSrc, clamp(dBase + o, ivec2(0), uDetailSize - 1), 0).rgb; }
vec3 dTapF(vec2 o) { return bilinTexel(uSrc, vec2(dBase) + 0.5 + o, uDetailSize).rgb; }
vec2 dPos() { return uDetailOrg + (vec2(dBase) + 0.5) * uDetailStep; }
uniform sampler2D uLocalDet;  // the layers' detail amounts, texel for texel (uLocalOn)
uniform bool uLocalOn;
vec3 dLocal() { return uLocalOn ? texelFetch(uLocalDet, dBase, 0).rgb : vec3(0.0); }
${ops.glsl}
out vec4 outColor;
void main() {
  dBase = ivec2(gl_FragCoord.xy);
  vec3 c = dTap(ivec2(0));
${ops.apply}
  outColor = vec4(c, texelFetch(uSrc, dBase, 0).a);
}`;
}

function colourFs(variant: "cached" | "light"): string {
  const colour = chunks(["colour"]);
  const body =
    variant === "cached"
      ? `
  vec2 q = vec2(gl_FragCoord.x, uCanvasH - gl_FragCoord.y);
  vec2 p = (q - uViewOff) / uViewScale;
  if (p.x < 0.0 || p.y < 0.0 || p.x > uOutSize.x || p.y > uOutSize.y) { outColor = uBg; return; }
  // The cache holds the area around the visible part: uCacheOrg is its corner in cache pixels.
  vec2 t = clamp(p * uCacheScale - uCacheOrg, vec2(0.5), uCacheSize - 0.5);
  vec3 enc = texture(uSrc, t / vec2(textureSize(uSrc, 0))).rgb;
  vec3 lin = srgbDec(enc);
  vec3 c = outputOf(colourOf(lin, p, 1.0 / uViewScale));
  // The range views: what the chosen range selects in colour, the rest grey.
  if (uViewMode > 0) c = mix(vec3(dot(c, vec3(0.2126, 0.7152, 0.0722))), c, viewWeight(lin));
  // The mask view: the shown layer's mask (the cache's alpha) as a red veil.
  if (uMaskView) c = mix(c, vec3(1.0, 0.15, 0.15), 0.55 * texture(uSrc, t / vec2(textureSize(uSrc, 0))).a);
  if (uClipWarn) {
    if (max(max(c.r, c.g), c.b) >= 0.999) c = vec3(1.0, 0.1, 0.1);
    else if (min(min(c.r, c.g), c.b) <= 0.001) c = vec3(0.1, 0.3, 1.0);
  }
  outColor = vec4(c, 1.0);`
      : `
  vec2 p = uOrigin + gl_FragCoord.xy * uStep;
  vec3 lin = vec3(0.0);
  for (int j = 0; j < 4; j++) {
    if (j >= uBox) break;
    for (int i = 0; i < 4; i++) {
      if (i >= uBox) break;
      vec2 o = (vec2(float(i), float(j)) + 0.5) / float(uBox) - 0.5;
      vec2 t = (p + o * uStep) * uCacheScale - uCacheOrg;
      lin += srgbDec(bilinTexel(uSrc, t, ivec2(uCacheSize)).rgb);
    }
  }
  lin /= float(uBox * uBox);
  outColor = vec4(outputOf(colourOf(lin, p, max(uStep.x, uStep.y))), 1.0);`;
  return `${HEADER}${COMMON_GLSL}
uniform sampler2D uSrc;
uniform float uCanvasH;
uniform vec2 uViewOff;
uniform float uViewScale;
uniform vec2 uOutSize;
uniform vec4 uBg;
uniform bool uClipWarn;
uniform bool uMaskView;
uniform int uViewMode;    // cached: 0 none, else show the range of uViewHue/uViewShape/uViewLim
uniform bool uViewHsv;
uniform float uViewHue;
uniform vec4 uViewShape;
uniform vec4 uViewLim;
float viewWeight(vec3 c) {
  if (uViewHsv) {
    vec3 hsv = rgbToHsv(clamp(srgbEnc(${glslMat3(REC2020_TO_SRGB)} * c), 0.0, 1.0));
    return hueRangeWeight(hsv.x * 2.0 * PI, hsv.y, hsv.z, uViewHue, uViewShape, uViewLim);
  }
  vec3 lch = toOklch(c);
  return hueRangeWeight(lch.z, clamp(lch.y / 0.25, 0.0, 1.0), lch.x, uViewHue, uViewShape, uViewLim);
}
uniform vec2 uCacheScale; // texture pixels per output pixel
uniform vec2 uCacheOrg;   // the texture's corner in its own pixels
uniform vec2 uCacheSize;  // the part of the texture in use
uniform vec2 uOrigin;     // light: output position of the tile's corner
uniform vec2 uStep;       // light: output pixels per tile pixel
uniform int uBox;         // light: samples per axis under one tile pixel
vec2 cP;
float cFoot;
${colour.glsl}
// Display-linear in; cP is the output position, cFoot the output pixels under one drawn pixel.
vec3 colourOf(vec3 c, vec2 p, float foot) {
  cP = p;
  cFoot = foot;
${colour.apply}
  return c;
}
uniform mat3 uOutM;      // linear Rec. 2020 -> linear output primaries
uniform bool uOutAdobe;  // pure 563/256 power instead of the sRGB curve
vec3 outputOf(vec3 c) {
  vec3 o = clamp(uOutM * c, 0.0, 1.0);
  return uOutAdobe ? pow(o, vec3(256.0 / 563.0)) : srgbEnc(o);
}
out vec4 outColor;
void main() {
${body}
}`;
}

/** Fragment source of a program. */
export function fragmentSource(name: ProgramName): string {
  switch (name) {
    case "pre":
      return PRE_FS();
    case "blur":
      return BLUR_FS();
    case "local":
      return LOCAL_FS();
    case "spots":
      return SPOTS_FS();
    case "cache":
    case "heavy":
      return toneFs(name);
    case "denoise":
    case "sharpen":
      return detailFs(name);
    default:
      return colourFs(name);
  }
}

/** The programs a renderer compiles when it warms up. */
export const WARM_PROGRAMS: readonly ProgramName[] = ["pre", "blur", "local", "spots", "cache", "heavy", "denoise", "sharpen", "cached", "light"];
