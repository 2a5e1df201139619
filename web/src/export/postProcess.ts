// What happens to rendered pixels before they are written: output sharpening and the watermark.
// Both work in place on an interleaved RGB buffer of 8 or 16 bits.

import type { Watermark } from "../store/recipes";

export type Pixels = Uint8Array | Uint16Array;

const maxOf = (buf: Pixels): number => (buf instanceof Uint16Array ? 65535 : 255);

/** Unsharp masking of the luma against a 3 × 3 blur; differences below 0.4 % of full scale are left. */
export function sharpenOutput(buf: Pixels, w: number, h: number, amount: number): void {
  if (!(amount > 0) || w < 3 || h < 3) return;
  const max = maxOf(buf);
  const gain = (amount / 100) * 1.2;
  const threshold = max * 0.004;
  const luma = new Float32Array(w * h);
  for (let i = 0, j = 0; i < w * h; i++, j += 3) luma[i] = 0.2126 * buf[j] + 0.7152 * buf[j + 1] + 0.0722 * buf[j + 2];
  const at = (x: number, y: number) => luma[Math.min(h - 1, Math.max(0, y)) * w + Math.min(w - 1, Math.max(0, x))];
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const blur =
        (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1) +
          2 * at(x - 1, y) + 4 * at(x, y) + 2 * at(x + 1, y) +
          at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) / 16;
      const d = luma[y * w + x] - blur;
      if (Math.abs(d) < threshold) continue;
      const add = d * gain;
      const j = (y * w + x) * 3;
      for (let c = 0; c < 3; c++) buf[j + c] = Math.min(max, Math.max(0, Math.round(buf[j + c] + add)));
    }
  }
}

/** A drawn mark: its size, its alpha (0..255) and, for a logo, its own RGBA colour. */
export interface Mark {
  w: number;
  h: number;
  /** w × h × 4 RGBA bytes; a text mark uses only the alpha. */
  rgba: Uint8ClampedArray;
  /** "white" or "black" for a text mark; null for a logo (its own colour). */
  color: "white" | "black" | null;
}

/** The font size of a text mark and the drawn width of a logo, in pixels. */
export function markSizes(w: number, h: number, size: number): { font: number; logo: number } {
  const short = Math.min(w, h);
  return { font: Math.max(8, Math.round((short * size) / 100)), logo: Math.max(8, Math.round((short * size * 4) / 100)) };
}

/** The top-left corner of a mark of mw × mh in a photo of w × h. */
export function markPlace(position: string, w: number, h: number, mw: number, mh: number): { x: number; y: number } {
  const m = Math.round(Math.min(w, h) * 0.03);
  switch (position) {
    case "bl": return { x: m, y: h - m - mh };
    case "tr": return { x: w - m - mw, y: m };
    case "tl": return { x: m, y: m };
    case "c": return { x: Math.round((w - mw) / 2), y: Math.round((h - mh) / 2) };
    default: return { x: w - m - mw, y: h - m - mh };
  }
}

/** Lays a mark over the pixels at its place with the watermark's opacity; parts outside are skipped. */
export function blendMark(buf: Pixels, w: number, h: number, mark: Mark, position: string, opacity: number): void {
  const max = maxOf(buf);
  const o = Math.min(100, Math.max(0, opacity)) / 100;
  const { x: x0, y: y0 } = markPlace(position, w, h, mark.w, mark.h);
  const flat = mark.color === "black" ? 0 : max;
  const scale = max / 255;
  for (let my = 0; my < mark.h; my++) {
    const y = y0 + my;
    if (y < 0 || y >= h) continue;
    for (let mx = 0; mx < mark.w; mx++) {
      const x = x0 + mx;
      if (x < 0 || x >= w) continue;
      const k = (my * mark.w + mx) * 4;
      const a = (mark.rgba[k + 3] / 255) * o;
      if (a <= 0) continue;
      const j = (y * w + x) * 3;
      for (let c = 0; c < 3; c++) {
        const colour = mark.color === null ? mark.rgba[k + c] * scale : flat;
        buf[j + c] = Math.round(buf[j + c] * (1 - a) + colour * a);
      }
    }
  }
}

const FONTS = `-apple-system, "Helvetica Neue", "Apple SD Gothic Neo", "Noto Sans CJK KR", sans-serif`;

type Canvas2D = OffscreenCanvasRenderingContext2D;

function canvas2d(w: number, h: number): Canvas2D {
  const g = new OffscreenCanvas(Math.max(1, w), Math.max(1, h)).getContext("2d");
  if (!g) throw new Error("no 2D canvas for the watermark");
  return g;
}

/** The text mark of a watermark for a photo of w × h; null when nothing would show. */
function textMark(wm: Watermark, w: number, h: number): Mark | null {
  if (!wm.text.trim()) return null;
  const s = markSizes(w, h, wm.size).font;
  const font = `600 ${s}px ${FONTS}`;
  const probe = canvas2d(1, 1);
  probe.font = font;
  const tw = Math.ceil(probe.measureText(wm.text).width);
  if (!tw) return null;
  const p = Math.ceil(s * 0.2);
  const mw = tw + 2 * p;
  const mh = Math.ceil(s * 1.35) + 2 * p;
  const g = canvas2d(mw, mh);
  g.font = font;
  g.fillStyle = "#fff";
  g.textBaseline = "middle";
  g.shadowColor = "rgba(0,0,0,0.35)";
  g.shadowBlur = s * 0.08;
  g.fillText(wm.text, p, mh / 2);
  return { w: mw, h: mh, rgba: g.getImageData(0, 0, mw, mh).data, color: wm.color === "black" ? "black" : "white" };
}

const logos = new Map<string, Promise<ImageBitmap>>();

function logoBitmap(url: string): Promise<ImageBitmap> {
  let p = logos.get(url);
  if (!p) {
    p = fetch(url)
      .then((r) => r.blob())
      .then((b) => createImageBitmap(b));
    p.catch(() => logos.delete(url));
    logos.set(url, p);
  }
  return p;
}

async function logoMark(wm: Watermark, w: number, h: number): Promise<Mark | null> {
  const url = typeof wm.image === "string" ? wm.image : "";
  if (!url) return null;
  const logo = await logoBitmap(url);
  if (!logo.width || !logo.height) return null;
  const mw = markSizes(w, h, wm.size).logo;
  const mh = Math.max(1, Math.round((mw * logo.height) / logo.width));
  const g = canvas2d(mw, mh);
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = "high";
  g.drawImage(logo, 0, 0, mw, mh);
  return { w: mw, h: mh, rgba: g.getImageData(0, 0, mw, mh).data, color: null };
}

/** Draws the recipe's watermark into the pixels when it is on. */
export async function applyWatermark(buf: Pixels, w: number, h: number, wm: Watermark | undefined): Promise<void> {
  if (!wm?.enabled) return;
  const mark = wm.kind === "image" ? await logoMark(wm, w, h) : textMark(wm, w, h);
  if (mark) blendMark(buf, w, h, mark, wm.position || "br", wm.opacity);
}
