// Black and white and split toning. The mix weights six hue sectors (red, yellow, green, aqua,
// blue, magenta) to brighten or darken what each colour becomes in grey; split toning then
// tints the shadows and highlights (of a grey or a colour picture) in Oklab.

import { okHue } from "./hue";
import type { Operator } from "./types";

const MIX_HUES = [0, 60, 120, 180, 240, 300];

function tint(hue: number, sat: number): number[] {
  const h = okHue(hue);
  const s = (Math.max(0, Number(sat) || 0) / 100) * 0.08;
  return [Math.cos(h) * s, Math.sin(h) * s];
}

export const blackWhite: Operator = {
  name: "blackWhite",
  stage: "colour",
  reads: ["bw", "bwMix", "split"],
  glsl: `
uniform bool bw_on;
uniform float bw_hue[6];
uniform float bw_mix[6];
uniform bool bw_split;
uniform vec4 bw_tint;
uniform float bw_balance;
vec3 blackWhiteStep(vec3 c) {
  if (!bw_on && !bw_split) return c;
  vec3 lab = toOklab(c);
  if (bw_on) {
    float ch = length(lab.yz);
    float h = atan(lab.z, lab.y);
    float g = 0.0;
    for (int k = 0; k < 6; k++) g += bw_mix[k] * max(0.0, 1.0 - hueDist(h, bw_hue[k]) / (PI / 3.0));
    lab = vec3(lab.x * max(0.0, 1.0 + g * min(ch / 0.15, 1.0)), 0.0, 0.0);
  }
  if (bw_split) {
    float L = clamp(lab.x, 0.0, 1.0);
    float wh = smoothstep(0.0, 1.0, clamp(L + bw_balance, 0.0, 1.0));
    lab.yz += bw_tint.xy * (1.0 - wh) + bw_tint.zw * wh;
  }
  return fromOklab(lab);
}`,
  apply: "c = blackWhiteStep(c);",
  set(p, a) {
    const mix = Array.isArray(a.bwMix) ? a.bwMix : [];
    const s = a.split;
    const split = (Number(s?.shadowSat) || 0) > 0 || (Number(s?.highSat) || 0) > 0;
    p.i("bw_on", a.bw ? 1 : 0);
    p.fv("bw_hue", MIX_HUES.map(okHue));
    p.fv("bw_mix", MIX_HUES.map((_, k) => ((Number(mix[k]) || 0) / 100) * 0.6));
    p.i("bw_split", split ? 1 : 0);
    p.v4("bw_tint", [...tint(s?.shadowHue ?? 220, s?.shadowSat ?? 0), ...tint(s?.highHue ?? 45, s?.highSat ?? 0)]);
    p.f("bw_balance", ((Number(s?.balance) || 0) / 100) * 0.5);
  },
};
