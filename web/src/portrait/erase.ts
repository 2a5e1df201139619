// The AI eraser's job for one painted stroke: the stroke's area of the working image (with the
// fills already made laid over it, so an earlier erasure is not copied back in), inpainted off
// the page's thread, kept beside the photo as a fill blob. The caller names the fill in the
// record only once its blob is saved, so a failure leaves nothing half-written.

import { createStore } from "zustand/vanilla";
import { parseFillBlob } from "../develop/renderer/retouch";
import { srgbDecode } from "../develop/renderer/colour";
import { inpaintOffThread, type Picture } from "./eraser";
import { fillBlob, fillEntry, fillId, type FillEntry } from "./fills";

/** A painted stroke: points in source fractions (x, y pairs), the brush's diameter as a fraction of the long edge. */
export interface EraseStroke {
  pts: readonly number[];
  size: number;
}

/** A rectangle of whole pixels. */
export interface PixelRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The eraser's jobs as the panel shows them: how many are running and the last failure. */
export const eraseStatus = createStore<{ busy: number; error: string | null }>(() => ({ busy: 0, error: null }));

/** The longest side the inpainting works at: a larger area is inpainted smaller and drawn scaled up. */
export const ERASE_EDGE = 512;

/** The brush radius in pixels of a w x h picture. */
const radiusPx = (s: EraseStroke, w: number, h: number) => (Math.max(0, s.size) * Math.max(w, h)) / 2;

/**
 * The rectangle of a w x h working image the job reads: the stroke's reach and, around it, a
 * margin of two radii (at least 16 pixels) of surroundings to take texture from; null when the
 * stroke misses the picture.
 */
export function eraseRect(s: EraseStroke, w: number, h: number): PixelRect | null {
  const r = radiusPx(s, w, h);
  if (s.pts.length < 2 || !(r > 0)) return null;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let i = 0; i + 1 < s.pts.length; i += 2) {
    x0 = Math.min(x0, s.pts[i] * w);
    x1 = Math.max(x1, s.pts[i] * w);
    y0 = Math.min(y0, s.pts[i + 1] * h);
    y1 = Math.max(y1, s.pts[i + 1] * h);
  }
  if (x1 + r < 0 || y1 + r < 0 || x0 - r > w || y0 - r > h) return null;
  const m = r + Math.max(2 * r, 16);
  const left = Math.max(0, Math.floor(x0 - m));
  const top = Math.max(0, Math.floor(y0 - m));
  const right = Math.min(w, Math.ceil(x1 + m));
  const bottom = Math.min(h, Math.ceil(y1 + m));
  return right > left && bottom > top ? { x: left, y: top, w: right - left, h: bottom - top } : null;
}

/** The picture size the rectangle is inpainted at (at most ERASE_EDGE on its longer side). */
export function eraseScale(rect: PixelRect): { pw: number; ph: number } {
  const k = Math.max(1, Math.max(rect.w, rect.h) / ERASE_EDGE);
  return { pw: Math.max(1, Math.round(rect.w / k)), ph: Math.max(1, Math.round(rect.h / k)) };
}

/** Squared distance from (px, py) to the segment (ax, ay)-(bx, by). */
function segDist2(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const l2 = dx * dx + dy * dy;
  const t = l2 ? Math.min(1, Math.max(0, ((px - ax) * dx + (py - ay) * dy) / l2)) : 0;
  return (px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2;
}

/**
 * The hole of the stroke over the rectangle, on a pw x ph grid: the cells whose centre lies
 * within the brush radius (plus half a cell, so a thin stroke still takes its cells) of the
 * stroke's path.
 */
export function strokeHole(s: EraseStroke, w: number, h: number, rect: PixelRect, pw: number, ph: number): Uint8Array {
  const sx = rect.w / pw;
  const sy = rect.h / ph;
  const r = radiusPx(s, w, h) + Math.max(sx, sy) / 2;
  const pts: number[] = [];
  for (let i = 0; i + 1 < s.pts.length; i += 2) pts.push(s.pts[i] * w, s.pts[i + 1] * h);
  if (pts.length === 2) pts.push(pts[0], pts[1]);
  const hole = new Uint8Array(pw * ph);
  for (let k = 0; k + 3 < pts.length; k += 2) {
    const [ax, ay, bx, by] = [pts[k], pts[k + 1], pts[k + 2], pts[k + 3]];
    // Only the cells of the segment's bounding box, grown by the radius.
    const i0 = Math.max(0, Math.floor((Math.min(ax, bx) - r - rect.x) / sx));
    const i1 = Math.min(pw - 1, Math.ceil((Math.max(ax, bx) + r - rect.x) / sx));
    const j0 = Math.max(0, Math.floor((Math.min(ay, by) - r - rect.y) / sy));
    const j1 = Math.min(ph - 1, Math.ceil((Math.max(ay, by) + r - rect.y) / sy));
    for (let j = j0; j <= j1; j++)
      for (let i = i0; i <= i1; i++) {
        if (hole[j * pw + i]) continue;
        if (segDist2(rect.x + (i + 0.5) * sx, rect.y + (j + 0.5) * sy, ax, ay, bx, by) <= r * r) hole[j * pw + i] = 1;
      }
  }
  return hole;
}

/** Box-averages RGBA floats of a w x h rectangle down to pw x ph RGB (the same size copies). */
export function boxDown(px: Float32Array, w: number, h: number, pw: number, ph: number): Float32Array {
  const out = new Float32Array(pw * ph * 3);
  for (let j = 0; j < ph; j++) {
    const y0 = Math.floor((j * h) / ph);
    const y1 = Math.max(y0 + 1, Math.floor(((j + 1) * h) / ph));
    for (let i = 0; i < pw; i++) {
      const x0 = Math.floor((i * w) / pw);
      const x1 = Math.max(x0 + 1, Math.floor(((i + 1) * w) / pw));
      const s = [0, 0, 0];
      for (let y = y0; y < y1; y++)
        for (let x = x0; x < x1; x++) for (let c = 0; c < 3; c++) s[c] += px[(y * w + x) * 4 + c];
      const n = (y1 - y0) * (x1 - x0);
      for (let c = 0; c < 3; c++) out[(j * pw + i) * 3 + c] = s[c] / n;
    }
  }
  return out;
}

/**
 * Lays earlier fills (record entries with their blobs) over the picture of `rect` of a w x h
 * image, as the renderer does: in list order, each by its coverage, sampled at the nearest
 * blob pixel.
 */
export function layFills(pic: Picture, rect: PixelRect, w: number, h: number, fills: readonly { entry: FillEntry; blob: Uint8Array }[]): void {
  const sx = rect.w / pic.w;
  const sy = rect.h / pic.h;
  for (const { entry: f, blob } of fills) {
    const b = parseFillBlob(blob);
    if (!b) continue;
    for (let j = 0; j < pic.h; j++) {
      const v = ((rect.y + (j + 0.5) * sy) / h - f.y) / f.h;
      if (v < 0 || v >= 1) continue;
      const by = Math.min(b.h - 1, Math.floor(v * b.h));
      for (let i = 0; i < pic.w; i++) {
        const u = ((rect.x + (i + 0.5) * sx) / w - f.x) / f.w;
        if (u < 0 || u >= 1) continue;
        const o = (by * b.w + Math.min(b.w - 1, Math.floor(u * b.w))) * 4;
        const a = b.px[o + 3] / 255;
        if (!a) continue;
        const t = (j * pic.w + i) * 3;
        for (let c = 0; c < 3; c++) pic.rgb[t + c] += (srgbDecode(b.px[o + c] / 255) - pic.rgb[t + c]) * a;
      }
    }
  }
}

export interface EraseDeps {
  /** RGBA floats of a rectangle of the working image, top row first; null when it cannot be read. */
  readWorking(rect: PixelRect): Promise<Float32Array | null>;
  loadFill(path: string, id: string): Promise<ArrayBuffer | Uint8Array>;
  saveFill(path: string, id: string, bytes: Uint8Array): Promise<unknown>;
  inpaint(pic: Picture, hole: Uint8Array): Promise<Picture>;
  newId(): string;
}

export const defaultEraseDeps = (api: Pick<EraseDeps, "loadFill" | "saveFill">, readWorking: EraseDeps["readWorking"]): EraseDeps => ({
  readWorking,
  loadFill: api.loadFill,
  saveFill: api.saveFill,
  inpaint: (pic, hole) => inpaintOffThread(pic, hole),
  newId: fillId,
});

const overlaps = (f: FillEntry, r: { x: number; y: number; w: number; h: number }) => f.x < r.x + r.w && r.x < f.x + f.w && f.y < r.y + r.h && r.y < f.y + f.h;

const isEntry = (v: unknown): v is FillEntry => {
  const f = v as Partial<FillEntry> | null;
  return !!f && typeof f.id === "string" && [f.x, f.y, f.w, f.h].every((n) => typeof n === "number" && Number.isFinite(n));
};

/**
 * Erases what the stroke covers on the photo `path` (its working image w x h): reads the area,
 * lays the record's earlier `fills` over it, inpaints the stroke's hole and saves the fill
 * blob; the entry for the record's `fills`. Rejects, having saved nothing, when a step fails.
 */
export async function eraseStroke(path: string, fills: readonly unknown[], stroke: EraseStroke, w: number, h: number, deps: EraseDeps): Promise<FillEntry> {
  const rect = eraseRect(stroke, w, h);
  if (!rect) throw new Error("칠한 곳이 사진 밖이에요");
  const { pw, ph } = eraseScale(rect);
  const hole = strokeHole(stroke, w, h, rect, pw, ph);
  if (!hole.some(Boolean)) throw new Error("칠한 곳이 사진 밖이에요");
  const px = await deps.readWorking(rect);
  if (!px) throw new Error("사진의 픽셀을 읽지 못했어요");
  const pic: Picture = { w: pw, h: ph, rgb: boxDown(px, rect.w, rect.h, pw, ph) };
  const area = { x: rect.x / w, y: rect.y / h, w: rect.w / w, h: rect.h / h };
  const earlier = fills.filter(isEntry).filter((f) => overlaps(f, area));
  const blobs = await Promise.all(
    earlier.map(async (entry) => {
      const b = await deps.loadFill(path, entry.id).catch(() => null);
      return b ? { entry, blob: b instanceof Uint8Array ? b : new Uint8Array(b) } : null;
    }),
  );
  layFills(pic, rect, w, h, blobs.filter((b): b is { entry: FillEntry; blob: Uint8Array } => b !== null));
  const done = await deps.inpaint(pic, hole.slice());
  const id = deps.newId();
  await deps.saveFill(path, id, fillBlob(done, hole));
  return fillEntry(id, rect, w, h);
}
