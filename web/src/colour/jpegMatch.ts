// The camera's own JPEG rendering, which most raw files carry as their preview, as a reference:
// frames of it the size of a render, their colour distance to a render, and the per-photo
// camera-JPEG match (a 3x3 matrix and a luminance curve that make a render resemble it).

import { api } from "../core/api";
import type { Info } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { srgbDecode, srgbEncode } from "../develop/renderer/colour";
import { renderForPrint } from "../export/renderForPrint";
import { realPath } from "../store/address";
import { cameraDefaults } from "./defaults";
import type { PixelBox, RgbImage } from "./faces";
import { WHITE_D65, xyzToLab } from "./lab";

export const FIT_EDGE = 360;

const DECODE = Float64Array.from({ length: 256 }, (_, i) => srgbDecode(i / 255));

/** Lab (D65, the 7.787 form) of an 8-bit sRGB pixel. */
export function labOf8(r: number, g: number, b: number): [number, number, number] {
  const R = DECODE[r];
  const G = DECODE[g];
  const B = DECODE[b];
  const xyz = [0.4124 * R + 0.3576 * G + 0.1805 * B, 0.2126 * R + 0.7152 * G + 0.0722 * B, 0.0193 * R + 0.1192 * G + 0.9505 * B];
  return xyzToLab(xyz, WHITE_D65, "legacy");
}

/**
 * Mean Lab distance of two images of one size: without boxes over every second pixel inside a
 * 4 % border, with boxes over every pixel inside them; pixels the camera clipped or left black
 * are skipped. Null when no pixel is left: no pixel is no measurement, never a perfect match.
 */
export function labDistance(ours: RgbImage, camera: RgbImage, boxes: readonly PixelBox[] = []): number | null {
  const { w, h } = ours;
  let sum = 0;
  let n = 0;
  const at = (x: number, y: number) => {
    const o = (y * w + x) * 3;
    const c = camera.rgb;
    const top = Math.max(c[o], c[o + 1], c[o + 2]);
    if (top > 250 || top < 8) return;
    const a = labOf8(ours.rgb[o], ours.rgb[o + 1], ours.rgb[o + 2]);
    const b = labOf8(c[o], c[o + 1], c[o + 2]);
    sum += Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    n++;
  };
  if (boxes.length) {
    for (const bx of boxes) for (let y = Math.max(0, bx.y0); y < Math.min(h, bx.y1); y++) for (let x = Math.max(0, bx.x0); x < Math.min(w, bx.x1); x++) at(x, y);
  } else {
    const border = Math.round(0.04 * Math.min(w, h));
    for (let y = border; y < h - border; y += 2) for (let x = border; x < w - border; x += 2) at(x, y);
  }
  return n ? sum / n : null;
}

/** The frame of the smallest distance (the first wins ties); null when none measures. */
export function closestFrame(ours: RgbImage, frames: readonly RgbImage[]): { frame: RgbImage; distance: number } | null {
  let best: { frame: RgbImage; distance: number } | null = null;
  for (const frame of frames) {
    const d = labDistance(ours, frame);
    if (d !== null && (!best || d < best.distance)) best = { frame, distance: d };
  }
  return best;
}

/** The embedded camera JPEG drawn to fill w x h; both quarter turns when its orientation differs from the render's. */
export async function cameraJpegFrames(path: string, w: number, h: number): Promise<RgbImage[]> {
  const bytes = await api.thumbBytes(realPath(path), 1600);
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart]));
  try {
    const turn = bitmap.width > bitmap.height !== w > h && bitmap.width !== bitmap.height && w !== h;
    const draw = (deg: number): RgbImage => {
      const canvas = new OffscreenCanvas(w, h);
      const g = canvas.getContext("2d");
      if (!g) throw new Error("no 2D canvas");
      g.imageSmoothingEnabled = true;
      g.imageSmoothingQuality = "high";
      g.translate(w / 2, h / 2);
      g.rotate((deg * Math.PI) / 180);
      const [dw, dh] = deg % 180 ? [h, w] : [w, h];
      g.drawImage(bitmap, -dw / 2, -dh / 2, dw, dh);
      const data = g.getImageData(0, 0, w, h).data;
      const rgb = new Uint8Array(w * h * 3);
      for (let i = 0, j = 0; i < w * h; i++, j += 4) rgb.set([data[j], data[j + 1], data[j + 2]], i * 3);
      return { w, h, rgb };
    };
    return turn ? [draw(90), draw(270)] : [draw(0)];
  } finally {
    bitmap.close();
  }
}

// ---- the per-photo fit ---------------------------------------------------------------------

export interface JpegMatch {
  /** 3x3 on linear Rec. 709, rows. */
  m: number[];
  /** 17 knots of a luminance curve on display values 0, 1/16 .. 1. */
  c: number[];
}

const LUM = [0.2126, 0.7152, 0.0722];
const lum = (v: readonly number[]) => LUM[0] * v[0] + LUM[1] * v[1] + LUM[2] * v[2];
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const round5 = (v: number) => Math.round(v * 1e5) / 1e5;

/** Linear colours of the 4 x 4 pixel blocks of an image (averaged on display values). */
function blocks(img: RgbImage): number[][] {
  const out: number[][] = [];
  for (let by = 0; by + 4 <= img.h; by += 4) {
    for (let bx = 0; bx + 4 <= img.w; bx += 4) {
      const s = [0, 0, 0];
      for (let y = by; y < by + 4; y++) for (let x = bx; x < bx + 4; x++) for (let c = 0; c < 3; c++) s[c] += img.rgb[(y * img.w + x) * 3 + c];
      out.push(s.map((v) => srgbDecode(v / 16 / 255)));
    }
  }
  return out;
}

/** The curve at x through 17 evenly spaced knots. */
export function knotCurve(c: readonly number[], x: number): number {
  const t = clamp01(x) * 16;
  const i = Math.min(15, Math.floor(t));
  return c[i] + (c[i + 1] - c[i]) * (t - i);
}

/** Monotone regression of the targets on E, as 17 non-decreasing knots in 0..1. */
export function monotoneKnots(E: readonly number[], t: readonly number[]): number[] {
  const bins = Array.from({ length: 64 }, () => ({ n: 0, e: 0, t: 0 }));
  E.forEach((e, i) => {
    const b = bins[Math.min(63, Math.max(0, Math.floor(e * 64)))];
    b.n++;
    b.e += e;
    b.t += t[i];
  });
  const pts: { x: number; y: number; n: number }[] = [];
  for (const b of bins) {
    if (!b.n) continue;
    pts.push({ x: b.e / b.n, y: b.t / b.n, n: b.n });
    while (pts.length > 1 && pts[pts.length - 1].y < pts[pts.length - 2].y) {
      const q = pts.pop()!;
      const p = pts.pop()!;
      pts.push({ x: (p.x + q.x) / 2, y: (p.y * p.n + q.y * q.n) / (p.n + q.n), n: p.n + q.n });
    }
  }
  const knots: number[] = [];
  for (let k = 0; k <= 16; k++) {
    const x = k / 16;
    let y: number;
    if (!pts.length) y = x;
    else if (x <= pts[0].x) y = pts[0].y + (x - pts[0].x);
    else if (x >= pts[pts.length - 1].x) y = pts[pts.length - 1].y + (x - pts[pts.length - 1].x);
    else {
      let j = 0;
      while (pts[j + 1].x < x) j++;
      const a = pts[j];
      const b = pts[j + 1];
      y = a.y + ((b.y - a.y) * (x - a.x)) / Math.max(1e-12, b.x - a.x);
    }
    y = clamp01(y);
    knots.push(k ? Math.max(knots[k - 1], y) : y);
  }
  return knots;
}

const det3 = (m: readonly number[]) => m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);

/** Solves A x = b (3 x 3) by Cramer's rule; a singular system gives zeros. */
export function cramer3(A: readonly number[], b: readonly number[]): number[] {
  const d = det3(A);
  if (!Number.isFinite(d) || Math.abs(d) < 1e-300) return [0, 0, 0];
  return [0, 1, 2].map((k) => det3(A.map((v, i) => (i % 3 === k ? b[Math.floor(i / 3)] : v))) / d);
}

/** The matrix and curve that make `render` resemble `camera` (images of one size). */
export function fitJpegMatch(render: RgbImage, camera: RgbImage, iterations = 6): JpegMatch {
  const R = blocks(render);
  const C = blocks(camera);
  const target = C.map((c) => Math.min(1, srgbEncode(lum(c))));
  const meanSq = R.reduce((s, r) => s + r[0] ** 2 + r[1] ** 2 + r[2] ** 2, 0) / Math.max(1, R.length * 3);
  const ridge = 0.2 * R.length * meanSq;
  let m = [1, 0, 0, 0, 1, 0, 0, 0, 1];
  let curve = Array.from({ length: 17 }, (_, k) => k / 16);
  for (let it = 0; it < iterations; it++) {
    const A = R.map((r) => Math.max(1e-6, lum([0, 1, 2].map((k) => m[k * 3] * r[0] + m[k * 3 + 1] * r[1] + m[k * 3 + 2] * r[2]))));
    const E = A.map((a) => clamp01(srgbEncode(a)));
    curve = monotoneKnots(E, target);
    const g = E.map((e, i) => Math.max(0.001, srgbDecode(knotCurve(curve, e)) / A[i]));
    const AtA = [0, 0, 0, 0, 0, 0, 0, 0, 0];
    R.forEach((r) => {
      for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) AtA[i * 3 + j] += r[i] * r[j];
    });
    const lhs = AtA.map((v, i) => v + (i % 4 === 0 ? ridge : 0));
    const next: number[] = [];
    for (let ch = 0; ch < 3; ch++) {
      const rhs = [0, 1, 2].map((k) => (k === ch ? ridge : 0));
      R.forEach((r, i) => {
        for (let k = 0; k < 3; k++) rhs[k] += (r[k] * C[i][ch]) / g[i];
      });
      next.push(...cramer3(lhs, rhs));
    }
    m = next;
  }
  return { m: m.map(round5), c: curve.map(round5) };
}

export interface FitDeps {
  render: (path: string, record: Adjust, edge: number) => Promise<RgbImage>;
  frames: (path: string, w: number, h: number) => Promise<RgbImage[]>;
}

const defaultFitDeps: FitDeps = {
  render: async (path, record, edge) => (await renderForPrint([path], edge, undefined, () => record))[0],
  frames: cameraJpegFrames,
};

/** The camera-JPEG match of one photo, or null without a camera JPEG close enough to fit to. */
export async function fitForPhoto(path: string, adjust: Adjust, info: Info, deps: FitDeps = defaultFitDeps): Promise<JpegMatch | null> {
  const record = cameraDefaults.withCameraDefaults(structuredClone(adjust), info);
  delete record.jpegMatch;
  const ours = await deps.render(path, record, FIT_EDGE);
  const frames = await deps.frames(path, ours.w, ours.h).catch(() => []);
  const best = closestFrame(ours, frames);
  if (!best || best.distance >= 25) return null;
  return fitJpegMatch(ours, best.frame);
}
