// CIE L*a*b* and colour differences. Two conventions are in use on the page: the CIE form with
// its exact thresholds (chart reference values, D50) and the older 7.787 form with the D65
// white (camera-JPEG comparisons); each caller names its white and its form.

export type LabForm = "cie" | "legacy";

/** The D50 white of the chart reference values. */
export const WHITE_D50_CHART: readonly [number, number, number] = [0.9642, 1, 0.8251];
export const WHITE_D65: readonly [number, number, number] = [0.95047, 1, 1.08883];

const fCie = (t: number) => (t > 0.008856451679035631 ? Math.cbrt(t) : t / 0.12841854934601665 + 4 / 29);
const fLegacy = (t: number) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);

/** L*a*b* of an XYZ colour against `white`. */
export function xyzToLab(xyz: readonly number[], white: readonly number[], form: LabForm = "cie"): [number, number, number] {
  const f = form === "cie" ? fCie : fLegacy;
  const fx = f(xyz[0] / white[0]);
  const fy = f(xyz[1] / white[1]);
  const fz = f(xyz[2] / white[2]);
  return [116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)];
}

/** XYZ of an L*a*b* colour against `white` (CIE form). */
export function labToXyz(lab: readonly number[], white: readonly number[]): [number, number, number] {
  const inv = (t: number) => (t > 6 / 29 ? t ** 3 : 3 * (6 / 29) ** 2 * (t - 4 / 29));
  const fy = (lab[0] + 16) / 116;
  return [white[0] * inv(fy + lab[1] / 500), white[1] * inv(fy), white[2] * inv(fy - lab[2] / 200)];
}

export { ciede2000 } from "./ciede2000.mjs";

/** HSV of an RGB colour of any scale: hue in degrees 0..360, saturation 0..1, value. */
export function rgbToHsv(c: readonly number[]): [number, number, number] {
  const mx = Math.max(c[0], c[1], c[2]);
  const d = mx - Math.min(c[0], c[1], c[2]);
  let h = 0;
  if (d > 0) {
    if (mx === c[0]) h = ((c[1] - c[2]) / d) % 6;
    else if (mx === c[1]) h = (c[2] - c[0]) / d + 2;
    else h = (c[0] - c[1]) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
  }
  return [h, mx > 0 ? d / mx : 0, mx];
}
