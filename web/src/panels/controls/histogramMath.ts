// What the histogram says in words: clipping shares, the hover read-out and the shot line.

import type { Histogram } from "../../develop/renderer";

const total = (bins: readonly number[]) => bins.reduce((a, b) => a + b, 0) || 1;
const pct = (n: number) => `${(n * 100).toFixed(1)}%`;

/** Share of pixels in one bin, per channel. */
function shares(h: Histogram, bin: number): [number, number, number] {
  return [h.r[bin] / total(h.r), h.g[bin] / total(h.g), h.b[bin] / total(h.b)];
}

/** The clipped share of the largest channel at bin 0 or 255, one decimal percent. */
export function clipShare(h: Histogram, bin: 0 | 255): string {
  return pct(Math.max(...shares(h, bin)));
}

/** The clip button's colour: full for each channel above 0.1 %, dim otherwise. */
export function clipColour(h: Histogram, bin: 0 | 255): string {
  const [r, g, b] = shares(h, bin).map((s) => (s > 0.001 ? 255 : 60));
  return `rgb(${r},${g},${b})`;
}

/** Share of a channel's pixels within 2 levels of `level`. */
function near(bins: readonly number[], level: number): string {
  let n = 0;
  for (let i = Math.max(0, level - 2); i <= Math.min(255, level + 2); i++) n += bins[i] ?? 0;
  return pct(n / total(bins));
}

export function hoverText(h: Histogram, level: number, mode: "rgb" | "luma"): string {
  const line = `레벨 ${level} (${Math.round((level / 255) * 100)}%) · R ${near(h.r, level)} G ${near(h.g, level)} B ${near(h.b, level)} · 밝기 ${near(h.l, level)}`;
  return `${line}\n클릭: ${mode === "rgb" ? "밝기(Luma)" : "RGB"} 보기로`;
}

export function shutterText(t: number | null | undefined): string {
  if (!t || !Number.isFinite(t) || t <= 0) return "";
  return t >= 0.5 ? `${t.toFixed(1)}s` : `1/${Math.round(1 / t)} s`;
}

/** ISO, shutter time and aperture, each empty when missing or 0. */
export function shotParts(info: { iso?: number; shutter?: number; aperture?: number } | null | undefined): [string, string, string] {
  const iso = info?.iso ? `ISO ${Math.round(info.iso)}` : "";
  const ap = info?.aperture ? `f/${info.aperture.toFixed(1)}` : "";
  return [iso, shutterText(info?.shutter), ap];
}
