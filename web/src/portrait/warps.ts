// The liquify arithmetic, free of the page so the liquify worker runs it too: free-brush
// strokes as records hold them (their hash, the key their fields are cached under and how a
// gallery client's strokes are recognised later; their conversion from a developed output
// image's coordinates back to the source's), the slider warps, and displacement fields.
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

// ---- slider warps
//
// Each face or body slider is a list of warp primitives placed on the face mesh or the body's
// joints; its displacement is linear in the slider's value, so the field of one unit (value 100)
// is computed once per detection and a drag only scales and sums. Displacements are backward:
// the picture at p shows the source at p + D(p), in the frame's fractions.

export type Vec = [number, number];

export interface Warp {
  /** Centre and radius in long-side units (the frame's long side is 1). */
  c: Vec;
  r: number;
  /** Content near c moves by `move` (long-side units) ... */
  move?: Vec;
  /** ... and grows by `grow` along `axis` and `across` it (0.1 = 10 % larger at the centre). */
  axis?: Vec;
  grow?: number;
  across?: number;
}

/** A displacement field over a rectangle of the grid's cells: (dx, dy) per cell, frame fractions. */
export interface Field {
  x0: number;
  y0: number;
  w: number;
  h: number;
  data: Float32Array;
}

export const GRID = 256;

export const FACE_WARP_KEYS = [
  "eyeSize", "eyeHeight", "eyeWidth", "eyeInner", "eyeOuter", "eyeTilt", "eyeDistance", "browHeight", "browTilt",
  "noseHeight", "noseWidth", "noseBridge", "nostril", "smile", "upperLip", "lowerLip", "mouthWidth", "mouthHeight",
  "philtrum", "forehead", "chinLift", "jawline", "faceWidth", "cheekbone", "cheekVolume",
] as const;
export const BODY_WARP_KEYS = ["slim", "shoulders", "arms", "waist", "hips", "legs", "legSlim", "neck", "head"] as const;

const add = (a: Vec, b: Vec): Vec => [a[0] + b[0], a[1] + b[1]];
const sub = (a: Vec, b: Vec): Vec => [a[0] - b[0], a[1] - b[1]];
const mul = (a: Vec, k: number): Vec => [a[0] * k, a[1] * k];
const dot = (a: Vec, b: Vec): number => a[0] * b[0] + a[1] * b[1];
const len = (a: Vec): number => Math.hypot(a[0], a[1]);
const unit = (a: Vec): Vec => (len(a) > 1e-12 ? mul(a, 1 / len(a)) : [1, 0]);
const mid = (a: Vec, b: Vec, t = 0.5): Vec => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
const perp = (a: Vec): Vec => [-a[1], a[0]];

/** Long-side units of a frame of this aspect (width over height). */
export function frameUnits(aspect: number): Vec {
  const a = aspect > 0 && Number.isFinite(aspect) ? aspect : 1;
  return a >= 1 ? [1, 1 / a] : [a, 1];
}

/** Face mesh points used by the warps (the mesh's own numbering; B is the side of point 33). */
const M = {
  eyeBOut: 33, eyeBIn: 133, eyeAOut: 263, eyeAIn: 362, eyeBTop: 159, eyeBBot: 145, eyeATop: 386, eyeABot: 374,
  browB: [70, 63, 105, 66, 107], browA: [300, 293, 334, 296, 336],
  noseTip: 4, noseTop: 168, bridge: 6, subnasal: 2, wingB: 129, wingA: 358, alaB: 98, alaA: 327,
  mouthB: 61, mouthA: 291, lipTop: 0, lipInTop: 13, lipInBot: 14, lipBot: 17,
  foreheadTop: 10, chin: 152, chinUp: 199,
  sideB: [234, 93, 132], sideA: [454, 323, 361], jawB: [172, 136, 58], jawA: [397, 365, 288],
  cheekB: 50, cheekA: 280, boneB: [116, 123], boneA: [345, 352],
};

interface FaceFrame {
  p: (i: number) => Vec;
  centre: Vec;
  /** Eye distance, long-side units. */
  s: number;
  /** From eye B to eye A, and down the face. */
  u: Vec;
  v: Vec;
}

function faceFrame(mesh: readonly number[][], units: Vec): FaceFrame | null {
  if (mesh.length < 468) return null;
  const p = (i: number): Vec => [mesh[i][0] * units[0], mesh[i][1] * units[1]];
  const eyeB = mid(p(M.eyeBOut), p(M.eyeBIn));
  const eyeA = mid(p(M.eyeAOut), p(M.eyeAIn));
  const s = len(sub(eyeA, eyeB));
  if (!(s > 0)) return null;
  const u = unit(sub(eyeA, eyeB));
  let centre: Vec = [0, 0];
  for (let i = 0; i < 468; i++) centre = add(centre, p(i));
  return { p, centre: mul(centre, 1 / 468), s, u, v: perp(u) };
}

const meanOf = (f: FaceFrame, idx: readonly number[]): Vec => mul(idx.reduce<Vec>((acc, i) => add(acc, f.p(i)), [0, 0]), 1 / idx.length);

/** Away from the face's middle line, along u, for a point of either side. */
const outward = (f: FaceFrame, at: Vec): Vec => (dot(sub(at, f.centre), f.u) >= 0 ? f.u : mul(f.u, -1));

/** The warps of one face slider at value 100. */
export function faceWarps(key: string, mesh: readonly number[][], units: Vec): Warp[] {
  const f = faceFrame(mesh, units);
  if (!f) return [];
  const { s, u, v } = f;
  const up = mul(v, -1);
  const eyes = [mid(f.p(M.eyeBOut), f.p(M.eyeBIn)), mid(f.p(M.eyeAOut), f.p(M.eyeAIn))];
  const inner = [f.p(M.eyeBIn), f.p(M.eyeAIn)];
  const outer = [f.p(M.eyeBOut), f.p(M.eyeAOut)];
  const brows = [meanOf(f, M.browB), meanOf(f, M.browA)];
  const browEnds = [f.p(M.browB[0]), f.p(M.browA[0])];
  const mouth = mid(f.p(M.lipInTop), f.p(M.lipInBot));
  const both = (pts: Vec[], r: number, w: (c: Vec) => Omit<Warp, "c" | "r">): Warp[] => pts.map((c) => ({ c, r, ...w(c) }));
  switch (key) {
    case "eyeSize":
      return both(eyes, 0.5 * s, () => ({ axis: u, grow: 0.18, across: 0.18 }));
    case "eyeHeight":
      return both(eyes, 0.55 * s, () => ({ move: mul(up, 0.05 * s) }));
    case "eyeWidth":
      return both(eyes, 0.5 * s, () => ({ axis: u, grow: 0.16, across: 0 }));
    case "eyeInner":
      return both(inner, 0.28 * s, (c) => ({ move: mul(outward(f, c), -0.05 * s) }));
    case "eyeOuter":
      return both(outer, 0.28 * s, (c) => ({ move: mul(outward(f, c), 0.05 * s) }));
    case "eyeTilt":
      return both(outer, 0.35 * s, () => ({ move: mul(up, 0.04 * s) }));
    case "eyeDistance":
      return both(eyes, 0.5 * s, (c) => ({ move: mul(outward(f, c), 0.05 * s) }));
    case "browHeight":
      return both(brows, 0.55 * s, () => ({ move: mul(up, 0.06 * s) }));
    case "browTilt":
      return both(browEnds, 0.35 * s, () => ({ move: mul(up, 0.05 * s) }));
    case "noseHeight":
      return [{ c: f.p(M.noseTip), r: 0.4 * s, move: mul(up, 0.05 * s) }];
    case "noseWidth":
      return [{ c: mid(f.p(M.alaB), f.p(M.alaA)), r: 0.4 * s, axis: u, grow: 0.2, across: 0 }];
    case "noseBridge":
      return [{ c: mid(f.p(M.noseTop), f.p(M.bridge)), r: 0.3 * s, axis: u, grow: 0.25, across: 0 }];
    case "nostril":
      return both([f.p(M.wingB), f.p(M.wingA)], 0.16 * s, () => ({ axis: u, grow: 0.2, across: 0.2 }));
    case "smile":
      return both([f.p(M.mouthB), f.p(M.mouthA)], 0.3 * s, (c) => ({ move: add(mul(up, 0.05 * s), mul(outward(f, c), 0.015 * s)) }));
    case "upperLip":
      return [{ c: mid(f.p(M.lipTop), f.p(M.lipInTop)), r: 0.32 * s, axis: u, grow: 0, across: 0.25 }];
    case "lowerLip":
      return [{ c: mid(f.p(M.lipInBot), f.p(M.lipBot)), r: 0.32 * s, axis: u, grow: 0, across: 0.25 }];
    case "mouthWidth":
      return [{ c: mouth, r: 0.6 * s, axis: u, grow: 0.16, across: 0 }];
    case "mouthHeight":
      return [{ c: mouth, r: 0.5 * s, move: mul(up, 0.05 * s) }];
    case "philtrum":
      return [{ c: f.p(M.lipTop), r: 0.35 * s, move: mul(v, 0.04 * s) }];
    case "forehead":
      return [{ c: f.p(M.foreheadTop), r: 0.8 * s, move: mul(up, 0.07 * s) }];
    case "chinLift":
      return [{ c: f.p(M.chin), r: 0.6 * s, move: mul(v, 0.07 * s) }];
    case "jawline":
      return [...M.jawB, ...M.jawA].map((i) => ({ c: f.p(i), r: 0.45 * s, move: mul(outward(f, f.p(i)), -0.045 * s) }));
    case "faceWidth":
      return [...M.sideB, ...M.sideA].map((i) => ({ c: f.p(i), r: 0.55 * s, move: mul(outward(f, f.p(i)), 0.04 * s) }));
    case "cheekbone":
      return [...M.boneB, ...M.boneA].map((i) => ({ c: f.p(i), r: 0.4 * s, move: mul(outward(f, f.p(i)), -0.035 * s) }));
    case "cheekVolume":
      return both([f.p(M.cheekB), f.p(M.cheekA)], 0.38 * s, () => ({ axis: u, grow: 0.12, across: 0.12 }));
    default:
      return [];
  }
}

export type Joints = Record<string, readonly number[]>;

/** The warps of one body slider at value 100. */
export function bodyWarps(key: string, joints: Joints, units: Vec): Warp[] {
  const j = (name: string): Vec | null => {
    const v = joints[name];
    return v && Number.isFinite(v[0]) && Number.isFinite(v[1]) ? [v[0] * units[0], v[1] * units[1]] : null;
  };
  const sides = (name: string): Vec[] => ["left", "right"].map((s) => j(`${s}_${name}`)).filter((v): v is Vec => v !== null);
  const [sl, sr] = [j("left_shoulder_1_joint"), j("right_shoulder_1_joint")];
  const [hl, hr] = [j("left_upLeg_joint"), j("right_upLeg_joint")];
  const neck = sl && sr ? mid(sl, sr) : j("neck_1_joint");
  const root = hl && hr ? mid(hl, hr) : j("root");
  // Body scale: the shoulders' width, else the torso's length.
  const sw = sl && sr ? len(sub(sl, sr)) : neck && root ? 0.6 * len(sub(neck, root)) : 0;
  if (!(sw > 0)) return [];
  const across: Vec = sl && sr ? unit(sub(sl, sr)) : hl && hr ? unit(sub(hl, hr)) : [1, 0];
  const down: Vec = neck && root ? unit(sub(root, neck)) : perp(across);
  const torso = neck && root ? len(sub(root, neck)) : 1.6 * sw;
  const out: Warp[] = [];
  const limb = (a: Vec | null, b: Vec | null, r: number, grow: number) => {
    if (!a || !b) return;
    const dir = unit(sub(b, a));
    for (const t of [0.3, 0.7]) out.push({ c: mid(a, b, t), r, axis: perp(dir), grow, across: 0 });
  };
  // Both limbs of a kind, each its two segments slimmer across their direction.
  const limbs = (top: string, middle: string, end: string, r1: number, r2: number, grow: number) => {
    for (const s of ["left", "right"]) {
      limb(j(`${s}_${top}`), j(`${s}_${middle}`), r1 * sw, grow);
      limb(j(`${s}_${middle}`), j(`${s}_${end}`), r2 * sw, grow);
    }
  };
  switch (key) {
    case "slim":
      if (neck && root) for (const t of [0.2, 0.55, 0.9]) out.push({ c: mid(neck, root, t), r: 0.9 * sw, axis: across, grow: -0.08, across: 0 });
      break;
    case "shoulders":
      for (const [c, o] of [[sl, 1], [sr, -1]] as const) if (c) out.push({ c, r: 0.35 * sw, move: mul(across, o * 0.05 * sw) });
      break;
    case "arms":
      limbs("shoulder_1_joint", "forearm_joint", "hand_joint", 0.3, 0.25, -0.15);
      break;
    case "waist":
      if (neck && root) out.push({ c: mid(neck, root, 0.75), r: 0.55 * torso, axis: across, grow: -0.12, across: 0 });
      break;
    case "hips":
      if (root) out.push({ c: add(root, mul(down, 0.1 * torso)), r: 0.6 * torso, axis: across, grow: 0.1, across: 0 });
      break;
    case "legs":
      // Everything below the hips moves down, the feet most: the legs lengthen.
      for (const k of sides("leg_joint")) out.push({ c: k, r: 0.7 * torso, move: mul(down, 0.03 * torso) });
      for (const a of sides("foot_joint")) out.push({ c: a, r: 0.8 * torso, move: mul(down, 0.06 * torso) });
      break;
    case "legSlim":
      limbs("upLeg_joint", "leg_joint", "foot_joint", 0.35, 0.3, -0.12);
      break;
    case "neck": {
      const head = j("head_joint");
      if (neck && head) out.push({ c: mid(neck, head, 0.35), r: 0.3 * sw, axis: across, grow: -0.15, across: 0 });
      break;
    }
    case "head": {
      const head = j("head_joint");
      if (head) out.push({ c: head, r: 0.5 * sw, axis: across, grow: 0.1, across: 0.1 });
      break;
    }
  }
  return out;
}

/** Weight of a warp at distance t of its radius: smooth, 1 at the centre, 0 from the rim. */
const falloff = (t: number): number => (t >= 1 ? 0 : (1 - t * t) ** 2);

/** The field of a set of warps, scaled by k, over the cells their radii reach. */
export function warpField(warps: readonly Warp[], units: Vec, k = 1, grid = GRID): Field | null {
  if (!warps.length) return null;
  let [x0, y0, x1, y1] = [grid, grid, -1, -1];
  for (const w of warps) {
    x0 = Math.min(x0, Math.floor(((w.c[0] - w.r) / units[0]) * grid));
    x1 = Math.max(x1, Math.ceil(((w.c[0] + w.r) / units[0]) * grid));
    y0 = Math.min(y0, Math.floor(((w.c[1] - w.r) / units[1]) * grid));
    y1 = Math.max(y1, Math.ceil(((w.c[1] + w.r) / units[1]) * grid));
  }
  [x0, y0] = [Math.max(0, x0), Math.max(0, y0)];
  [x1, y1] = [Math.min(grid - 1, x1), Math.min(grid - 1, y1)];
  if (x1 < x0 || y1 < y0) return null;
  const w = x1 - x0 + 1;
  const h = y1 - y0 + 1;
  const data = new Float32Array(w * h * 2);
  for (let gy = 0; gy < h; gy++) {
    for (let gx = 0; gx < w; gx++) {
      const p: Vec = [((x0 + gx + 0.5) / grid) * units[0], ((y0 + gy + 0.5) / grid) * units[1]];
      let d: Vec = [0, 0];
      for (const wp of warps) {
        const rel = sub(p, wp.c);
        const f = falloff(len(rel) / wp.r);
        if (f === 0) continue;
        // Backward: to show content moved by m, sample from p - m.
        if (wp.move) d = sub(d, mul(wp.move, f));
        if (wp.axis && (wp.grow || wp.across)) {
          const a = wp.axis;
          const b = perp(a);
          d = sub(d, add(mul(a, (wp.grow ?? 0) * dot(rel, a) * f), mul(b, (wp.across ?? 0) * dot(rel, b) * f)));
        }
      }
      const i = (gy * w + gx) * 2;
      data[i] = (d[0] * k) / units[0];
      data[i + 1] = (d[1] * k) / units[1];
    }
  }
  return { x0, y0, w, h, data };
}

/** Adds k x a field into a whole grid (GRID x GRID x 2). */
export function addField(into: Float32Array, f: Field, k: number, grid = GRID): void {
  if (k === 0) return;
  for (let y = 0; y < f.h; y++) {
    let o = ((f.y0 + y) * grid + f.x0) * 2;
    let i = y * f.w * 2;
    for (let x = 0; x < f.w * 2; x++) into[o++] += f.data[i++] * k;
  }
}

// ---- brush strokes

const brushFalloff = (t: number, density: number): number => (t >= 1 ? 0 : (1 - t * t) ** (2 - 1.5 * Math.min(1, Math.max(0, density))));

/**
 * The field of the free-brush strokes over the whole grid, strokes in order: push drags what
 * is under the brush along the stroke, bloat and pucker grow or shrink it at each point (so
 * holding the brush keeps going), restore fades what the strokes before it moved.
 */
export function strokesField(strokes: readonly unknown[], aspect: number, grid = GRID): Float32Array {
  const units = frameUnits(aspect);
  const out = new Float32Array(grid * grid * 2);
  for (const s of strokes) {
    if (!isObj(s)) continue;
    const r = Math.max(1e-4, num(s.size, 0.08) / 2);
    const strength = num(s.strength, 0.5);
    const density = num(s.density, 0.5);
    const pts = strokePoints(s).map(([x, y, p]) => [x * units[0], y * units[1], p] as const);
    const each = (c: Vec, fn: (i: number, rel: Vec, f: number) => void) => {
      const gx0 = Math.max(0, Math.floor(((c[0] - r) / units[0]) * grid));
      const gx1 = Math.min(grid - 1, Math.ceil(((c[0] + r) / units[0]) * grid));
      const gy0 = Math.max(0, Math.floor(((c[1] - r) / units[1]) * grid));
      const gy1 = Math.min(grid - 1, Math.ceil(((c[1] + r) / units[1]) * grid));
      for (let gy = gy0; gy <= gy1; gy++)
        for (let gx = gx0; gx <= gx1; gx++) {
          const rel: Vec = [((gx + 0.5) / grid) * units[0] - c[0], ((gy + 0.5) / grid) * units[1] - c[1]];
          const f = brushFalloff(len(rel) / r, density);
          if (f > 0) fn((gy * grid + gx) * 2, rel, f);
        }
    };
    pts.forEach(([x, y, p], k) => {
      const c: Vec = [x, y];
      if (s.tool === "push") {
        if (k === 0) return;
        const [px, py] = pts[k - 1];
        const move: Vec = [(x - px) * strength * p, (y - py) * strength * p];
        each([px, py], (i, _rel, f) => {
          out[i] -= (move[0] * f) / units[0];
          out[i + 1] -= (move[1] * f) / units[1];
        });
      } else if (s.tool === "bloat" || s.tool === "pucker") {
        const g = (s.tool === "bloat" ? 0.04 : -0.04) * strength * p;
        each(c, (i, rel, f) => {
          out[i] -= (g * rel[0] * f) / units[0];
          out[i + 1] -= (g * rel[1] * f) / units[1];
        });
      } else if (s.tool === "restore") {
        each(c, (i, _rel, f) => {
          const keep = 1 - Math.min(1, strength * p * f);
          out[i] *= keep;
          out[i + 1] *= keep;
        });
      }
    });
  }
  return out;
}
