// Levels on display-encoded values: the master block, then one block per channel.
// out = outB + (outW - outB) * ((x - inB) / (inW - inB)) ^ (1 / gamma).

import type { Levels } from "../../adjust";
import type { Operator } from "./types";

/** [inB, inW, 1/gamma, outB, outW] of a block, guarded against a collapsed input range. */
export function levelsParams(l: Levels): number[] {
  const inB = Number(l.inB) || 0;
  let inW = Number.isFinite(l.inW) ? l.inW : 1;
  if (inW - inB < 1e-4) inW = inB + 1e-4;
  const gamma = l.gamma > 0 ? l.gamma : 1;
  return [inB, inW, 1 / gamma, Number(l.outB) || 0, Number.isFinite(l.outW) ? l.outW : 1];
}

/** The same mapping on the CPU. */
export function applyLevels(l: Levels, x: number): number {
  const [inB, inW, ig, outB, outW] = levelsParams(l);
  const y = Math.max(0, (x - inB) / (inW - inB));
  return outB + (outW - outB) * Math.pow(y, ig);
}

const isId = (l: Levels) => l.inB === 0 && l.inW === 1 && l.gamma === 1 && l.outB === 0 && l.outW === 1;

export const levels: Operator = {
  name: "levels",
  stage: "tone",
  reads: ["levels", "levelsRGB"],
  glsl: `
uniform bool levels_on;
uniform float levels_p[20];
float levelsMap(float x, int k) {
  float y = max(0.0, (x - levels_p[k]) / (levels_p[k + 1] - levels_p[k]));
  return levels_p[k + 3] + (levels_p[k + 4] - levels_p[k + 3]) * pow(y, levels_p[k + 2]);
}
vec3 levelsStep(vec3 c) {
  if (!levels_on) return c;
  c = vec3(levelsMap(c.r, 0), levelsMap(c.g, 0), levelsMap(c.b, 0));
  return vec3(levelsMap(c.r, 5), levelsMap(c.g, 10), levelsMap(c.b, 15));
}`,
  apply: "c = levelsStep(c);",
  set(p, a) {
    const blocks = [a.levels, a.levelsRGB.r, a.levelsRGB.g, a.levelsRGB.b];
    p.i("levels_on", blocks.every(isId) ? 0 : 1);
    p.fv("levels_p", blocks.flatMap(levelsParams));
  },
};
