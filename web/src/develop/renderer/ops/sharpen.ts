// Sharpening: an unsharp mask on luminance (display-encoded, so one amount suits every tone).
// The radius is in full-size output pixels; the pass runs at its own scale and takes the
// radius in its pixels (`uDetailStep`), so the viewer at 1:1 and a full-size export compute the
// same and a downscaled view shows what a downscaled export keeps. Threshold leaves detail
// below it alone; halo suppression holds the result near the range of the 3 x 3 neighbourhood.
// Sharpness falloff adds sharpening towards the corners; diffraction correction adds some for
// small apertures. A layer adds its own amount inside its mask (`dLocal`); a negative total
// down to -1 blurs towards the Gaussian.

import { layersChangeDetail } from "./layers";
import type { Operator } from "./types";

export const sharpen: Operator = {
  name: "sharpen",
  stage: "sharpen",
  reads: ["sharpen", "lens"],
  glsl: `
uniform float sharpen_amount;
uniform float sharpen_sigma;   // full-size output pixels
uniform float sharpen_thresh;
uniform float sharpen_halo;
uniform float sharpen_falloff;
vec3 sharpenStep(vec3 c) {
  float amount = max(sharpen_amount + dLocal().x, -1.0);
  if (amount == 0.0) return c;
  float sigma = sharpen_sigma / uDetailStep;
  if (sigma < 0.2) return c;
  float Y = luma(c);
  float sp = max(1.0, sigma * 0.85);
  float s = 0.0, ws = 0.0;
  for (int j = -3; j <= 3; j++) for (int i = -3; i <= 3; i++) {
    vec2 o = vec2(float(i), float(j)) * sp;
    float w = exp(-0.5 * dot(o, o) / (sigma * sigma));
    if (w < 1e-4) continue;
    s += w * luma(sp == 1.0 ? dTap(ivec2(i, j)) : dTapF(o));
    ws += w;
  }
  float d = Y - s / ws;
  d = sign(d) * max(abs(d) - sharpen_thresh, 0.0);
  vec2 q = (dPos() / uOutSize - 0.5) * 2.0;
  float gain = amount * (1.0 + sharpen_falloff * dot(q, q) * 0.5);
  float Ys = Y + gain * d;
  float lo = Y, hi = Y;
  for (int j = -1; j <= 1; j++) for (int i = -1; i <= 1; i++) {
    float y = luma(dTap(ivec2(i, j)));
    lo = min(lo, y);
    hi = max(hi, y);
  }
  float ext = (hi - lo) * (1.0 - sharpen_halo) * 1.5;
  Ys = clamp(Ys, lo - ext, hi + ext);
  return c + (Ys - Y);
}`,
  apply: "c = sharpenStep(c);",
  set(p, a, ctx) {
    const s = a.sharpen;
    const lens = a.lens;
    // Diffraction softens small apertures: from f/8 on, up to a third more.
    const f = ctx.info.aperture;
    const diffraction = lens.diffraction && f > 0 ? Math.min(1, Math.max(0, (f - 8) / 8)) * 0.35 : 0;
    const amount = (Math.min(300, Math.max(0, Number(s.amount) || 0)) / 100) * 1.2;
    p.f("sharpen_amount", amount > 0 ? amount * (1 + diffraction) : 0);
    p.f("sharpen_sigma", Math.min(3, Math.max(0.5, Number(s.radius) || 1)) * 0.8);
    p.f("sharpen_thresh", (Math.min(100, Math.max(0, Number(s.threshold) || 0)) / 100) * 0.08);
    p.f("sharpen_halo", Math.min(100, Math.max(0, Number(s.halo ?? 50))) / 100);
    p.f("sharpen_falloff", Math.min(100, Math.max(0, Number(lens.sharpFalloff) || 0)) / 100);
  },
  active: (a) => (Number(a.sharpen.amount) || 0) > 0 || layersChangeDetail(a, ["sharpen"]),
};
