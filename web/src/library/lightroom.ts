// Camera Raw settings (what Lightroom leaves in XMP) turned into this system's records, and
// the import of a folder's XMP settings into its photos.

import type { Adjust, Balance, Calib, Curves, HslBand, Point, Split, Wheel } from "../develop/adjust";
import { defaultAdjust, HSL_NAMES } from "../develop/adjust";

export type CrsSettings = Readonly<Record<string, string | undefined>>;

export interface Translation {
  adjust: Partial<Adjust>;
  rating: number | null;
  label: string | null;
  keys: string[];
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const whole = (v: number, lo: number, hi: number) => Math.round(clamp(v, lo, hi));

/** A setting's number ("+0.50" reads 0.5), or null when it is not a finite number. */
function value(text: string | undefined): number | null {
  if (text == null) return null;
  const t = text.trim().replace(/^\+/, "");
  if (!t) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

/** A number that counts: finite and not 0. */
const given = (text: string | undefined): number | null => {
  const v = value(text);
  return v !== null && v !== 0 ? v : null;
};

const SLIDERS: readonly [string, keyof Adjust][] = [
  ["Contrast2012", "contrast"],
  ["Highlights2012", "highlights"],
  ["Shadows2012", "shadows"],
  ["Whites2012", "whites"],
  ["Blacks2012", "blacks"],
  ["Clarity2012", "clarity"],
  ["Dehaze", "dehaze"],
  ["Texture", "structure"],
  ["Vibrance", "vibrance"],
  ["Saturation", "saturation"],
];

const CURVES: readonly [string, keyof Curves][] = [
  ["ToneCurvePV2012", "master"],
  ["ToneCurvePV2012Red", "r"],
  ["ToneCurvePV2012Green", "g"],
  ["ToneCurvePV2012Blue", "b"],
];

/** A curve's points "x, y;x, y…" in 0..255, or null when it stays on the diagonal. */
function curveOf(text: string | undefined): Point[] | null {
  if (!text) return null;
  const pts: Point[] = [];
  for (const part of text.split(";")) {
    const [x, y] = part.split(",").map((p) => value(p));
    if (x == null || y == null) continue;
    pts.push({ x: clamp(x / 255, 0, 1), y: clamp(y / 255, 0, 1) });
  }
  pts.sort((a, b) => a.x - b.x);
  if (pts.length < 2 || !pts.some((p) => Math.abs(p.y - p.x) > 0.5 / 255)) return null;
  return pts;
}

/** Camera Raw colour-grading wheel names and the colour-balance wheels they stand for. */
export const CRS_GRADE_WHEELS: readonly [string, keyof Balance][] = [
  ["Global", "master"],
  ["Shadow", "shadows"],
  ["Midtone", "mids"],
  ["Highlight", "highs"],
];

/** Camera Raw calibration settings and the calibration fields they stand for. */
export const CRS_CALIB: readonly [string, keyof Calib][] = [
  ["RedHue", "rHue"],
  ["RedSaturation", "rSat"],
  ["GreenHue", "gHue"],
  ["GreenSaturation", "gSat"],
  ["BlueHue", "bHue"],
  ["BlueSaturation", "bSat"],
  ["ShadowTint", "shadowTint"],
];

const LABELS = new Set(["red", "yellow", "green", "blue", "purple"]);

/** The record fields, rating, label and translated groups of one photo's Camera Raw settings. */
export function fromLightroom(s: CrsSettings): Translation {
  const d = defaultAdjust();
  const adjust: Partial<Adjust> = {};
  const keys: string[] = [];

  const exposure = given(s.Exposure2012);
  if (exposure !== null) {
    adjust.exposure = clamp(exposure, -5, 5);
    keys.push("Exposure2012");
  }
  for (const [name, field] of SLIDERS) {
    const v = given(s[name]);
    if (v === null) continue;
    (adjust as Record<string, unknown>)[field] = whole(v, -100, 100);
    keys.push(name);
  }

  const temp = value(s.Temperature);
  if (s.WhiteBalance !== undefined && s.WhiteBalance !== "As Shot" && temp !== null && temp > 1500 && temp < 50000) {
    adjust.wb = { mode: "custom", temp: Math.round(temp), tint: whole(value(s.Tint) ?? 0, -150, 150) };
    keys.push("Temperature");
  }

  const curves: Partial<Curves> = {};
  for (const [name, ch] of CURVES) {
    const pts = curveOf(s[name]);
    if (!pts) continue;
    curves[ch] = pts;
    keys.push(name);
  }
  if (Object.keys(curves).length) adjust.curves = curves as Curves;

  const hsl: HslBand[] = d.hsl.map((b) => ({ ...b }));
  let hslTaken = false;
  HSL_NAMES.forEach((colour, i) => {
    const h = given(s[`HueAdjustment${colour}`]);
    const sat = given(s[`SaturationAdjustment${colour}`]);
    const lum = given(s[`LuminanceAdjustment${colour}`]);
    if (h !== null) hsl[i].hue = Math.round(clamp(h * 0.3, -30, 30) * 10) / 10;
    if (sat !== null) hsl[i].sat = whole(sat, -100, 100);
    if (lum !== null) hsl[i].lum = whole(lum, -100, 100);
    if (h !== null || sat !== null || lum !== null) hslTaken = true;
  });
  if (hslTaken) {
    adjust.hsl = hsl;
    keys.push("HSL");
  }

  const balance: Balance = JSON.parse(JSON.stringify(d.balance)) as Balance;
  let graded = false;
  for (const [name, wheel] of CRS_GRADE_WHEELS) {
    const w: Wheel = balance[wheel];
    const sat = given(s[`ColorGrade${name}Sat`]);
    const lum = given(s[`ColorGrade${name}Lum`]);
    if (sat !== null) {
      const hue = value(s[`ColorGrade${name}Hue`]) ?? w.hue;
      w.hue = ((hue % 360) + 360) % 360;
      w.amount = whole(sat, 0, 100);
      graded = true;
    }
    if (lum !== null) {
      w.lum = whole(lum, -100, 100);
      graded = true;
    }
  }
  if (graded) {
    adjust.balance = balance;
    const blend = value(s.ColorGradeBlending);
    if (blend !== null && blend !== 50) adjust.gradeBlend = clamp(blend, 0, 100);
    const bias = given(s.ColorGradeBalance);
    if (bias !== null) adjust.gradeBias = clamp(bias, -100, 100);
    keys.push("ColorGrade");
  }

  const shadowSat = given(s.SplitToningShadowSaturation);
  const highSat = given(s.SplitToningHighlightSaturation);
  if (!graded && (shadowSat !== null || highSat !== null)) {
    const split: Split = {
      shadowHue: Math.round(value(s.SplitToningShadowHue) ?? d.split.shadowHue),
      shadowSat: whole(shadowSat ?? 0, 0, 100),
      highHue: Math.round(value(s.SplitToningHighlightHue) ?? d.split.highHue),
      highSat: whole(highSat ?? 0, 0, 100),
      balance: whole(value(s.SplitToningBalance) ?? 0, -100, 100),
    };
    adjust.split = split;
    keys.push("SplitToning");
  }

  const calib: Calib = { ...d.calib };
  let calibrated = false;
  for (const [name, field] of CRS_CALIB) {
    const v = given(s[name]);
    if (v === null) continue;
    calib[field] = whole(v, -100, 100);
    calibrated = true;
  }
  if (calibrated) {
    adjust.calib = calib;
    keys.push("Calibration");
  }

  const vignette = given(s.PostCropVignetteAmount);
  if (vignette !== null) {
    adjust.vignette = { ...d.vignette, amount: whole(vignette, -100, 100) };
    keys.push("PostCropVignetteAmount");
  }

  const amount = value(s.Sharpness);
  const radius = value(s.SharpenRadius);
  if ((amount !== null && amount !== d.sharpen.amount) || (radius !== null && Math.abs(radius - d.sharpen.radius) > 0.05)) {
    adjust.sharpen = {
      ...d.sharpen,
      amount: whole(amount ?? d.sharpen.amount, 0, 150),
      radius: clamp(radius ?? d.sharpen.radius, 0.5, 3),
    };
    keys.push("Sharpness");
  }

  const luma = value(s.LuminanceSmoothing);
  const color = value(s.ColorNoiseReduction);
  if ((luma !== null && luma !== d.noise.luma) || (color !== null && color !== d.noise.color)) {
    adjust.noise = { ...d.noise, luma: whole(luma ?? d.noise.luma, 0, 100), color: whole(color ?? d.noise.color, 0, 100) };
    keys.push("NoiseReduction");
  }

  if (adjust.hsl || adjust.balance || adjust.vibrance !== undefined || adjust.calib) adjust.colorModel = "oklab";

  const r = value(s.Rating);
  const rating = r !== null && Math.round(r) > 0 ? Math.min(5, Math.round(r)) : null;
  const l = (s.Label ?? "").trim().toLowerCase();
  return { adjust, rating, label: LABELS.has(l) ? l : null, keys };
}
