// The crop tab's arithmetic: aspect presets and custom ratios, the AI crop rectangle, the
// straightening of a drawn line, the keystone search from two drawn edges and the automatic
// horizon levelling.

import type { Adjust, Crop, Keystone } from "../develop/adjust";
import { applyMat3, aspectRatio, constrainCrop, invert3, keystoneM, keystoneSize, mul3, orientedSize, orientM, outputToKeystoned } from "../develop/geometry";

export const ASPECTS: readonly { v: string; label: string }[] = [
  { v: "free", label: "Unconstrained" },
  { v: "original", label: "Original" },
  { v: "1:1", label: "1:1 (정사각형)" },
  { v: "4:5", label: "4:5 (인스타 세로)" },
  { v: "5:4", label: "5:4" },
  { v: "2:3", label: "2:3" },
  { v: "3:2", label: "3:2" },
  { v: "3:4", label: "3:4" },
  { v: "4:3", label: "4:3" },
  { v: "5:7", label: "5:7 (5×7 인화)" },
  { v: "16:9", label: "16:9" },
  { v: "9:16", label: "9:16 (스토리·릴스)" },
  { v: "1.91:1", label: "1.91:1 (인스타 가로)" },
  { v: "2:1", label: "2:1 (파노라마)" },
  { v: "65:24", label: "65:24 (XPan)" },
];
export const CUSTOM_ASPECT = "직접 입력…";
export const ASPECT_FORMAT = "가로:세로 형식으로 적어 주세요 (예: 7:5)";

/** The select's entries: the presets, the record's own custom ratio when it is none of them, then "직접 입력…". */
export function aspectEntries(current: string): { v: string; label: string }[] {
  const extra = ASPECTS.some((a) => a.v === current) ? [] : [{ v: current, label: current }];
  return [...ASPECTS, ...extra, { v: "custom", label: CUSTOM_ASPECT }];
}

const plain = (n: number) => String(Number(n.toFixed(6)));

/** A typed ratio as "a:b"; null for an empty answer; an error for anything else. */
export function parseAspect(text: string): { aspect: string } | { error: string } | null {
  const t = text.trim();
  if (!t) return null;
  const m = /^(\d+(?:\.\d+)?|\.\d+)\s*[:x×/]\s*(\d+(?:\.\d+)?|\.\d+)$/.exec(t);
  const a = m ? Number(m[1]) : 0;
  const b = m ? Number(m[2]) : 0;
  if (!(a > 0) || !(b > 0)) return { error: ASPECT_FORMAT };
  return { aspect: `${plain(a)}:${plain(b)}` };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const two = (v: number) => Math.round(v * 100) / 100;

type Geo = Pick<Adjust, "crop" | "rotate" | "flipH" | "keystone">;

/** Sizes of the photo's frames: oriented and keystoned, in pixels of the full source. */
export function frames(a: Geo, width: number, height: number): { ow: number; oh: number; kw: number; kh: number } {
  const o = orientedSize(width, height, a.rotate);
  const k = keystoneSize(a.keystone, o.w, o.h);
  return { ow: o.w, oh: o.h, kw: k.w, kh: k.h };
}

/** The ratio (width / height in pixels) a crop aspect asks for on this photo, or null. */
export function ratioOf(a: Geo, aspect: string, width: number, height: number): number | null {
  const f = frames(a, width, height);
  return aspectRatio(aspect, f.kw, f.kh, a.rotate);
}

/** A new aspect: the crop keeps its width when width / r fits its height, else its height. */
export function withAspect(a: Geo, aspect: string, width: number, height: number): Crop {
  const { kw, kh } = frames(a, width, height);
  const r = aspectRatio(aspect, kw, kh, a.rotate);
  const crop = { ...a.crop, aspect };
  if (r === null) return constrainCrop(crop, kw, kh);
  let w = crop.w * kw;
  let h = crop.h * kh;
  if (w / r <= h) h = w / r;
  else w = h * r;
  return constrainCrop({ ...crop, w: Math.min(1, w / kw), h: Math.min(1, h / kh) }, kw, kh);
}

/** A new straighten angle, the crop kept inside the frame. */
export function withAngle(a: Geo, angle: number, width: number, height: number): Crop {
  const { kw, kh } = frames(a, width, height);
  return constrainCrop({ ...a.crop, angle: two(clamp(angle, -45, 45)) }, kw, kh);
}

// ---- AI crop ------------------------------------------------------------------------------

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A box in fractions of the unturned source, as a box in pixels of the keystoned frame. */
export function boxToFrame(b: Box, a: Geo, width: number, height: number): Box {
  const o = orientedSize(width, height, a.rotate);
  const m = mul3(invert3(keystoneM(a.keystone, o.w, o.h)), orientM(width, height, a.rotate, a.flipH));
  const pts = [
    [b.x, b.y],
    [b.x + b.w, b.y],
    [b.x, b.y + b.h],
    [b.x + b.w, b.y + b.h],
  ].map(([x, y]) => applyMat3(m, x * width, y * height));
  const xs = pts.map((p) => p[0]);
  const ys = pts.map((p) => p[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

/**
 * The AI crop of a photo from the finders' boxes (fractions of the unturned preview): framed
 * on the boxes' union, with the largest face's eyes on the upper third. Null without a box.
 */
export function aiCrop(a: Geo, width: number, height: number, salient: readonly (Box & { conf?: number })[], faces: readonly Box[]): Crop | null {
  const { kw, kh } = frames(a, width, height);
  const boxes = [
    ...salient.filter((s) => (s.conf ?? 0) >= 0.2),
    ...faces.map((f) => ({ x: f.x - 0.15 * f.w, y: f.y - 0.45 * f.h, w: 1.3 * f.w, h: 1.45 * f.h })),
  ].map((b) => boxToFrame(b, a, width, height));
  if (!boxes.length) return null;
  let ux0 = Math.min(...boxes.map((b) => b.x));
  let uy0 = Math.min(...boxes.map((b) => b.y));
  let ux1 = Math.max(...boxes.map((b) => b.x + b.w));
  let uy1 = Math.max(...boxes.map((b) => b.y + b.h));
  const padX = 0.1 * (ux1 - ux0);
  const padY = 0.1 * (uy1 - uy0);
  ux0 -= padX;
  ux1 += padX;
  uy0 -= padY;
  uy1 += padY;
  const uw = ux1 - ux0;
  const uh = uy1 - uy0;
  const ratio = aspectRatio(a.crop.aspect, kw, kh, a.rotate) ?? kw / kh;
  let m = Math.max(uh, uw / ratio);
  if (m * m * ratio < 0.45 * kw * kh) m = Math.sqrt((0.45 * kw * kh) / ratio);
  let w = m * ratio;
  const fit = Math.min(1, kw / w, kh / m);
  w *= fit;
  m *= fit;
  let cx = (ux0 + ux1) / 2;
  let top = (uy0 + uy1) / 2 - m / 2;
  if (faces.length) {
    const big = faces.reduce((p, f) => (f.w * f.h > p.w * p.h ? f : p));
    const f = boxToFrame(big, a, width, height);
    cx = 0.6 * (f.x + f.w / 2) + 0.4 * cx;
    top = f.y + 0.4 * f.h - m / 3;
  }
  const left = clamp(cx - w / 2, 0, kw - w);
  top = clamp(top, 0, kh - m);
  return constrainCrop({ ...a.crop, cx: (left + w / 2) / kw, cy: (top + m / 2) / kh, w: w / kw, h: m / kh }, kw, kh);
}

// ---- lines drawn over the output ----------------------------------------------------------

export type Line = [[number, number], [number, number]];

/** Output fractions -> keystoned-frame pixels under the record's crop. */
export function outputToFrame(a: Geo, width: number, height: number): (x: number, y: number) => [number, number] {
  const { m, outW, outH } = outputToKeystoned(a, width, height);
  return (x, y) => applyMat3(m, x * outW, y * outH);
}

const angleOf = (l: Line) => (Math.atan2(l[1][1] - l[0][1], l[1][0] - l[0][0]) * 180) / Math.PI;
/** An angle folded into -90..90. */
const fold90 = (d: number) => ((((d + 90) % 180) + 180) % 180) - 90;
/** How far a direction is from level (horizontal or vertical, whichever is nearer). */
const offLevel = (d: number, vertical: boolean) => Math.abs(fold90(vertical ? d - 90 : d));

/**
 * The straighten angle that levels a line drawn in the keystoned frame: of the crop angle plus
 * and minus the correction, the one that leaves the line nearer level.
 */
export function levelAngle(line: Line, cropAngle: number): number {
  const phi = angleOf(line);
  const shown = phi - cropAngle;
  const vertical = Math.abs(fold90(shown)) > 45;
  const corr = offLevel(shown, vertical);
  const cands = [cropAngle + corr, cropAngle - corr].map((c) => two(clamp(c, -45, 45)));
  return cands.reduce((best, c) => (offLevel(phi - c, vertical) < offLevel(phi - best, vertical) ? c : best));
}

/** Which keystone axis two drawn lines ask for: vertical when at least half lie within 45° of vertical. */
export function keystoneAxis(lines: readonly Line[]): "v" | "h" {
  const vertical = lines.filter((l) => Math.abs(fold90(angleOf(l))) > 45).length;
  return vertical * 2 >= lines.length ? "v" : "h";
}

/**
 * The keystone value of `axis` that makes two lines (oriented-frame pixels) parallel: a search
 * over -100..100 in steps of 2, then 40 golden-section steps within ±2 of the best.
 */
export function keystoneFromLines(lines: readonly [Line, Line], axis: "v" | "h", ks: Keystone, ow: number, oh: number): number {
  const err = (d: number) => {
    const inv = invert3(keystoneM({ ...ks, [axis]: d, amount: 100 }, ow, oh));
    const [a, b] = lines.map((l) => l.map(([x, y]) => applyMat3(inv, x, y)) as Line);
    return Math.abs(fold90(angleOf(a) - angleOf(b)));
  };
  let best = -100;
  for (let d = -100; d <= 100; d += 2) if (err(d) < err(best)) best = d;
  let lo = Math.max(-100, best - 2);
  let hi = Math.min(100, best + 2);
  const g = (Math.sqrt(5) - 1) / 2;
  let c = hi - g * (hi - lo);
  let d = lo + g * (hi - lo);
  for (let i = 0; i < 40; i++) {
    if (err(c) < err(d)) hi = d;
    else lo = c;
    c = hi - g * (hi - lo);
    d = lo + g * (hi - lo);
  }
  return Math.round(((lo + hi) / 2) * 10) / 10;
}

/** A drawn line (output fractions) in oriented-frame pixels, through the crop and the keystone. */
export function outputToOriented(a: Geo, width: number, height: number): (x: number, y: number) => [number, number] {
  const toFrame = outputToFrame(a, width, height);
  const o = orientedSize(width, height, a.rotate);
  const k = keystoneM(a.keystone, o.w, o.h);
  return (x, y) => {
    const [fx, fy] = toFrame(x, y);
    return applyMat3(k, fx, fy);
  };
}

// ---- automatic levelling ------------------------------------------------------------------

export const NO_HORIZON = "수평선을 찾지 못했어요";

export interface LevelDeps {
  /** The horizon's tilt in degrees of the photo developed with `record`, or null when none is found. */
  measure(record: Adjust): Promise<number | null>;
  /** Applies and commits the chosen crop. */
  commit(crop: Crop): void;
}

/**
 * Measures the horizon, tries the crop angle plus and minus the tilt, measures each again and
 * commits the one with the smaller remaining tilt. Resolves to the chosen angle (the unchanged
 * one below 0.1°), or rejects with `NO_HORIZON`.
 */
export async function autoLevel(a: Adjust, width: number, height: number, deps: LevelDeps): Promise<number> {
  const first = await deps.measure(a);
  if (first === null || !Number.isFinite(first)) throw new Error(NO_HORIZON);
  if (Math.abs(first) < 0.1) return a.crop.angle;
  let best = { crop: a.crop, left: Math.abs(first) };
  for (const sign of [1, -1]) {
    const crop = withAngle(a, a.crop.angle + sign * first, width, height);
    const left = await deps.measure({ ...a, crop }).then(
      (v) => (v === null || !Number.isFinite(v) ? 0.01 : Math.abs(v)),
      () => 0.01,
    );
    if (left < best.left) best = { crop, left };
  }
  if (best.crop !== a.crop) deps.commit(best.crop);
  return best.crop.angle;
}
