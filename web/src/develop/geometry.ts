// Crop, orientation and keystone maths: the one place the viewer, the crop tool, the renderer
// and the export path take it from.
//
// Frames, from the file to the output:
//   source    the decoded pixels, W x H;
//   oriented  turned by `rotate` quarter turns clockwise, then mirrored when `flipH`
//             (the mirror follows the turn so Flip always mirrors what the user sees);
//   keystoned the oriented image with its perspective corrected (and stretched by the
//             keystone aspect); crop fractions are fractions of this frame;
//   output    the crop rectangle, turned by `crop.angle` degrees about its centre.
// Points are continuous pixel coordinates with (0, 0) at the top-left corner, y down.

import type { Adjust, Crop, Keystone } from "./adjust";

import { invertMat3, mulMat3 } from "./mat3";

/** A 3 x 3 projective map, row-major. */
export type Mat3 = [number, number, number, number, number, number, number, number, number];

export const IDENTITY: Mat3 = [1, 0, 0, 0, 1, 0, 0, 0, 1];

export function mul3(a: Mat3, b: Mat3): Mat3 {
  return mulMat3(a, b) as Mat3;
}

export function invert3(m: Mat3): Mat3 {
  return invertMat3(m, "geometry map") as Mat3;
}

export function applyMat3(m: Mat3, x: number, y: number): [number, number] {
  const w = m[6] * x + m[7] * y + m[8];
  return [(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w];
}

const quarter = (rotate: number): number => ((Math.round(rotate) % 4) + 4) % 4;

export function orientedSize(width: number, height: number, rotate: number): { w: number; h: number } {
  return quarter(rotate) % 2 ? { w: height, h: width } : { w: width, h: height };
}

/** Source pixel -> oriented pixel. */
export function orientM(width: number, height: number, rotate: number, flipH: boolean): Mat3 {
  let m: Mat3;
  switch (quarter(rotate)) {
    case 1:
      m = [0, -1, height, 1, 0, 0, 0, 0, 1];
      break;
    case 2:
      m = [-1, 0, width, 0, -1, height, 0, 0, 1];
      break;
    case 3:
      m = [0, 1, 0, -1, 0, width, 0, 0, 1];
      break;
    default:
      m = [...IDENTITY];
  }
  if (flipH) m = mul3([-1, 0, orientedSize(width, height, rotate).w, 0, 1, 0, 0, 0, 1], m);
  return m;
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, d: number): number => (typeof v === "number" && Number.isFinite(v) ? v : d);

/** Strongest perspective change at slider 100: the far edge shrinks to 1 / 1.4 of the near one. */
const KEYSTONE_STRENGTH = 0.4;
/** Strongest stretch at aspect +-100. */
const KEYSTONE_STRETCH = 0.5;

function keystoneParts(ks: Partial<Keystone> | null | undefined) {
  const amt = clamp(num(ks?.amount, 100), 0, 100) / 100;
  const a = KEYSTONE_STRENGTH * (clamp(num(ks?.v, 0), -100, 100) / 100) * amt;
  const b = KEYSTONE_STRENGTH * (clamp(num(ks?.h, 0), -100, 100) / 100) * amt;
  const s = (clamp(num(ks?.aspect, 0), -100, 100) / 100) * amt;
  const f = 1 + KEYSTONE_STRETCH * Math.abs(s);
  return { a, b, sx: s < 0 ? f : 1, sy: s > 0 ? f : 1 };
}

/** Size of the keystoned frame of an oriented image of width x height. */
export function keystoneSize(ks: Partial<Keystone> | null | undefined, width: number, height: number) {
  const { sx, sy } = keystoneParts(ks);
  return { w: width * sx, h: height * sy };
}

/**
 * The perspective map in centred coordinates (-1..1 on both axes), keystoned -> oriented.
 * Vertical v > 0 samples a narrower band at the top, which widens converging verticals.
 */
function keystoneNorm(a: number, b: number): Mat3 {
  return [1, 0, -b, 0, 1, -a, -b, -a, 1];
}

/**
 * Largest zoom (<= 1) that keeps the corrected frame free of empty edges. A corner z (sx, sy)
 * lands at ((z sx - b) / d, (z sy - a) / d) with d = 1 - z (b sx + a sy); keeping both inside
 * -1..1 is a set of linear bounds on z, so the answer is exact.
 */
function keystoneZoom(a: number, b: number): number {
  let z = 1;
  const bound = (c: number, r: number) => {
    if (c > 0) z = Math.min(z, r / c);
  };
  for (const sx of [-1, 1]) {
    for (const sy of [-1, 1]) {
      const k = b * sx + a * sy;
      bound(sx + k, 1 + b);
      bound(k - sx, 1 - b);
      bound(sy + k, 1 + a);
      bound(k - sy, 1 - a);
    }
  }
  return z;
}

/**
 * The keystone homography: keystoned-frame pixel -> oriented pixel, for an oriented image of
 * width x height. Identity without keystone.
 */
export function keystoneM(ks: Partial<Keystone> | null | undefined, width: number, height: number): Mat3 {
  const { a, b, sx, sy } = keystoneParts(ks);
  if (a === 0 && b === 0 && sx === 1 && sy === 1) return [...IDENTITY];
  const kw = width * sx;
  const kh = height * sy;
  const hn = keystoneNorm(a, b);
  const z = keystoneZoom(a, b);
  const toNorm: Mat3 = [(2 * z) / kw, 0, -z, 0, (2 * z) / kh, -z, 0, 0, 1];
  const toPix: Mat3 = [width / 2, 0, width / 2, 0, height / 2, height / 2, 0, 0, 1];
  return mul3(toPix, mul3(hn, toNorm));
}

/**
 * Ratio width / height of an aspect setting: null for "free" or a malformed value; the image's
 * own ratio for "original"; w / h for "w:h", inverted when the photo is turned a quarter.
 */
export function aspectRatio(aspect: string | null | undefined, width: number, height: number, rotate: number): number | null {
  if (!aspect || aspect === "free") return null;
  if (aspect === "original") return height > 0 ? width / height : null;
  const m = /^\s*(\d+(?:\.\d+)?|\.\d+)\s*:\s*(\d+(?:\.\d+)?|\.\d+)\s*$/.exec(aspect);
  if (!m) return null;
  const w = Number(m[1]);
  const h = Number(m[2]);
  if (!(w > 0) || !(h > 0)) return null;
  return quarter(rotate) % 2 ? h / w : w / h;
}

/** Factor (<= 1) that makes a w x h rectangle turned by `angle` degrees fit a W x H frame. */
export function fitRotated(w: number, h: number, angle: number, frameW: number, frameH: number): number {
  const t = (num(angle, 0) * Math.PI) / 180;
  const c = Math.abs(Math.cos(t));
  const s = Math.abs(Math.sin(t));
  const bw = c * w + s * h;
  const bh = s * w + c * h;
  if (!(bw > 0) || !(bh > 0)) return 1;
  return Math.min(1, frameW / bw, frameH / bh);
}

/** Keeps the turned crop inside the frame: shrinks it when it is too large, then moves it in. */
export function constrainCrop(crop: Crop, width: number, height: number): Crop {
  const t = (num(crop.angle, 0) * Math.PI) / 180;
  const c = Math.abs(Math.cos(t));
  const s = Math.abs(Math.sin(t));
  let wpx = clamp(num(crop.w, 1), 0, 1) * width;
  let hpx = clamp(num(crop.h, 1), 0, 1) * height;
  const f = fitRotated(wpx, hpx, crop.angle, width, height);
  wpx *= f;
  hpx *= f;
  const ex = (c * wpx + s * hpx) / 2;
  const ey = (s * wpx + c * hpx) / 2;
  const cx = clamp(num(crop.cx, 0.5) * width, ex, width - ex);
  const cy = clamp(num(crop.cy, 0.5) * height, ey, height - ey);
  return { ...crop, cx: cx / width, cy: cy / height, w: wpx / width, h: hpx / height };
}

type GeometryRecord = Pick<Adjust, "crop" | "rotate" | "flipH" | "keystone">;

const FULL_CROP: Crop = { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0, aspect: "free" };

function sizes(adj: GeometryRecord, width: number, height: number, ignoreCrop: boolean) {
  const o = orientedSize(width, height, adj.rotate);
  const k = keystoneSize(adj.keystone, o.w, o.h);
  const crop = ignoreCrop ? FULL_CROP : { ...FULL_CROP, ...adj.crop };
  const cw = clamp(num(crop.w, 1), 0, 1) * k.w;
  const ch = clamp(num(crop.h, 1), 0, 1) * k.h;
  return { o, k, crop, cw, ch, outW: Math.max(1, Math.round(cw)), outH: Math.max(1, Math.round(ch)) };
}

/** Output size after crop, rotation and keystone (the crop left out when `ignoreCrop`). */
export function geometry(adj: GeometryRecord, width: number, height: number, ignoreCrop = false): { outW: number; outH: number } {
  const { outW, outH } = sizes(adj, width, height, ignoreCrop);
  return { outW, outH };
}

export interface OutputGeometry {
  /** Output pixel -> source pixel, row-major, m[8] = 1. */
  m: Mat3;
  outW: number;
  outH: number;
}

/** Output pixel -> keystoned-frame pixel (the crop's scale, turn and place), with the output size. */
export function outputToKeystoned(adj: GeometryRecord, width: number, height: number, ignoreCrop = false): OutputGeometry {
  const { k, crop, cw, ch, outW, outH } = sizes(adj, width, height, ignoreCrop);
  const t = (num(crop.angle, 0) * Math.PI) / 180;
  const cos = Math.cos(t);
  const sin = Math.sin(t);
  const sx = cw / outW;
  const sy = ch / outH;
  const px = num(crop.cx, 0.5) * k.w;
  const py = num(crop.cy, 0.5) * k.h;
  // output -> keystoned frame: scale to the crop's size, centre, turn, move to the crop centre.
  const cropM: Mat3 = [
    cos * sx,
    -sin * sy,
    px - cos * (cw / 2) + sin * (ch / 2),
    sin * sx,
    cos * sy,
    py - sin * (cw / 2) - cos * (ch / 2),
    0,
    0,
    1,
  ];
  return { m: cropM, outW, outH };
}

/** The whole map from an output pixel back to the source pixel it shows. */
export function outputGeometry(adj: GeometryRecord, width: number, height: number, ignoreCrop = false): OutputGeometry {
  const o = orientedSize(width, height, adj.rotate);
  const { m: cropM, outW, outH } = outputToKeystoned(adj, width, height, ignoreCrop);
  const toSource = invert3(orientM(width, height, adj.rotate, adj.flipH));
  const m = mul3(toSource, mul3(keystoneM(adj.keystone, o.w, o.h), cropM));
  const w = m[8];
  return { m: m.map((v) => v / w) as Mat3, outW, outH };
}
