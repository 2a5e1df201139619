// The arithmetic behind the tone and colour sections and their viewer tools: the levels
// midtone box, colour ranges, the targeted-adjustment weights and drags, colour picks and the
// haze tone.

import { HSL_CENTERS, HSL_NAMES, type Adjust, type ColorRange, type HslBand, type Layer } from "../develop/adjust";

export const MAX_COLOR_RANGES = 6;
export const RANGES_FULL = "색 범위는 최대 6개까지예요";
export const NEAR_GREY = 0.04;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The midtone box shows log2(gamma) / 1.5, two decimals, 0 for a tiny magnitude. */
export function midtoneShown(gamma: number): string {
  const v = Math.log2(gamma > 0 ? gamma : 1) / 1.5;
  return Math.abs(v) < 0.005 ? "0" : v.toFixed(2);
}

/** The gamma a typed midtone value stores: 2^(1.5 x clamp(value, -1, 1)), four decimals. */
export function gammaOfMidtone(value: number): number {
  return Math.round(2 ** (1.5 * clamp(value, -1, 1)) * 1e4) / 1e4;
}

/** A levels box value (0..255) as the stored fraction. */
export const levelOfBox = (v: number): number => clamp(v, 0, 255) / 255;

/** The spread of a colour's channels (max - min). */
export const spreadOf = (rgb: readonly number[]): number => Math.max(rgb[0], rgb[1], rgb[2]) - Math.min(rgb[0], rgb[1], rgb[2]);

/** HSV hue in degrees 0..360 of an RGB colour (any scale). */
export function hueOf(rgb: readonly number[]): number {
  const [r, g, b] = rgb;
  const mx = Math.max(r, g, b);
  const d = mx - Math.min(r, g, b);
  if (d <= 0) return 0;
  let h: number;
  if (mx === r) h = ((g - b) / d) % 6;
  else if (mx === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}

/** Adds a picked colour range and makes it active; the refusal text when six exist. */
export function addColorRange(a: Adjust, hue: number): { index: number } | { error: string } {
  const list = a.colorRanges ?? [];
  if (list.length >= MAX_COLOR_RANGES) return { error: RANGES_FULL };
  const range: ColorRange = { hue: Math.round(hue), width: 25, smooth: 0.5, dHue: 0, dSat: 0, dLum: 0 };
  a.colorRanges = [...list, range];
  return { index: a.colorRanges.length - 1 };
}

export interface TatBand {
  band: number;
  weight: number;
}

/** The two colour-editor bands around a hue, weighted by position between their centres; weights of 0.02 or less dropped. */
export function tatWeights(hue: number): TatBand[] {
  const h = ((hue % 360) + 360) % 360;
  const n = HSL_CENTERS.length;
  for (let i = 0; i < n; i++) {
    const a = HSL_CENTERS[i];
    const b = i + 1 < n ? HSL_CENTERS[i + 1] : HSL_CENTERS[0] + 360;
    const hh = h < a ? h + 360 : h;
    if (hh >= a && hh < b) {
      const t = (hh - a) / (b - a);
      return [
        { band: i, weight: 1 - t },
        { band: (i + 1) % n, weight: t },
      ].filter((w) => w.weight > 0.02);
    }
  }
  return [{ band: 0, weight: 1 }];
}

export type TatMode = "hue" | "lum" | "sat";
export const tatModeOf = (mods: { alt: boolean; shift: boolean }): TatMode => (mods.alt ? "hue" : mods.shift ? "lum" : "sat");
export const TAT_MODE_TEXT: Record<TatMode, string> = { hue: "색조", lum: "밝기", sat: "채도" };

/** The band values after dragging up by `d` pixels from the values at the press. */
export function tatValues(start: readonly HslBand[], weights: readonly TatBand[], mode: TatMode, d: number): { band: number; value: number }[] {
  const rate = mode === "hue" ? 0.15 : 0.5;
  const lim = mode === "hue" ? 30 : 100;
  return weights.map(({ band, weight }) => {
    const v0 = start[band]?.[mode] ?? 0;
    return { band, value: Math.round(clamp(v0 + d * rate * weight, -lim, lim) * 10) / 10 };
  });
}

export const bandNames = (weights: readonly TatBand[]): string => weights.map((w) => HSL_NAMES[w.band]).join("·");

/** sRGB-encoded 0..1 to linear light. */
export const linearOf = (v: number): number => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
const encode = (v: number): number => (v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055);

/** The haze tone of a probed colour: linearised, divided by its Rec. 709 luminance, three decimals. */
export function hazeToneOf(rgb: readonly number[]): [number, number, number] {
  const lin = rgb.map((v) => linearOf(clamp(v, 0, 1)));
  const y = Math.max(1e-4, 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]);
  return [0, 1, 2].map((i) => Math.round((lin[i] / y) * 1000) / 1000) as [number, number, number];
}

/** The swatch of a haze tone: the tone x 0.5, sRGB-encoded; grey without one. */
export function hazeSwatch(tone: readonly number[] | null | undefined): string {
  if (!tone || tone.length !== 3) return "#808080";
  const c = tone.map((v) => Math.round(clamp(encode(clamp(v * 0.5, 0, 1)), 0, 1) * 255));
  return `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
}

export const LAYERS_FULL = "레이어는 이미지당 최대 16개입니다";

/** Adds a full-mask layer limited to a colour range; the refusal text when 16 layers exist. */
export function layerFromRange(a: Adjust, range: ColorRange, maxLayers: number, make: (name: string) => Layer): { id: string } | { error: string } {
  if ((a.layers ?? []).length >= maxLayers) return { error: LAYERS_FULL };
  const layer = make(`Color ${Math.round(range.hue)}°`);
  const { hue, width, smooth, satLo, satHi, lumLo, lumHi, invert } = range;
  layer.mask.color = { ...layer.mask.color, enabled: true, hue, width, smooth, satLo, satHi, lumLo, lumHi, invert };
  a.layers = [...(a.layers ?? []), layer];
  return { id: layer.id };
}

/** Moves one end of a lower/upper pair (0..1), keeping the ends at least `gap` apart. */
export function keepApart(lo: number, hi: number, which: "lo" | "hi", v: number, gap = 0.05): { lo: number; hi: number } {
  if (which === "lo") return { lo: clamp(Math.min(v, hi - gap), 0, 1), hi };
  return { lo, hi: clamp(Math.max(v, lo + gap), 0, 1) };
}
