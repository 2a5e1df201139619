// The browser's arithmetic: captions, shot lines, zoom, quick adjustments, merge limits, the
// edited-preview key, eye records and best frames, similar groups, and compare layouts.
// Pure functions; the screens call the core and draw.

import type { Info } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { nudgedWb, type TempTint } from "../colour/wb";

/** The name shortened in the middle so it fits a cell `size` pixels wide. */
export function captionName(name: string, size: number): string {
  const m = Math.max(10, Math.floor((size - 16) / 6.2));
  if (name.length <= m) return name;
  const k = Math.min(name.length, Math.max(6, Math.floor((m - 3) / 2)));
  return name.slice(0, m - 3 - k) + "..." + name.slice(name.length - k);
}

/** Shutter time as shown: "1.3s" from half a second up, else "1/" and the whole reciprocal. */
export function shutterText(seconds: number): string {
  if (!(seconds > 0)) return "";
  return seconds >= 0.5 ? `${seconds.toFixed(1)}s` : `1/${Math.round(1 / seconds)}`;
}

/** Whether the shutter was slow enough for the photo to have shaken: 1.05 × min(1/30, 1/(2f)). */
export function shakeTest(shutter: number, focal: number): boolean {
  if (!(shutter > 0)) return false;
  return shutter > 1.05 * Math.min(1 / 30, 1 / (2 * Math.max(focal || 0, 15)));
}

/** The exposure line under a thumbnail: shutter, "f/" aperture, "ISO" value. */
export function exposureLine(info: Pick<Info, "shutter" | "aperture" | "iso">): string {
  const parts: string[] = [];
  const sh = shutterText(info.shutter);
  if (sh) parts.push(sh);
  if (info.aperture > 0) parts.push(`f/${info.aperture.toFixed(1)}`);
  if (info.iso > 0) parts.push(`ISO${Math.round(info.iso)}`);
  return parts.join(" ");
}

/** Camera as the facets name it: the model alone when it begins with the make. */
export function cameraName(info: Pick<Info, "make" | "model">): string {
  const make = (info.make ?? "").trim();
  const model = (info.model ?? "").trim();
  return model.startsWith(make) ? model : `${make} ${model}`.trim();
}

/** The shot line of a caption: camera, look, focal length, aperture, shutter and ISO. */
export function shotLine(info: Info): string {
  const parts: string[] = [];
  const cam = cameraName(info);
  if (cam) parts.push(cam);
  if (info.look) parts.push(info.look);
  if (info.focalLen > 0) parts.push(`${Math.round(info.focalLen)}mm`);
  if (info.aperture > 0) parts.push(`f/${info.aperture.toFixed(1)}`);
  const sh = shutterText(info.shutter);
  if (sh) parts.push(sh);
  if (info.iso > 0) parts.push(`ISO ${Math.round(info.iso)}`);
  return parts.join(" · ");
}

export const THUMB_MIN = 80;
export const THUMB_MAX = 320;

export const clampThumb = (size: number): number => Math.min(THUMB_MAX, Math.max(THUMB_MIN, Math.round(size)));

/** The cell size after a zooming wheel step: size × e^(−Δy × k), k 0.01 (Ctrl) or 0.002 (⌘). */
export function wheelZoom(size: number, deltaY: number, k: number): number {
  return clampThumb(size * Math.exp(-deltaY * k));
}

/** Cell size: the grid's setting, a bottom strip at most 150, a side strip 112. */
export function cellSize(grid: boolean, pos: string, thumbSize: number): number {
  if (grid) return thumbSize;
  return pos === "bottom" ? Math.min(thumbSize, 150) : 112;
}

export type QuickKind = "exposure" | "contrast" | "wb" | "rotate";

/**
 * One photo's record after a quick adjustment, from its own current value; an as-shot white
 * balance moves from the photo's as-shot pair, and without one it is not moved (null).
 */
export function quickAdjust(adjust: Adjust, kind: QuickKind, step: number, asShot?: TempTint | null): Partial<Adjust> | null {
  switch (kind) {
    case "exposure": {
      const v = Math.round(Math.min(5, Math.max(-5, adjust.exposure + step)) * 100) / 100;
      return { exposure: v };
    }
    case "contrast":
      return { contrast: Math.min(100, Math.max(-100, adjust.contrast + step)) };
    case "wb": {
      // Never a guessed as-shot value: without one the step cannot be taken.
      if (adjust.wb.mode === "asShot" && !(asShot && Number.isFinite(asShot.temp) && Number.isFinite(asShot.tint))) return null;
      return { wb: nudgedWb(adjust.wb, asShot ?? adjust.wb, step, 0) };
    }
    case "rotate":
      return { rotate: (((adjust.rotate + (step < 0 ? 3 : 1)) % 4) + 4) % 4 };
  }
}

export type MergeKind = "hdr" | "pano" | "focus";
export const MERGE_LIMITS: Record<MergeKind, number> = { hdr: 9, pano: 12, focus: 15 };
export const MERGE_NAMES: Record<MergeKind, string> = { hdr: "HDR 병합", pano: "파노라마", focus: "포커스 스택" };

/**
 * The photos a merge is given, or null outside its limits: HDR in the order they were selected,
 * the panorama and the focus stack in grid order.
 */
export function mergeInput(kind: MergeKind, selected: readonly string[], gridOrder: readonly string[]): string[] | null {
  const n = selected.length;
  if (n < 2 || n > MERGE_LIMITS[kind]) return null;
  if (kind === "hdr") return [...selected];
  const chosen = new Set(selected);
  const inGrid = gridOrder.filter((p) => chosen.has(p));
  for (const p of selected) if (!inGrid.includes(p)) inGrid.push(p);
  return inGrid;
}

/** The largest per-frame correction of a focus stack's alignment, compared with 0.05. */
export function alignShift(align: readonly (readonly number[])[]): number {
  let most = 0;
  for (const [scale = 1, dx = 0, dy = 0] of align) most = Math.max(most, Math.abs(scale - 1) * 100, Math.hypot(dx, dy) / 10);
  return most;
}

const RASTER = /\.(jpe?g|png|tiff?|heic|heif|hif|avif)(#[A-Za-z0-9]+)?$/i;

/** The edited-preview key: FNV-1a (32 bits) over the record's JSON text, "r2" for raster photos. */
export function settingsKey(adjust: unknown, path?: string): string {
  const text = JSON.stringify(adjust) ?? "";
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  const key = h.toString(16).padStart(8, "0");
  return path && RASTER.test(path) ? key + "r2" : key;
}

export interface FaceInfo {
  w: number;
  quality?: number;
  leftEye?: number;
  rightEye?: number;
}

export interface EyeRecord {
  faces: number;
  quality: number;
  closed: boolean;
  blink: boolean;
}

const eye = (v: number | undefined): number => (v === undefined || !Number.isFinite(v) || v < 0 ? 1 : v);

/** The eye record of one photo from its face information; null when no face is large enough. */
export function eyeRecord(faces: readonly FaceInfo[]): EyeRecord | null {
  const kept = faces.filter((f) => f.w >= 0.04);
  if (!kept.length) return null;
  let quality = Infinity;
  let closed = false;
  let blink = false;
  for (const f of kept) {
    quality = Math.min(quality, Math.max(0, f.quality ?? 0));
    const l = eye(f.leftEye);
    const r = eye(f.rightEye);
    if (l < 0.13 && r < 0.13) closed = true;
    if (Math.min(l, r) < 0.17) blink = true;
  }
  return { faces: kept.length, quality, closed, blink };
}

/** −2 without a record, −1 with closed eyes, quality − 0.5 for a blink, else quality. */
export function eyeScore(rec: EyeRecord | null | undefined): number {
  if (!rec) return -2;
  if (rec.closed) return -1;
  return rec.blink ? rec.quality - 0.5 : rec.quality;
}

/** The eye badge's text, class and title. */
export function eyeBadge(rec: EyeRecord): { text: string; cls: string; title: string } {
  const pct = `${Math.round(rec.quality * 100)}%`;
  const text = rec.closed ? "눈 감음" : rec.blink ? `반눈 ${pct}` : pct;
  const cls = "cull-badge" + (rec.closed ? " bad" : rec.blink ? " mid" : "");
  let title = `얼굴 ${rec.faces}명 · 얼굴 품질 ${pct}`;
  if (rec.closed) title += " · 눈 감음";
  else if (rec.blink) title += " · 눈 반쯤 감음";
  return { text, cls, title };
}

/** The winner of each group: the highest eye score, the earlier member on a tie. */
export function bestFrames(groups: readonly (readonly string[])[], score: (path: string) => number): string[] {
  const out: string[] = [];
  for (const g of groups) {
    let best: string | null = null;
    let bestScore = -Infinity;
    for (const p of g) {
      const s = score(p);
      if (s > bestScore) {
        best = p;
        bestScore = s;
      }
    }
    if (best !== null) out.push(best);
  }
  return out;
}

/** How many earlier photos each photo is compared with in similar mode. */
export const SIMILAR_WINDOW = 8;

const distance = (a: readonly number[] | undefined, b: readonly number[] | undefined): number => {
  if (!a || !b || !a.length || a.length !== b.length) return Infinity;
  let s = 0;
  for (let i = 0; i < a.length; i++) s += (a[i] - b[i]) ** 2;
  return Math.sqrt(s);
};

const localeOrder = (a: string, b: string): number => a.localeCompare(b);

/**
 * Stacks of similar photos: `ordered` in time order, each compared with the up to 8 before it;
 * a distance below `threshold` joins two photos. Map from top (first in locale order) to members.
 */
export function similarGroups(ordered: readonly string[], vectors: (path: string) => readonly number[] | undefined, threshold: number): Map<string, string[]> {
  const parent = ordered.map((_, i) => i);
  const find = (i: number): number => {
    while (parent[i] !== i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (let i = 0; i < ordered.length; i++) {
    const vi = vectors(ordered[i]);
    for (let j = Math.max(0, i - SIMILAR_WINDOW); j < i; j++) {
      if (distance(vi, vectors(ordered[j])) < threshold) {
        const a = find(i);
        const b = find(j);
        if (a !== b) parent[a] = b;
      }
    }
  }
  const groups = new Map<number, string[]>();
  ordered.forEach((p, i) => {
    const r = find(i);
    const g = groups.get(r);
    if (g) g.push(p);
    else groups.set(r, [p]);
  });
  const out = new Map<string, string[]>();
  for (const members of groups.values()) {
    if (members.length < 2) continue;
    out.set([...members].sort(localeOrder)[0], members);
  }
  return out;
}

/** Columns of the compare and multi-photo grid for n cells. */
export function compareColumns(n: number): number {
  if (n <= 1) return 1;
  if (n === 2) return 2;
  if (n === 3) return 3;
  if (n === 4) return 2;
  if (n === 5 || n === 6 || n === 9) return 3;
  return 4;
}

export const COMPARE_LIVE = 4;
export const MULTI_CELLS = 12;

/**
 * The cells of the multi-photo view: every photo up to 12; beyond that the first 10, the current
 * photo when it lies beyond them (else the eleventh), and a "+" cell with the rest counted.
 */
export function multiCells(photos: readonly string[], current: string | null): { shown: string[]; more: number } {
  if (photos.length <= MULTI_CELLS) return { shown: [...photos], more: 0 };
  const shown = photos.slice(0, 10);
  const at = current ? photos.indexOf(current) : -1;
  shown.push(at >= 10 ? photos[at] : photos[10]);
  return { shown, more: photos.length - shown.length };
}

/** The compare view's photos: the reference first, then grid order, at most 4; and the surplus. */
export function compareCells(photos: readonly string[], ref: string | null): { shown: string[]; over: number } {
  const list = ref && photos.includes(ref) ? [ref, ...photos.filter((p) => p !== ref)] : [...photos];
  return { shown: list.slice(0, COMPARE_LIVE), over: Math.max(0, list.length - COMPARE_LIVE) };
}

/** The square around the largest face: side min(max(w·W, h·H) × 1.9, W, H), kept inside the picture. */
export function faceSquare(faces: readonly { x: number; y: number; w: number; h: number }[], W: number, H: number): { x: number; y: number; side: number } | null {
  if (!faces.length) return null;
  const f = faces.reduce((a, b) => (b.w * b.h > a.w * a.h ? b : a));
  const side = Math.min(Math.max(f.w * W, f.h * H) * 1.9, W, H);
  const cx = (f.x + f.w / 2) * W;
  const cy = (f.y + f.h / 2) * H;
  const x = Math.min(W - side, Math.max(0, cx - side / 2));
  const y = Math.min(H - side, Math.max(0, cy - side / 2));
  return { x, y, side };
}
