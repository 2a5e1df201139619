// Diffusion: the soft glow of a diffusion filter. Light from the smooth source-space mask
// (linear RGB, long edge 256) spreads into its surroundings, most from the bright parts, and
// lifts the shadows a little the way a filter in front of the lens does.

import type { Operator } from "./types";

export const diffusion: Operator = {
  name: "diffusion",
  stage: "local",
  reads: ["diffusion", "exposure"],
  glsl: `
uniform float diffusion_amount;
uniform float diffusion_gain;
vec3 diffusionStep(vec3 c, vec2 uv) {
  if (diffusion_amount == 0.0) return c;
  vec3 glow = max(bilinUv(uMaskBlur, uv).gba, vec3(0.0)) * diffusion_gain;
  float bright = smoothstep(0.15, 1.2, luma(glow));
  return c * (1.0 - 0.25 * diffusion_amount) + glow * diffusion_amount * (0.25 + 0.5 * bright);
}`,
  apply: "c = diffusionStep(c, uv);",
  set(p, a) {
    p.f("diffusion_amount", Math.min(1, Math.max(0, (Number(a.diffusion) || 0) / 100)));
    p.f("diffusion_gain", Math.pow(2, Number(a.exposure) || 0));
  },
};
