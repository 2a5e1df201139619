// AI-eraser fills: the inpainted pixels of a rectangle of the source, kept beside the photo as
// a blob (`saveFill`: u32 LE width, u32 LE height, RGBA bytes, top row first) and named in the
// record's `fills` by an entry {id, x, y, w, h} (the rectangle in source fractions). The colour
// is working-space (linear Rec. 2020) with the sRGB curve, alpha its coverage: what the
// renderer lays over the working image before geometry.

import { srgbEncode } from "../develop/renderer/colour";
import type { Picture } from "./eraser";

export interface FillEntry {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The fill blob of an inpainted patch: the hole's pixels, covered by the hole (softened by one pixel). */
export function fillBlob(pic: Picture, hole: Uint8Array): Uint8Array {
  const { w, h } = pic;
  const out = new Uint8Array(8 + w * h * 4);
  const v = new DataView(out.buffer);
  v.setUint32(0, w, true);
  v.setUint32(4, h, true);
  for (let i = 0; i < w * h; i++) {
    const x = i % w;
    const edge = !hole[i] && ((x > 0 && hole[i - 1]) || (x < w - 1 && hole[i + 1]) || (i >= w && hole[i - w]) || (i + w < w * h && hole[i + w]));
    const a = hole[i] ? 255 : edge ? 96 : 0;
    const o = 8 + i * 4;
    for (let c = 0; c < 3; c++) out[o + c] = Math.round(Math.min(1, Math.max(0, srgbEncode(pic.rgb[i * 3 + c]))) * 255);
    out[o + 3] = a;
  }
  return out;
}

/** The record entry of a fill over the source rectangle (pixels of a fullW x fullH source). */
export function fillEntry(id: string, rect: { x: number; y: number; w: number; h: number }, fullW: number, fullH: number): FillEntry {
  return { id, x: rect.x / fullW, y: rect.y / fullH, w: rect.w / fullW, h: rect.h / fullH };
}

let seq = 0;
/** A new fill id: letters and digits only (it names a file beside the photo). */
export const fillId = (): string => `fill${Date.now().toString(36)}${++seq}`;
