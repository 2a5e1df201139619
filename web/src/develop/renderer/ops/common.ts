// GLSL shared by every program: transfer curves, luminance and Oklab in the working space
// (linear Rec. 2020). The matrices are written from the colour module so there is one source.

import { REC2020_TO_XYZ, WORK_LUMA, inv3, mul3, type M3 } from "../colour";
import { glslMat3 } from "../gl";

/** Oklab's XYZ -> LMS and LMS' -> Lab matrices. */
const OK_M1_XYZ: M3 = [0.8189330101, 0.3618667424, -0.1288597137, 0.0329845436, 0.9293118715, 0.0361456387, 0.0482003018, 0.2643662691, 0.633851707];
const OK_M2: M3 = [0.2104542553, 0.793617785, -0.0040720468, 1.9779984951, -2.428592205, 0.4505937099, 0.0259040371, 0.7827717662, -0.808675766];
export const OK_M1: M3 = mul3(OK_M1_XYZ, REC2020_TO_XYZ);

export const COMMON_GLSL = `
const vec3 LUMA = vec3(${WORK_LUMA.map((v) => v.toFixed(7)).join(", ")});
const mat3 OK_M1 = ${glslMat3(OK_M1)};
const mat3 OK_M1_INV = ${glslMat3(inv3(OK_M1))};
const mat3 OK_M2 = ${glslMat3(OK_M2)};
const mat3 OK_M2_INV = ${glslMat3(inv3(OK_M2))};
const float PI = 3.14159265358979;

float luma(vec3 c) { return dot(c, LUMA); }

// Inputs several operators share, bound once per pass (a fragment shader has few sampler units):
// the decomposition's fine and coarse coefficients, the smooth mask, and the one-dimensional
// tables (rows: see tables.ts).
uniform highp sampler2D uFine;
uniform highp sampler2D uCoarse;
uniform highp sampler2D uMaskBlur;
uniform highp sampler2D uTables;

// Bilinear filtering by hand (32-bit float textures need not filter): t in texels with centres
// at +0.5, clamped to the first size texels.
vec4 bilinTexel(sampler2D s, vec2 t, ivec2 size) {
  vec2 q = t - 0.5;
  ivec2 i = ivec2(floor(q));
  vec2 f = q - floor(q);
  ivec2 hi = size - 1;
  vec4 a = mix(texelFetch(s, clamp(i, ivec2(0), hi), 0), texelFetch(s, clamp(i + ivec2(1, 0), ivec2(0), hi), 0), f.x);
  vec4 b = mix(texelFetch(s, clamp(i + ivec2(0, 1), ivec2(0), hi), 0), texelFetch(s, clamp(i + ivec2(1, 1), ivec2(0), hi), 0), f.x);
  return mix(a, b, f.y);
}
vec4 bilinUv(sampler2D s, vec2 uv) {
  ivec2 size = textureSize(s, 0);
  return bilinTexel(s, uv * vec2(size), size);
}

// sRGB curve, mirrored below zero and continued above one so nothing is clipped before output.
float srgbEnc1(float v) {
  float a = abs(v);
  float e = a <= 0.0031308 ? 12.92 * a : 1.055 * pow(a, 1.0 / 2.4) - 0.055;
  return sign(v) * e;
}
float srgbDec1(float v) {
  float a = abs(v);
  float d = a <= 0.04045 ? a / 12.92 : pow((a + 0.055) / 1.055, 2.4);
  return sign(v) * d;
}
vec3 srgbEnc(vec3 c) { return vec3(srgbEnc1(c.r), srgbEnc1(c.g), srgbEnc1(c.b)); }
vec3 srgbDec(vec3 c) { return vec3(srgbDec1(c.r), srgbDec1(c.g), srgbDec1(c.b)); }

vec3 cbrt3(vec3 v) { return sign(v) * pow(abs(v), vec3(1.0 / 3.0)); }
vec3 toOklab(vec3 c) { return OK_M2 * cbrt3(OK_M1 * c); }
vec3 fromOklab(vec3 lab) { vec3 l = OK_M2_INV * lab; return OK_M1_INV * (l * l * l); }
// L, C, h (radians)
vec3 toOklch(vec3 c) { vec3 l = toOklab(c); return vec3(l.x, length(l.yz), atan(l.z, l.y)); }
vec3 fromOklch(vec3 l) { return fromOklab(vec3(l.x, l.y * cos(l.z), l.y * sin(l.z))); }

// The colour balance wheels in Oklab: each wheel (a, b push, lightness shift) weighted by its
// tonal range; split = (shadow edge, highlight edge, overlap). The colour stage's wheels and the
// layers' use it.
vec3 balanceWith(vec3 c, vec4 master, vec4 shadows, vec4 mids, vec4 highs, vec3 split) {
  vec3 lab = toOklab(c);
  float L = clamp(lab.x, 0.0, 1.0);
  float s = split.z;
  float ws = 1.0 - smoothstep(split.x - s, split.x + s, L);
  float wh = smoothstep(split.y - s, split.y + s, L);
  float wm = max(0.0, 1.0 - ws - wh);
  vec3 d = master.xyz + shadows.xyz * ws + mids.xyz * wm + highs.xyz * wh;
  return fromOklab(vec3(lab.x + d.z, lab.yz + d.xy));
}
// Hue distance in radians, 0..PI.
float hueDist(float a, float b) { float d = abs(mod(a - b + PI, 2.0 * PI) - PI); return d; }

vec3 rgbToHsv(vec3 c) {
  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}
// The weight of a hue range: hue h (radians) within sh.x (half width) softened by sh.y, held
// to saturation lim.xy and lightness lim.zw; sh.z > 0.5 inverts it.
float hueRangeWeight(float h, float s, float l, float hue, vec4 sh, vec4 lim) {
  float w = 1.0 - smoothstep(sh.x * (1.0 - sh.y) - 1e-4, sh.x * (1.0 + sh.y), hueDist(h, hue));
  w *= step(lim.x, s) * step(s, lim.y) * step(lim.z, l) * step(l, lim.w);
  return sh.z > 0.5 ? 1.0 - w : w;
}
// The eight colour bands' (hue, sat, lum) change at hue h: interpolated between neighbouring
// band centres, so the weights always sum to one and no hue falls between bands.
vec3 bandDelta(float h, float centers[8], vec3 bands[8]) {
  vec3 d = vec3(0.0);
  float tau = 2.0 * PI;
  for (int k = 0; k < 8; k++) {
    float a = centers[k];
    float b = centers[(k + 1) % 8];
    float span = mod(b - a + tau, tau);
    float t = mod(h - a + tau, tau);
    if (t <= span) {
      float w = 0.5 - 0.5 * cos(PI * t / span);
      d = mix(bands[k], bands[(k + 1) % 8], w);
    }
  }
  return d;
}
// A row of an RGBA32F table of n entries over 0..1, interpolated (no float filtering needed).
vec4 tableAt(highp sampler2D t, int row, int n, float x) {
  float p = clamp(x, 0.0, 1.0) * float(n - 1);
  int i = int(floor(p));
  int j = min(i + 1, n - 1);
  return mix(texelFetch(t, ivec2(i, row), 0), texelFetch(t, ivec2(j, row), 0), p - float(i));
}
vec3 hsvToRgb(vec3 c) {
  vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}
`;

/** The same Oklab hue on the CPU: the hue angle (radians) of linear Rec. 2020 `c`. */
export function oklabOf(c: readonly number[]): [number, number, number] {
  const lms = [0, 1, 2].map((i) => OK_M1[i * 3] * c[0] + OK_M1[i * 3 + 1] * c[1] + OK_M1[i * 3 + 2] * c[2]).map(Math.cbrt);
  return [0, 1, 2].map((i) => OK_M2[i * 3] * lms[0] + OK_M2[i * 3 + 1] * lms[1] + OK_M2[i * 3 + 2] * lms[2]) as [number, number, number];
}
