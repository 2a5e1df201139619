// Hue sliders and pickers speak the familiar colour-wheel degrees (red 0, yellow 60, green 120 ...);
// the colour operators work in OkLCh, whose hue angles are spaced differently. This maps one
// to the other through the saturated sRGB colour of that wheel hue.

import { SRGB_TO_REC2020, apply3, srgbDecode } from "../colour";
import { oklabOf } from "./common";

function hsvRgb(deg: number): [number, number, number] {
  const h = (((deg % 360) + 360) % 360) / 60;
  const x = 1 - Math.abs((h % 2) - 1);
  const k = Math.floor(h);
  const t: [number, number, number][] = [[1, x, 0], [x, 1, 0], [0, 1, x], [0, x, 1], [x, 0, 1], [1, 0, x]];
  return t[k % 6];
}

const memo = new Map<number, number>();

/** OkLCh hue angle (radians) of a colour-wheel hue in degrees. */
export function okHue(deg: number): number {
  const key = Math.round(deg * 100);
  let h = memo.get(key);
  if (h === undefined) {
    const lin = apply3(SRGB_TO_REC2020, hsvRgb(deg).map(srgbDecode));
    const lab = oklabOf(lin);
    h = Math.atan2(lab[2], lab[1]);
    memo.set(key, h);
  }
  return h;
}
