// The liquify engine of the page: unit fields of the sliders per detection (computed ahead in
// the liquify worker), the plan of which values land on which face and body, and the summed
// displacement grid the renderer samples its source through.

import { detectionOf, onForgetDetection, tell, type Detection } from "./detect";
import { matchFaces, type PersonEntry } from "./people";
import {
  addField,
  BODY_WARP_KEYS,
  bodyWarps,
  FACE_WARP_KEYS,
  faceWarps,
  frameUnits,
  GRID,
  strokesField,
  strokesHash,
  warpField,
  type Field,
  type Joints,
  type Vec,
  type Warp,
} from "./warps";

export * from "./warps";

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);


type Kind = "face" | "body";

export interface PlanItem {
  kind: Kind;
  index: number;
  key: string;
  value: number;
}

/** Counters the performance monitor reads and clears: pieces computed, preview and full sums (ms). */
export const liquifyStats = { pieces: 0, preview: [] as number[], full: [] as number[] };

const unitCache = new WeakMap<Detection, Map<string, Field | null>>();
const fieldListeners = new Set<(path: string) => void>();
const strokeCache = new Map<string, Float32Array>();
let busy = false;

const unitName = (kind: Kind, index: number, key: string) => `${kind}:${index}:${key}`;
const detectionIds = new WeakMap<Detection, number>();
let detectionSeq = 0;
const idOf = (d: Detection | undefined): number => {
  if (!d) return 0;
  let id = detectionIds.get(d);
  if (id === undefined) detectionIds.set(d, (id = ++detectionSeq));
  return id;
};

function cacheOf(d: Detection): Map<string, Field | null> {
  let m = unitCache.get(d);
  if (!m) unitCache.set(d, (m = new Map()));
  return m;
}

interface BodyLike {
  joints: Joints;
  box: { x: number; y: number; w: number; h: number };
}
const bodiesIn = (d: Detection): BodyLike[] =>
  (d.bodies ?? []).filter((b): b is never => isObj(b) && isObj((b as Record<string, unknown>).joints) && isObj((b as Record<string, unknown>).box)) as BodyLike[];

/** The warps of one slider on one face or body of a detection. */
export function warpsOf(d: Detection, kind: Kind, index: number, key: string): Warp[] {
  const units = frameUnits(d.aspect ?? 1);
  if (kind === "face") {
    const mesh = d.faces[index]?.mesh;
    return Array.isArray(mesh) ? faceWarps(key, mesh, units) : [];
  }
  const b = bodiesIn(d)[index];
  return b ? bodyWarps(key, b.joints, units) : [];
}

/** The unit field (value 100) of a slider on one face or body, computed once per detection. */
export function unitField(d: Detection, kind: Kind, index: number, key: string): Field | null {
  const cache = cacheOf(d);
  const name = unitName(kind, index, key);
  if (!cache.has(name)) {
    cache.set(name, warpField(warpsOf(d, kind, index, key), frameUnits(d.aspect ?? 1)));
    liquifyStats.pieces++;
  }
  return cache.get(name) ?? null;
}

const valuesOf = (v: unknown): Record<string, number> => {
  const out: Record<string, number> = {};
  if (isObj(v)) for (const [k, x] of Object.entries(v)) if (typeof x === "number" && Number.isFinite(x) && x !== 0) out[k] = x;
  return out;
};

function entriesOf(people: unknown): PersonEntry[] {
  return (Array.isArray(people) ? people : []).filter((e): e is PersonEntry => isObj(e) && typeof e.id === "string" && isObj(e.at) && typeof e.size === "number");
}

/**
 * Which slider values land on which face and body: every one, or with target "main" the
 * largest face and the largest body. A person's own entry replaces the common values for that
 * person's face and body (a body belongs to the face nearest its head within its box); a person
 * switched off gets none.
 */
export function liquifyPlan(d: Detection, liquify: unknown, people?: unknown): PlanItem[] {
  const liq = isObj(liquify) ? liquify : {};
  const main = liq.target === "main";
  const entries = entriesOf(people);
  const matched = matchFaces(d, entries);
  const ownerOf = (face: number | undefined) => (face === undefined ? undefined : entries[matched.get(face) ?? -1]);
  const plan: PlanItem[] = [];
  const push = (kind: Kind, index: number, entry: PersonEntry | undefined) => {
    if (entry?.off) return;
    const own = entry && isObj(entry.liquify) ? entry.liquify : null;
    const values = valuesOf(own ? own[kind] : liq[kind]);
    for (const [key, value] of Object.entries(values)) plan.push({ kind, index, key, value });
  };
  let faces = d.faces.map((_, i) => i);
  if (main && faces.length) faces = [faces.reduce((a, b) => (d.faces[b].size > d.faces[a].size ? b : a))];
  for (const i of faces) push("face", i, ownerOf(i));
  const bodies = bodiesIn(d);
  let bi = bodies.map((_, i) => i);
  if (main && bi.length) bi = [bi.reduce((a, b) => (bodies[b].box.w * bodies[b].box.h > bodies[a].box.w * bodies[a].box.h ? b : a))];
  for (const i of bi) {
    const b = bodies[i];
    const head = b.joints.head_joint;
    let owner: number | undefined;
    let best = Infinity;
    d.faces.forEach((f, fi) => {
      const inside = f.x >= b.box.x - 0.05 && f.x <= b.box.x + b.box.w + 0.05 && f.y >= b.box.y - 0.05 && f.y <= b.box.y + b.box.h + 0.05;
      const dist = head ? Math.hypot(f.x - head[0], f.y - head[1]) : Math.hypot(f.x - (b.box.x + b.box.w / 2), f.y - b.box.y);
      if (inside && dist < best) [best, owner] = [dist, fi];
    });
    push("body", i, ownerOf(owner));
  }
  return plan;
}

function strokesGrid(strokes: readonly unknown[], aspect: number): Float32Array {
  const key = `${strokesHash(strokes)}@${aspect}`;
  let g = strokeCache.get(key);
  if (!g) {
    g = strokesField(strokes, aspect);
    strokeCache.set(key, g);
    // A handful: the last few strokes lists of the photos being worked on.
    while (strokeCache.size > 8) strokeCache.delete(strokeCache.keys().next().value as string);
  }
  return g;
}

export interface LiquifyGrid {
  size: number;
  /** size x size cells, top row first, (dx, dy) each: the source is sampled at p + (dx, dy), frame fractions. */
  data: Float32Array;
  /** Changes whenever the field does. */
  key: string;
}

let lastGrid: LiquifyGrid | null = null;

/**
 * The displacement grid of a photo's record (`liquify` and `people`), or null when nothing
 * moves. The renderer samples its source through it before the geometry.
 */
export function liquifyGrid(path: string, adjust: { liquify?: unknown; people?: unknown }, detection: Detection | undefined = detectionOf(path)): LiquifyGrid | null {
  const liq = isObj(adjust.liquify) ? adjust.liquify : {};
  const strokes = Array.isArray(liq.strokes) ? liq.strokes : [];
  const plan = detection ? liquifyPlan(detection, liq, adjust.people) : [];
  if (!plan.length && !strokes.length) return null;
  const aspect = detection?.aspect ?? (typeof liq.aspect === "number" ? liq.aspect : 1);
  const key = JSON.stringify([idOf(detection), plan, strokesHash(strokes), aspect]);
  if (lastGrid?.key === key) return lastGrid;
  const t0 = performance.now();
  const data = strokes.length ? strokesGrid(strokes, aspect).slice() : new Float32Array(GRID * GRID * 2);
  for (const p of plan) {
    const f = detection ? unitField(detection, p.kind, p.index, p.key) : null;
    if (f) addField(data, f, p.value / 100);
  }
  (busy ? liquifyStats.preview : liquifyStats.full).push(performance.now() - t0);
  lastGrid = { size: GRID, data, key };
  return lastGrid;
}

/** Whether a record's liquify moves anything: slider values (its own or a person's) or strokes. */
export function wantsLiquify(adjust: { liquify?: unknown; people?: unknown }): { any: boolean; sliders: boolean } {
  const moves = (l: unknown) => isObj(l) && (Object.keys(valuesOf(l.face)).length > 0 || Object.keys(valuesOf(l.body)).length > 0);
  const liq = isObj(adjust.liquify) ? adjust.liquify : {};
  const sliders = moves(liq) || entriesOf(adjust.people).some((e) => moves(e.liquify));
  return { any: sliders || (Array.isArray(liq.strokes) && liq.strokes.length > 0), sliders };
}

/** Marks a live drag (the viewer may redraw from cheaper previews meanwhile). */
export function setLiquifyBusy(on: boolean): void {
  busy = on;
}
export const liquifyBusy = (): boolean => busy;

/** Announces each newly computed field of a photo; returns the unsubscribe. */
export function onLiquifyField(fn: (path: string) => void): () => void {
  fieldListeners.add(fn);
  return () => fieldListeners.delete(fn);
}

const announce = (path: string): void => tell(fieldListeners, path);

// ---- the worker that computes unit fields ahead of use

interface WorkerJob {
  name: string;
  warps: Warp[];
  units: Vec;
}

type FieldWorker = { post: (jobs: WorkerJob[]) => Promise<{ name: string; field: Field | null }[]> };
let worker: FieldWorker | null | undefined;

function startWorker(): FieldWorker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === "undefined") return null;
  try {
    const w = new Worker(new URL("./liquifyWorker.ts", import.meta.url), { type: "module" });
    let seq = 0;
    const waiting = new Map<number, { ok: (v: { name: string; field: Field | null }[]) => void; fail: (e: unknown) => void }>();
    w.onmessage = (e: MessageEvent<{ id: number; fields: { name: string; field: Field | null }[] }>) => {
      waiting.get(e.data.id)?.ok(e.data.fields);
      waiting.delete(e.data.id);
    };
    w.onerror = (e) => {
      // A worker that cannot run leaves the fields to the page itself.
      worker = null;
      for (const p of waiting.values()) p.fail(e);
      waiting.clear();
    };
    const ready: FieldWorker = {
      post: (jobs) =>
        new Promise((ok, fail) => {
          const id = ++seq;
          waiting.set(id, { ok, fail });
          w.postMessage({ id, jobs });
        }),
    };
    worker = ready;
    return ready;
  } catch {
    return null;
  }
}

/** Computes the missing unit fields named by the items, in the worker when there is one. */
async function computeUnits(path: string, d: Detection, items: readonly { kind: Kind; index: number; key: string }[]): Promise<void> {
  const cache = cacheOf(d);
  const missing = items.filter((p) => !cache.has(unitName(p.kind, p.index, p.key)));
  if (!missing.length) return;
  const w = startWorker();
  const units = frameUnits(d.aspect ?? 1);
  if (w) {
    try {
      const jobs = missing.map((p) => ({ name: unitName(p.kind, p.index, p.key), warps: warpsOf(d, p.kind, p.index, p.key), units }));
      for (const { name, field } of await w.post(jobs)) {
        if (!cache.has(name)) {
          cache.set(name, field);
          liquifyStats.pieces++;
        }
      }
      announce(path);
      return;
    } catch {
      /* computed here below */
    }
  }
  for (const p of missing) unitField(d, p.kind, p.index, p.key);
  announce(path);
}

/**
 * Computes the fields a photo's `liquify` needs in the background and calls `done` when they
 * are ready: at once when there is nothing to compute, at the latest after 1000 ms.
 */
export function computeLiquify(path: string, liquify: unknown, done: () => void, people?: unknown): void {
  const d = detectionOf(path);
  const plan = d ? liquifyPlan(d, liquify, people) : [];
  const cache = d ? cacheOf(d) : null;
  if (!d || !cache || plan.every((p) => cache.has(unitName(p.kind, p.index, p.key)))) {
    done();
    return;
  }
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    clearTimeout(timer);
    done();
  };
  const timer = setTimeout(once, 1000);
  void computeUnits(path, d, plan).then(once, once);
}

/** Computes every face or body slider's unit field of the photo's detection once. */
export function warmLiquify(path: string, kind: Kind): Promise<void> {
  const d = detectionOf(path);
  if (!d) return Promise.resolve();
  const count = kind === "face" ? d.faces.length : bodiesIn(d).length;
  const keys = kind === "face" ? FACE_WARP_KEYS : BODY_WARP_KEYS;
  const items = [];
  for (let index = 0; index < count; index++) for (const key of keys) items.push({ kind, index, key });
  return computeUnits(path, d, items);
}

// A forgotten detection's fields go with it: they are keyed by the detection object.
onForgetDetection(() => {
  lastGrid = null;
});
