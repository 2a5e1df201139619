// The blemish finder: small dark or reddish dots on facial skin, found in CIE Lab against a
// wide blur of the face, each returned as a heal-spot candidate.

import { landmarkFaces } from "./landmarks";

export interface Blemish {
  /** Centre and radius as fractions of the picture (radius of its width). */
  x: number;
  y: number;
  r: number;
  strength: number;
}

type Pt = { x: number; y: number };

export const MAX_BLEMISHES = 80;
/** Faces narrower than this (pixels) are too small to heal. */
export const MIN_FACE_PX = 80;

const srgbDecode = (v: number): number => {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const LIN = Float32Array.from({ length: 256 }, (_, i) => srgbDecode(i));
const f = (t: number) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);

/** L, a and b planes of an 8-bit sRGB picture (D65). */
export function toLab(px: Uint8Array, w: number, h: number): { L: Float32Array; A: Float32Array; B: Float32Array } {
  const n = w * h;
  const L = new Float32Array(n);
  const A = new Float32Array(n);
  const B = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const r = LIN[px[i * 3]];
    const g = LIN[px[i * 3 + 1]];
    const b = LIN[px[i * 3 + 2]];
    const x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
    const fx = f(x);
    const fy = f(y);
    const fz = f(z);
    L[i] = 116 * fy - 16;
    A[i] = 500 * (fx - fy);
    B[i] = 200 * (fy - fz);
  }
  return { L, A, B };
}

/** Separable box blur with the edge values repeated. */
export function boxBlur(src: Float32Array, w: number, h: number, radius: number): Float32Array {
  const r = Math.max(0, Math.round(radius));
  if (r === 0) return src.slice();
  const tmp = new Float32Array(w * h);
  const out = new Float32Array(w * h);
  const k = 2 * r + 1;
  for (let y = 0; y < h; y++) {
    const row = y * w;
    let sum = 0;
    for (let i = -r; i <= r; i++) sum += src[row + Math.min(w - 1, Math.max(0, i))];
    for (let x = 0; x < w; x++) {
      tmp[row + x] = sum / k;
      sum += src[row + Math.min(w - 1, x + r + 1)] - src[row + Math.max(0, x - r)];
    }
  }
  for (let x = 0; x < w; x++) {
    let sum = 0;
    for (let i = -r; i <= r; i++) sum += tmp[Math.min(h - 1, Math.max(0, i)) * w + x];
    for (let y = 0; y < h; y++) {
      out[y * w + x] = sum / k;
      sum += tmp[Math.min(h - 1, y + r + 1) * w + x] - tmp[Math.max(0, y - r) * w + x];
    }
  }
  return out;
}

function insidePolygon(poly: Pt[], x: number, y: number): boolean {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i];
    const b = poly[j];
    if (a.y > y !== b.y > y && x < ((b.x - a.x) * (y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The bounding box of points (pixels) grown by `grow` of its size plus `pad` on every side. */
function grownBox(pts: Pt[], grow: number, pad: number): Box | null {
  if (!pts.length) return null;
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  const x0 = Math.min(...xs);
  const x1 = Math.max(...xs);
  const y0 = Math.min(...ys);
  const y1 = Math.max(...ys);
  const gx = (x1 - x0) * grow + pad;
  const gy = (y1 - y0) * grow + pad;
  return { x0: x0 - gx, y0: y0 - gy, x1: x1 + gx, y1: y1 + gy };
}

const median = (v: number[]): number => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

/** The skin pixels of one face, or null when too little skin is seen. */
function skinMask(face: Record<string, Pt[]>, w: number, h: number, lab: ReturnType<typeof toLab>): Uint8Array | null {
  const toPx = (pts: Pt[] | undefined) => (pts ?? []).map((p) => ({ x: p.x * w, y: p.y * h }));
  const contour = toPx(face.faceContour);
  if (contour.length < 5) return null;
  const ys = contour.map((p) => p.y);
  const top = Math.min(...ys);
  const height = Math.max(...ys) - top;
  const brow = top - 0.12 * height;
  const first = contour[0];
  const last = contour[contour.length - 1];
  const poly = [...contour, { x: last.x, y: brow }, { x: first.x, y: brow }];
  const pad = 0.004 * w;
  const nose = toPx(face.nose);
  const noseBox = grownBox(nose, 0.25, pad);
  if (noseBox) noseBox.y0 = noseBox.y1 - 0.45 * (noseBox.y1 - noseBox.y0);
  const boxes = [
    grownBox(toPx(face.leftEye), 0.7, pad),
    grownBox(toPx(face.rightEye), 0.7, pad),
    grownBox(toPx(face.leftEyebrow), 0.45, pad),
    grownBox(toPx(face.rightEyebrow), 0.45, pad),
    grownBox(toPx(face.outerLips), 0.3, pad),
    noseBox,
  ].filter((b): b is Box => b !== null);
  const xs = poly.map((p) => p.x);
  const bx0 = Math.max(0, Math.floor(Math.min(...xs)));
  const bx1 = Math.min(w - 1, Math.ceil(Math.max(...xs)));
  const by0 = Math.max(0, Math.floor(brow));
  const by1 = Math.min(h - 1, Math.ceil(Math.max(...ys)));
  const inFace = new Uint8Array(w * h);
  for (let y = by0; y <= by1; y++) {
    for (let x = bx0; x <= bx1; x++) {
      const cx = x + 0.5;
      const cy = y + 0.5;
      if (!insidePolygon(poly, cx, cy)) continue;
      if (boxes.some((b) => cx >= b.x0 && cx <= b.x1 && cy >= b.y0 && cy <= b.y1)) continue;
      inFace[y * w + x] = 1;
    }
  }
  const Ls: number[] = [];
  const As: number[] = [];
  const Bs: number[] = [];
  for (let y = by0; y <= by1; y += 3) {
    for (let x = bx0; x <= bx1; x += 3) {
      const i = y * w + x;
      if (!inFace[i]) continue;
      Ls.push(lab.L[i]);
      As.push(lab.A[i]);
      Bs.push(lab.B[i]);
    }
  }
  if (Ls.length < 20) return null;
  const mL = median(Ls);
  const mA = median(As);
  const mB = median(Bs);
  for (let i = 0; i < inFace.length; i++) {
    if (!inFace[i]) continue;
    const ok = Math.hypot(lab.A[i] - mA, lab.B[i] - mB) <= 22 && Math.abs(lab.L[i] - mL) <= 32;
    if (!ok) inFace[i] = 0;
  }
  return inFace;
}

/**
 * Candidate heal spots on the facial skin of an 8-bit sRGB picture, strongest first and at
 * most 80. `faces` is a landmark reply (points in picture fractions); `sensitivity` 1 is the
 * normal threshold, 2 halves it.
 */
export function findBlemishes(px: Uint8Array, width: number, height: number, faces: unknown, sensitivity = 1): Blemish[] {
  const lab = toLab(px, width, height);
  const found: Blemish[] = [];
  const sens = Math.max(0.01, sensitivity);
  for (const face of landmarkFaces(faces)) {
    const contour = face.faceContour ?? [];
    if (!contour.length) continue;
    const d = (Math.max(...contour.map((p) => p.x)) - Math.min(...contour.map((p) => p.x))) * width;
    if (d < MIN_FACE_PX) continue;
    const skin = skinMask(face, width, height, lab);
    if (!skin) continue;
    const smallL = boxBlur(lab.L, width, height, Math.max(1, 0.003 * d));
    const largeL = boxBlur(lab.L, width, height, Math.max(3, 0.025 * d));
    const smallA = boxBlur(lab.A, width, height, Math.max(1, 0.003 * d));
    const largeA = boxBlur(lab.A, width, height, Math.max(3, 0.025 * d));
    const cand = new Uint8Array(width * height);
    for (let i = 0; i < cand.length; i++) {
      if (!skin[i]) continue;
      if (largeL[i] - smallL[i] > 3.2 / sens || smallA[i] - largeA[i] > 3.5 / sens) cand[i] = 1;
    }
    found.push(...components(cand, width, height, d, smallL, largeL, smallA, largeA));
  }
  found.sort((a, b) => b.strength - a.strength);
  return found.slice(0, MAX_BLEMISHES);
}

/** 4-connected groups of candidates that are round and of a dot's size, as spots. */
function components(
  cand: Uint8Array,
  w: number,
  h: number,
  d: number,
  smallL: Float32Array,
  largeL: Float32Array,
  smallA: Float32Array,
  largeA: Float32Array,
): Blemish[] {
  const out: Blemish[] = [];
  // An explicit queue: a large blob must not grow a call stack.
  const queue = new Int32Array(w * h);
  for (let start = 0; start < cand.length; start++) {
    if (cand[start] !== 1) continue;
    cand[start] = 2;
    let head = 0;
    let tail = 0;
    queue[tail++] = start;
    let area = 0;
    let sx = 0;
    let sy = 0;
    let sum = 0;
    let x0 = w;
    let y0 = h;
    let x1 = 0;
    let y1 = 0;
    while (head < tail) {
      const i = queue[head++];
      const x = i % w;
      const y = (i - x) / w;
      area++;
      sx += x;
      sy += y;
      sum += Math.max(largeL[i] - smallL[i], 0.8 * (smallA[i] - largeA[i]));
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
      const next = [x > 0 ? i - 1 : -1, x < w - 1 ? i + 1 : -1, y > 0 ? i - w : -1, y < h - 1 ? i + w : -1];
      for (const j of next) {
        if (j >= 0 && cand[j] === 1) {
          cand[j] = 2;
          queue[tail++] = j;
        }
      }
    }
    const bw = x1 - x0 + 1;
    const bh = y1 - y0 + 1;
    const R = Math.sqrt(area / Math.PI);
    if (R < 0.0025 * d || R > 0.03 * d) continue;
    if (Math.max(bw, bh) / Math.min(bw, bh) > 2.6) continue;
    if (area < 0.45 * bw * bh * 0.785) continue;
    out.push({ x: (sx / area + 0.5) / w, y: (sy / area + 0.5) / h, r: (1.9 * R + 1.5) / w, strength: sum / area });
  }
  return out;
}
