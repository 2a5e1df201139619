// The portrait masks every portrait operator reads: one channel per kind of the retouch array
// (`retouch.ts`), in source space (the skin map of the photo's people), mip-mapped so that a
// coarser level is the mask seen from further away. Without a skin map nothing is masked and the portrait
// operators leave the picture alone.

import type { MaskBitmap } from "../masks";
import type { Operator } from "./types";

/** The layers of the portrait mask array, in order. */
export const PORTRAIT_MASKS = ["skin", "hair", "person", "eyes", "lips", "teeth", "brows", "folds", "cheeks"] as const;
export type PortraitMaskKind = (typeof PORTRAIT_MASKS)[number];

/** A photo's portrait masks by kind (grey bitmaps in source space, top row first). */
export type PortraitMaps = Partial<Record<PortraitMaskKind, MaskBitmap>>;

/** The masks as the array texture's layers: each kind scaled (bilinear) to w x h, absent kinds empty. */
export function portraitLayers(maps: PortraitMaps, w: number, h: number): Uint8Array {
  const out = new Uint8Array(w * h * PORTRAIT_MASKS.length);
  PORTRAIT_MASKS.forEach((kind, k) => {
    const m = maps[kind];
    if (!m || m.w < 1 || m.h < 1 || m.data.length < m.w * m.h) return;
    const base = k * w * h;
    for (let y = 0; y < h; y++) {
      const fy = Math.min(m.h - 1, Math.max(0, ((y + 0.5) * m.h) / h - 0.5));
      const y0 = Math.floor(fy);
      const y1 = Math.min(m.h - 1, y0 + 1);
      const ty = fy - y0;
      for (let x = 0; x < w; x++) {
        const fx = Math.min(m.w - 1, Math.max(0, ((x + 0.5) * m.w) / w - 0.5));
        const x0 = Math.floor(fx);
        const x1 = Math.min(m.w - 1, x0 + 1);
        const tx = fx - x0;
        const top = m.data[y0 * m.w + x0] * (1 - tx) + m.data[y0 * m.w + x1] * tx;
        const bot = m.data[y1 * m.w + x0] * (1 - tx) + m.data[y1 * m.w + x1] * tx;
        out[base + y * w + x] = Math.round(top * (1 - ty) + bot * ty);
      }
    }
  });
  return out;
}

/** `PM_SKIN` .. `PM_CHEEKS`: the layer numbers as GLSL constants. */
const constants = PORTRAIT_MASKS.map((k, i) => `const int PM_${k.toUpperCase()} = ${i};`).join("\n");

export const portraitMasks: Operator = {
  name: "portraitMasks",
  stage: "local",
  reads: [],
  glsl: `
${constants}
// A portrait mask at source position uv (0 without a skin map), from the retouch array.
float pm(int k, vec2 uv) {
  if (uPortraitLayer < 0) return 0.0;
  return texture(uFills, vec3(uv, float(uPortraitLayer + k / 4)))[k % 4];
}
// The same mask seen through a mip level: spread over about 2^lod of its texels.
float pmWide(int k, vec2 uv, float lod) {
  if (uPortraitLayer < 0) return 0.0;
  return textureLod(uFills, vec3(uv, float(uPortraitLayer + k / 4)), lod)[k % 4];
}`,
  apply: "",
  // The masks are bound with the retouch inputs (`Retouch.bind`).
  set() {},
};

/** A portrait group's value as a fraction: v / 100 within -1..1 (or 0..1 with `positive`). */
export function share(group: unknown, key: string, positive = true): number {
  const g = group && typeof group === "object" && !Array.isArray(group) ? (group as Record<string, unknown>) : {};
  const v = typeof g[key] === "number" && Number.isFinite(g[key]) ? (g[key] as number) / 100 : 0;
  return Math.min(1, Math.max(positive ? 0 : -1, v));
}
