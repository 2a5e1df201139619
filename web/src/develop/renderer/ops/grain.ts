// Film grain, last before output: noise on display values, strongest in the mid-tones. The
// pattern lives in output coordinates normalised to the long edge and is seeded per photo, so
// the screen and an export of any size show the same grain; where one drawn pixel covers many
// grains their average is drawn (the amplitude falls with the footprint).

import type { Operator } from "./types";

const TYPES: Record<string, number> = { fine: 0, silver: 1, soft: 2, cubic: 3, harsh: 4 };

/** Grain cells are measured on a frame of this long edge, whatever the output size. */
const REF_EDGE = 6000;

export const grain: Operator = {
  name: "grain",
  stage: "colour",
  reads: ["grain", "grainType", "grainSize"],
  glsl: `
uniform float grain_amount;
uniform float grain_cell;   // reference pixels per grain
uniform int grain_type;
uniform vec2 grain_seed;
uniform float grain_ref;    // reference pixels per output pixel
float grainHash(vec2 i) {
  uvec2 u = uvec2(ivec2(i) + 32768);
  uint h = u.x * 0x8da6b343u ^ u.y * 0xd8163841u;
  h ^= h >> 15; h *= 0x2c1b3c6du; h ^= h >> 12; h *= 0x297a2d39u; h ^= h >> 15;
  return float(h) / 4294967295.0 * 2.0 - 1.0;
}
float grainValue(vec2 q) {
  vec2 i = floor(q);
  vec2 f = q - i;
  f = f * f * (3.0 - 2.0 * f);
  float a = grainHash(i), b = grainHash(i + vec2(1.0, 0.0));
  float c = grainHash(i + vec2(0.0, 1.0)), d = grainHash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}
vec3 grainStep(vec3 c) {
  if (grain_amount <= 0.0) return c;
  vec2 q = cP * grain_ref / grain_cell + grain_seed;
  float foot = cFoot * grain_ref / grain_cell;
  float att = 1.0 / max(1.0, foot);
  float n;
  if (grain_type == 1) n = 0.75 * grainValue(q) + 0.45 * grainValue(q * 2.1 + 17.0);
  else if (grain_type == 2) n = 0.9 * grainValue(q * 0.55);
  else if (grain_type == 3) n = grainHash(floor(q));
  else if (grain_type == 4) { float v = grainValue(q); n = 1.3 * sign(v) * sqrt(abs(v)); }
  else n = grainValue(q);
  vec3 e = srgbEnc(max(c, 0.0));
  float y = clamp(luma(e), 0.0, 1.0);
  float w = grain_type == 1 ? 0.3 + 2.8 * y * (1.0 - y) : 0.2 + 3.2 * y * (1.0 - y);
  e += grain_amount * 0.14 * n * att * w;
  return srgbDec(e);
}`,
  apply: "c = grainStep(c);",
  set(p, a, ctx) {
    p.f("grain_amount", Math.min(1, Math.max(0, (Number(a.grain) || 0) / 100)));
    p.f("grain_cell", 1 + (Math.min(100, Math.max(0, Number(a.grainSize ?? 30))) / 100) * 5);
    p.i("grain_type", TYPES[a.grainType] ?? 0);
    p.v2("grain_seed", (ctx.seed & 0xffff) * 0.6180339, (ctx.seed >>> 16) * 0.7548776);
    p.f("grain_ref", REF_EDGE / Math.max(1, ctx.outW, ctx.outH));
  },
};
