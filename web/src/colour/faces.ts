// Faces in a small render, for the tools that weigh skin: the vision tool's boxes turned into
// pixel rectangles over the middle of each face (forehead, cheeks, chin; little hair or background).

import { api } from "../core/api";
import { encodeJpeg } from "../export/jpeg";
import { boxesOf } from "../panels/skinAuto";

export interface RgbImage {
  w: number;
  h: number;
  /** w x h x 3 bytes, top row first. */
  rgb: Uint8Array;
}

/** A pixel rectangle, x1 and y1 exclusive. */
export interface PixelBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export type FaceFinder = (image: RgbImage) => Promise<PixelBox[]>;

/** The inner rectangle of each normalised face box, in pixels of a w x h image. */
export function faceRects(reply: unknown, w: number, h: number): PixelBox[] {
  return boxesOf(reply).map((b) => ({
    x0: Math.max(0, Math.round((b.x + 0.2 * b.w) * w)),
    y0: Math.max(0, Math.round((b.y + 0.15 * b.h) * h)),
    x1: Math.min(w, Math.round((b.x + 0.8 * b.w) * w)),
    y1: Math.min(h, Math.round((b.y + 0.85 * b.h) * h)),
  }));
}

/** The faces of an image through the vision tool; any failure (no tool in this build, say) gives none. */
export const faceBoxes: FaceFinder = async (image) => {
  try {
    const jpeg = await encodeJpeg(image.rgb, image.w, image.h, 0.92);
    return faceRects(await api.aiFaces(jpeg), image.w, image.h);
  } catch {
    return [];
  }
};

/** The number of pixels inside the boxes (overlaps counted twice, as the tools sum them). */
export const boxPixels = (boxes: readonly PixelBox[]): number => boxes.reduce((n, b) => n + Math.max(0, b.x1 - b.x0) * Math.max(0, b.y1 - b.y0), 0);
