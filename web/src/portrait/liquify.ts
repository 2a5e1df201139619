// Free-brush liquify strokes as records hold them: their hash (the key their fields are cached
// under, and how a gallery client's strokes are recognised later) and their conversion from a
// developed output image's coordinates back to the photo's source coordinates.
//
// A stroke is {tool, size, strength, density?, pts: [[x, y, pressure?], ...]}: points in
// fractions of the picture, size a fraction of its long side.

import type { JsonValue } from "../core/types";

/** Brush tools in index order; the index is what the hash takes. */
export const LIQUIFY_TOOLS = ["push", "bloat", "pucker", "restore"] as const;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback: number): number => (typeof v === "number" ? v : fallback);

const FNV_BASIS = 0x811c9dc5;
const FNV_PRIME = 0x01000193;

const f64 = new Float64Array(1);
const halves = new Uint32Array(f64.buffer);
// The two halves in a fixed order (low word, then high word) whatever the machine's byte order.
const LOW = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1 ? 0 : 1;

function mix(h: number, v: number): number {
  f64[0] = v;
  h = Math.imul(h ^ halves[LOW], FNV_PRIME) >>> 0;
  return Math.imul(h ^ halves[1 - LOW], FNV_PRIME) >>> 0;
}

/** The points of a stroke as [x, y, pressure] (pressure 1 when absent); unreadable points are skipped. */
export function strokePoints(stroke: unknown): [number, number, number][] {
  const pts = isObj(stroke) && Array.isArray(stroke.pts) ? stroke.pts : [];
  const out: [number, number, number][] = [];
  for (const p of pts) {
    if (!Array.isArray(p) || typeof p[0] !== "number" || typeof p[1] !== "number") continue;
    out.push([p[0], p[1], num(p[2], 1)]);
  }
  return out;
}

function strokeHash(stroke: unknown): number {
  const s = isObj(stroke) ? stroke : {};
  let h = FNV_BASIS;
  h = mix(h, LIQUIFY_TOOLS.indexOf(s.tool as (typeof LIQUIFY_TOOLS)[number]));
  h = mix(h, num(s.size, 0));
  h = mix(h, num(s.strength, 0));
  h = mix(h, num(s.density, 0.5));
  for (const [x, y, p] of strokePoints(stroke)) {
    h = mix(h, x);
    h = mix(h, y);
    h = mix(h, p);
  }
  return h;
}

/** The stroke count, ".", and a 32-bit hash of every stroke in order, in base 36. */
export function strokesHash(strokes: readonly unknown[] | null | undefined): string {
  const list = strokes ?? [];
  let h = 0;
  for (const s of list) h = (Math.imul(h, 31) + strokeHash(s)) >>> 0;
  return `${list.length}.${h.toString(36)}`;
}

function project(m: readonly number[], x: number, y: number): [number, number] {
  const w = m[6] * x + m[7] * y + m[8];
  return [(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w];
}

/** sqrt(sx * sy) of the projective map at a point: the lengths of its derivatives along x and y. */
function localScale(m: readonly number[], x: number, y: number): number {
  const a = m[0] * x + m[1] * y + m[2];
  const b = m[3] * x + m[4] * y + m[5];
  const w = m[6] * x + m[7] * y + m[8];
  const w2 = w * w;
  const sx = Math.hypot((m[0] * w - a * m[6]) / w2, (m[3] * w - b * m[6]) / w2);
  const sy = Math.hypot((m[1] * w - a * m[7]) / w2, (m[4] * w - b * m[7]) / w2);
  return Math.sqrt(sx * sy);
}

/**
 * Strokes drawn on a developed output image (normalised to `outW` x `outH`) in the source's
 * normalised coordinates (`W` x `H`). `geometry` maps output pixels to source pixels (row-major
 * 3 x 3, applied projectively). A stroke's size scales by the local scale of the map at its
 * first point (the lengths of the map's derivatives along x and y) and by the ratio of the
 * long sides. Other members of a stroke are kept.
 */
export function liquifyToSource(strokes: readonly unknown[], geometry: readonly number[], outW: number, outH: number, W: number, H: number): JsonValue[] {
  const long = Math.max(outW, outH) / Math.max(W, H);
  return strokes.filter(isObj).map((stroke) => {
    const pts = Array.isArray(stroke.pts) ? stroke.pts : [];
    const mapped = pts.map((p) => {
      if (!Array.isArray(p) || typeof p[0] !== "number" || typeof p[1] !== "number") return p;
      const [sx, sy] = project(geometry, p[0] * outW, p[1] * outH);
      return [sx / W, sy / H, ...p.slice(2)];
    });
    const first = strokePoints(stroke)[0];
    const scale = first ? localScale(geometry, first[0] * outW, first[1] * outH) : 1;
    const out: Record<string, unknown> = { ...stroke, pts: mapped };
    if (typeof stroke.size === "number") out.size = stroke.size * scale * long;
    return out as JsonValue;
  });
}
