// Styles: named sets of develop settings laid over a photo's record (fields a style does not
// name keep the photo's values), and the blend between a record and a styled one that the
// strength slider shows.

import { defaultAdjust, normalizeAdjust, type Adjust, type Balance, type Curves } from "./adjust";

export interface Style {
  group: string;
  name: string;
  adjust: Partial<Adjust>;
}

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/** Default curves whose master lifts the blacks to l and pulls the whites down by d. */
function fade(l: number, d: number): Curves {
  const c = defaultAdjust().curves;
  c.master = [
    { x: 0, y: l },
    { x: 0.25, y: 0.25 + 0.4 * l },
    { x: 0.75, y: 0.77 },
    { x: 1, y: 1 - d },
  ];
  return c;
}

/** Balance wheels as hue/amount pairs (master, shadows, mids, highs), every lum 0. */
function wheels(master: [number, number], shadows: [number, number], mids: [number, number], highs: [number, number]): Balance {
  const w = ([hue, amount]: [number, number]) => ({ hue, amount, lum: 0 });
  return { master: w(master), shadows: w(shadows), mids: w(mids), highs: w(highs) };
}

export const BUILTIN_STYLES: readonly Style[] = [
  {
    group: "Portrait",
    name: "Natural Portrait",
    adjust: { contrast: -8, highlights: -25, shadows: 15, clarity: -5, vibrance: 10, saturation: -4, skin: { hue: 25, range: 25, uniHue: 20, uniSat: 25, uniLum: 15, dHue: 0, dSat: 0, dLum: 0 } },
  },
  {
    group: "Portrait",
    name: "Bright & Airy",
    adjust: { exposure: 0.35, contrast: -12, highlights: -35, shadows: 25, vibrance: 8, saturation: -6, balance: wheels([30, 0], [220, 0], [40, 6], [50, 8]) },
  },
  { group: "Portrait", name: "Soft Pastel", adjust: { contrast: -22, brightness: 10, saturation: -18, vibrance: 6, levels: { inB: 0, inW: 1, gamma: 1, outB: 0.05, outW: 0.98 } } },
  { group: "Color", name: "Punchy", adjust: { contrast: 25, clarity: 20, vibrance: 25, highlights: -20, shadows: 10, base: "contrast" } },
  { group: "Color", name: "Teal & Orange", adjust: { contrast: 12, saturation: 4, balance: wheels([30, 0], [195, 38], [40, 0], [32, 28]) } },
  { group: "Color", name: "Moody", adjust: { exposure: -0.3, contrast: 18, highlights: -35, saturation: -22, clarity: 10, vignette: { amount: -28, midpoint: 45 }, base: "contrast" } },
  { group: "Film", name: "Matte Film", adjust: { contrast: -10, curves: fade(0.07, 0.05), saturation: -12, grain: 20 } },
  { group: "Film", name: "Warm Fade", adjust: { balance: wheels([30, 0], [200, 25], [35, 15], [45, 20]), contrast: -6, saturation: -8, curves: fade(0.04, 0.02) } },
  { group: "Film", name: "Cool Fade", adjust: { balance: wheels([30, 0], [215, 30], [190, 8], [60, 6]), saturation: -14, curves: fade(0.06, 0.03) } },
  {
    group: "Film",
    name: "Vintage",
    adjust: { saturation: -22, contrast: -4, curves: fade(0.09, 0.07), balance: wheels([30, 0], [260, 12], [50, 18], [45, 14]), grain: 30, vignette: { amount: -20, midpoint: 50 } },
  },
  { group: "B&W", name: "Clean B&W", adjust: { bw: true, contrast: 20, clarity: 15 } },
  { group: "B&W", name: "High Contrast B&W", adjust: { bw: true, contrast: 38, clarity: 28, base: "contrast", blacks: 15 } },
  { group: "B&W", name: "Soft B&W", adjust: { bw: true, contrast: -10, curves: fade(0.05, 0.03), grain: 18 } },
];

/** A record with a style's settings laid over a copy of it. */
export function mergeStyle(record: Adjust, settings: Partial<Adjust>): Adjust {
  return normalizeAdjust({ ...clone(record), ...clone(settings) });
}

type Value = unknown;
const isObj = (v: Value): v is Record<string, Value> => typeof v === "object" && v !== null && !Array.isArray(v);

function blendValue(a: Value, b: Value, t: number): Value {
  if (typeof a === "number" && typeof b === "number") return a + (b - a) * t;
  if (Array.isArray(a) && Array.isArray(b) && a.length === b.length) return b.map((v, i) => blendValue(a[i], v, t));
  if (isObj(a) && isObj(b)) {
    const out: Record<string, Value> = { ...clone(a) };
    for (const k of Object.keys(b)) {
      if (k in a) out[k] = blendValue(a[k], b[k], t);
      else if (t >= 0.5) out[k] = clone(b[k]);
    }
    return out;
  }
  return clone(t >= 0.5 ? b : a);
}

/** The record between a (t = 0) and b (t = 1): numbers, equal-length arrays and objects key by key. */
export function blendRecords<T>(a: T, b: T, t: number): T {
  const k = Math.max(0, Math.min(1, Number.isFinite(t) ? t : 0));
  if (k >= 1) return clone(b);
  if (k <= 0) return clone(a);
  return blendValue(a, b, k) as T;
}
