// People detection of a photo: faces (the face mesh), bodies and hands (the body verb), read
// from a whole-frame render of the photo, held in memory per photo file and kept beside it as
// the fill "people1" together with the file's size and time, so that a later session reads it
// back instead of analysing again, and a replaced file is analysed afresh.

import { api } from "../core/api";
import type { BodyReply } from "../core/frame";
import type { JsonValue, MaskBitmap } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { realPath } from "../store/address";
import type { SourcePixels } from "./sourcePixels";

export interface Box {
  /** Fractions of the picture from its top-left corner. */
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface FaceAnchor {
  /** Anchor point in picture fractions (the mesh's centre). */
  x: number;
  y: number;
  /** Face size in picture fractions (the face box's width). */
  size: number;
  box?: Box;
  /** The face mesh's 478 points [x, y, z] in picture fractions (z in picture widths). */
  mesh?: number[][];
  /** Named point lists of the face (eyes, brows, lips, contour, ...), picture fractions. */
  parts?: Record<string, number[][]>;
}

export interface Detection {
  faces: FaceAnchor[];
  /** Bodies: {joints: {name: [x, y, confidence]}, box} in picture fractions. */
  bodies?: JsonValue[];
  hands?: JsonValue[];
  /** Width over height of the analysed picture. */
  aspect?: number;
  [key: string]: unknown;
}

export interface Body {
  joints: Record<string, [number, number, number]>;
  box: Box;
}

/** Size and modification time of a photo file, as the folder listing gives them. */
export interface FileStamp {
  size: number;
  mtime: number;
}

export interface DetectDeps {
  render: (path: string, record: Adjust, longEdge: number) => Promise<SourcePixels>;
  encodeJpeg: (rgb: Uint8Array, w: number, h: number, quality: number) => Promise<Uint8Array>;
  aiBody: (jpeg: Uint8Array) => Promise<BodyReply>;
  aiFaceMesh: (jpeg: Uint8Array) => Promise<unknown>;
  loadFill: (path: string, id: string) => Promise<ArrayBuffer | Uint8Array>;
  saveFill: (path: string, id: string, bytes: Uint8Array) => Promise<unknown>;
  stamp: (path: string) => Promise<FileStamp | null>;
}

/** The id of the stored copy beside the photo. */
export const PEOPLE_FILL = "people1";
export const DETECT_EDGE = 1536;
const STORED_VERSION = 1;

/** Record fields that change the picture of a person; the analysis looks at the photo without them. */
const PORTRAIT_FIELDS = ["skinRetouch", "faceFix", "hair", "backdrop", "liquify", "people"] as const;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const round = (v: number): number => Math.round(v * 1e5) / 1e5;

async function defaultStamp(path: string): Promise<FileStamp | null> {
  const slash = path.lastIndexOf("/");
  if (slash < 0) return null;
  const listing = await api.listFolder(path.slice(0, slash) || "/");
  const entry = listing.images.find((e) => e.path === path);
  return entry ? { size: entry.size, mtime: entry.mtime } : null;
}

// The render path pulls in the renderer; it is loaded the first time a photo is analysed.
export const defaultDetectDeps = (): DetectDeps => ({
  render: async (path, record, edge) => {
    const [{ renderSourcePixels }, { withDetector }] = await Promise.all([import("./sourcePixels"), import("../develop/renderer/services")]);
    return renderSourcePixels(path, record, edge, withDetector);
  },
  encodeJpeg: async (rgb, w, h, q) => (await import("../export/jpeg")).encodeJpeg(rgb, w, h, q),
  aiBody: (jpeg) => api.aiBody(jpeg),
  aiFaceMesh: (jpeg) => api.aiFaceMesh(jpeg),
  loadFill: (path, id) => api.loadFill(path, id),
  saveFill: (path, id, bytes) => api.saveFill(path, id, bytes),
  stamp: defaultStamp,
});

// ---- reading the verbs' answers

function boxOf(v: unknown): Box | null {
  if (!isObj(v) || !finite(v.x) || !finite(v.y) || !finite(v.w) || !finite(v.h)) return null;
  return { x: v.x, y: v.y, w: v.w, h: v.h };
}

function pointList(v: unknown, dims: 2 | 3): number[][] {
  if (!Array.isArray(v)) return [];
  const out: number[][] = [];
  for (const p of v) {
    if (!Array.isArray(p) || !finite(p[0]) || !finite(p[1])) continue;
    out.push(dims === 3 ? [round(p[0]), round(p[1]), round(finite(p[2]) ? p[2] : 0)] : [round(p[0]), round(p[1])]);
  }
  return out;
}

/** Faces of a face-mesh answer: anchor at the mesh's centre, size the box's width. */
export function facesOfMesh(reply: unknown): FaceAnchor[] {
  if (!Array.isArray(reply)) return [];
  const out: FaceAnchor[] = [];
  for (const f of reply) {
    const box = boxOf(f);
    if (!box || !isObj(f)) continue;
    const mesh = pointList(f.mesh, 3);
    let x = box.x + box.w / 2;
    let y = box.y + box.h / 2;
    if (mesh.length) {
      x = mesh.reduce((s, p) => s + p[0], 0) / mesh.length;
      y = mesh.reduce((s, p) => s + p[1], 0) / mesh.length;
    }
    const parts: Record<string, number[][]> = {};
    if (isObj(f.parts)) for (const [name, pts] of Object.entries(f.parts)) parts[name] = pointList(pts, 2);
    out.push({ x: round(x), y: round(y), size: box.w, box, mesh, parts });
  }
  return out;
}

/** Bodies of a body answer: named joints and the box they span. */
export function bodiesOf(people: readonly unknown[]): Body[] {
  const out: Body[] = [];
  for (const p of people) {
    if (!isObj(p) || !isObj(p.joints)) continue;
    const joints: Record<string, [number, number, number]> = {};
    for (const [name, j] of Object.entries(p.joints)) {
      if (Array.isArray(j) && finite(j[0]) && finite(j[1])) joints[name] = [round(j[0]), round(j[1]), finite(j[2]) ? round(j[2]) : 1];
    }
    const pts = Object.values(joints);
    if (!pts.length) continue;
    const xs = pts.map((j) => j[0]);
    const ys = pts.map((j) => j[1]);
    const x0 = Math.min(...xs);
    const y0 = Math.min(...ys);
    out.push({ joints, box: { x: x0, y: y0, w: Math.max(...xs) - x0, h: Math.max(...ys) - y0 } });
  }
  return out;
}

/** The detection's bodies as typed records (unreadable ones skipped). */
export function bodiesOfDetection(d: Detection): Body[] {
  return (d.bodies ?? []).filter((b): b is JsonValue & Body => isObj(b) && isObj(b.joints) && boxOf(b.box) !== null) as Body[];
}

// ---- the stored copy

function storedBytes(d: Detection, stamp: FileStamp): Uint8Array {
  const { faces, bodies, hands, aspect } = d;
  return new TextEncoder().encode(JSON.stringify({ v: STORED_VERSION, size: stamp.size, mtime: stamp.mtime, faces, bodies, hands, aspect }));
}

/** The stored detection when it was made from this very file (same size and time), else null. */
export function readStored(bytes: ArrayBuffer | Uint8Array, stamp: FileStamp | null): Detection | null {
  if (!stamp) return null;
  let v: unknown;
  try {
    v = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    return null;
  }
  if (!isObj(v) || v.v !== STORED_VERSION || v.size !== stamp.size || v.mtime !== stamp.mtime || !Array.isArray(v.faces)) return null;
  const faces = (v.faces as unknown[]).filter((f): f is FaceAnchor => isObj(f) && finite(f.x) && finite(f.y) && finite(f.size));
  return {
    faces,
    bodies: Array.isArray(v.bodies) ? (v.bodies as JsonValue[]) : [],
    hands: Array.isArray(v.hands) ? (v.hands as JsonValue[]) : [],
    aspect: finite(v.aspect) ? v.aspect : 1,
  };
}

// ---- the engine's state

/** Calls every listener; one listener's fault must not keep the news from the rest. */
export function tell<A extends unknown[]>(listeners: ReadonlySet<(...args: A) => void>, ...args: A): void {
  for (const fn of [...listeners]) {
    try {
      fn(...args);
    } catch {
      /* the rest still hear */
    }
  }
}

const detections = new Map<string, Detection>();
const running = new Map<string, Promise<Detection>>();
const failures = new Map<string, string>();
const personMasks = new Map<string, MaskBitmap>();
const fromStore = new WeakSet<Detection>();
// The picture the last analysis looked at, for the steps that follow it (one photo's worth).
let lastShot: { file: string; jpeg: Uint8Array; w: number; h: number } | null = null;
const listeners = new Set<(path: string, d: Detection) => void>();
const forgetters = new Set<(path: string) => void>();
// Bumped when a photo's results are dropped, so an analysis still running for it lands nowhere.
const generation = new Map<string, number>();

/** The people detection of a photo held in memory, or undefined when none was made. */
export function detectionOf(path: string): Detection | undefined {
  return detections.get(realPath(path));
}

/** The body verb's person mask of the photo's last analysis in this session. */
export function personMaskOf(path: string): MaskBitmap | undefined {
  return personMasks.get(realPath(path));
}

/** Whether the detection was read back from the copy beside the photo (the file is unchanged since). */
export function readFromStore(d: Detection): boolean {
  return fromStore.has(d);
}

/** The JPEG the photo's analysis in this session looked at, while it is the latest one. */
export function analysisJpegOf(path: string): { jpeg: Uint8Array; w: number; h: number } | null {
  return lastShot && lastShot.file === realPath(path) ? lastShot : null;
}

/** The record the analyses render: the photo as developed, without its retouching. */
export function analysisRecord(record: Adjust): Adjust {
  const out: Adjust = { ...record, layers: [], spots: [], fills: [] };
  for (const k of PORTRAIT_FIELDS) delete out[k];
  return out;
}

/** Stores an analysis result for a photo and announces it; null drops it. */
export function noteDetection(path: string, detection: Detection | null): void {
  const file = realPath(path);
  if (!detection) {
    detections.delete(file);
    return;
  }
  detections.set(file, detection);
  failures.delete(file);
  tell(listeners, file, detection);
}

/** Announces every new detection result (photo file, detection); returns the unsubscribe. */
export function onDetection(fn: (path: string, d: Detection) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** Registers what else belongs to a photo's detection (fields, maps) so forgetting drops it too. */
export function onForgetDetection(fn: (path: string) => void): () => void {
  forgetters.add(fn);
  return () => forgetters.delete(fn);
}

export function detectionSummary(path: string): string | null {
  const d = detectionOf(path);
  if (!d) return null;
  return `얼굴 ${d.faces.length} · 사람 ${d.bodies?.length ?? 0} · 손 ${d.hands?.length ?? 0}`;
}

export function detectionFailure(path: string): string | null {
  return failures.get(realPath(path)) ?? null;
}

async function analyse(file: string, record: Adjust, stamp: FileStamp | null, deps: DetectDeps): Promise<{ detection: Detection; mask: MaskBitmap | null; complete: boolean; failure: string | null }> {
  const shot = await deps.render(file, analysisRecord(record), DETECT_EDGE);
  const jpeg = await deps.encodeJpeg(shot.px, shot.w, shot.h, 0.92);
  lastShot = { file, jpeg, w: shot.w, h: shot.h };
  let failure: string | null = null;
  const body = await deps.aiBody(jpeg).catch((e: unknown) => {
    failure = errorText(e);
    return null;
  });
  const mesh = await deps.aiFaceMesh(jpeg).catch((e: unknown) => {
    failure ??= errorText(e);
    return undefined;
  });
  if (!body && mesh === undefined) throw new Error(failure ?? "people detection failed");
  const detection: Detection = {
    faces: facesOfMesh(mesh),
    bodies: bodiesOf(body?.people ?? []) as unknown as JsonValue[],
    hands: body?.hands ?? [],
    aspect: shot.w / Math.max(1, shot.h),
  };
  const complete = body !== null && mesh !== undefined && !body.stalled;
  if (complete && stamp) await deps.saveFill(file, PEOPLE_FILL, storedBytes(detection, stamp)).catch(() => undefined);
  return { detection, mask: body?.mask ?? null, complete, failure };
}

/**
 * The people detection of a photo: from memory, else the stored copy when it was made from the
 * same file, else a fresh analysis (kept beside the photo when both verbs answered). One
 * analysis per photo at a time; a failed one is tried again on the next call.
 */
export function ensureDetection(path: string, record: Adjust, deps: DetectDeps = defaultDetectDeps()): Promise<Detection> {
  const file = realPath(path);
  const known = detections.get(file);
  if (known) return Promise.resolve(known);
  const pending = running.get(file);
  if (pending) return pending;
  const gen = generation.get(file) ?? 0;
  const job = (async () => {
    const stamp = await deps.stamp(file).catch(() => null);
    const bytes = stamp ? await deps.loadFill(file, PEOPLE_FILL).catch(() => null) : null;
    const stored = bytes ? readStored(bytes, stamp) : null;
    if (stored) {
      fromStore.add(stored);
      if ((generation.get(file) ?? 0) === gen) noteDetection(file, stored);
      return stored;
    }
    const got = await analyse(file, record, stamp, deps);
    if ((generation.get(file) ?? 0) === gen) {
      if (got.mask) personMasks.set(file, got.mask);
      noteDetection(file, got.detection);
      if (got.failure) failures.set(file, got.failure);
    }
    return got.detection;
  })();
  running.set(file, job);
  // A job of results dropped meanwhile leaves the state of a later one alone.
  const mine = () => running.get(file) === job;
  job.then(
    () => mine() && running.delete(file),
    (e: unknown) => {
      if (!mine()) return;
      running.delete(file);
      failures.set(file, errorText(e));
    },
  );
  return job;
}

/**
 * Drops a photo's results: memory, what belongs to them (per-face fields, maps) and the stored
 * copy, so that the next `ensureDetection` analyses afresh.
 */
export async function forgetDetection(path: string, deps: Pick<DetectDeps, "saveFill"> = defaultDetectDeps()): Promise<void> {
  const file = realPath(path);
  generation.set(file, (generation.get(file) ?? 0) + 1);
  detections.delete(file);
  running.delete(file);
  failures.delete(file);
  personMasks.delete(file);
  if (lastShot?.file === file) lastShot = null;
  tell(forgetters, file);
  // There is no command to delete a fill: an empty document never reads back as a detection.
  await deps.saveFill(file, PEOPLE_FILL, new TextEncoder().encode("{}")).catch(() => undefined);
}
