// The skin map of a photo: the masks the portrait operators work inside. The vision tool's skin
// and hair masks (when it has those kinds), the body verb's person mask, and feature masks
// drawn from each face's mesh (eyes, lips, teeth, brows, folds, cheeks). The tool's masks are
// kept beside the photo (`saveMask`) and read back while the photo's detection is its stored
// copy (the file unchanged); the drawn ones are drawn again from the mesh, which is cheap.

import { api } from "../core/api";
import { readMaskBitmap } from "../core/frame";
import type { MaskBitmap } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { realPath } from "../store/address";
import {
  analysisJpegOf,
  analysisRecord,
  DETECT_EDGE,
  defaultDetectDeps,
  ensureDetection,
  onForgetDetection,
  personMaskOf,
  readFromStore,
  tell,
  type Detection,
  type DetectDeps,
  type FaceAnchor,
} from "./detect";

export const FEATURES = ["eyes", "lips", "teeth", "brows", "folds", "cheeks"] as const;
export type Feature = (typeof FEATURES)[number];

export interface SkinMap {
  /** The size the drawn masks share (the tool's come at their own size). */
  w: number;
  h: number;
  skin: MaskBitmap | null;
  hair: MaskBitmap | null;
  person: MaskBitmap | null;
  /** True when `skin` is the face outlines less the features (the tool had no skin kind). */
  skinDrawn: boolean;
  features: Record<Feature, MaskBitmap>;
}

/** Mask ids beside the photo. */
export const SKIN_MASK_IDS = { skin: "skin1", hair: "hair1", person: "person1" } as const;
/** Long side of the drawn masks. */
export const FEATURE_EDGE = 768;

export interface SkinDeps {
  detect: (path: string, record: Adjust) => Promise<Detection>;
  /** The analysed picture as JPEG, rendered again when this session has not got it. */
  jpeg: (path: string, record: Adjust) => Promise<Uint8Array>;
  aiMask: (kind: string, jpeg: Uint8Array) => Promise<Uint8Array>;
  saveMask: (path: string, id: string, bytes: Uint8Array) => Promise<unknown>;
  loadMask: (path: string, id: string) => Promise<ArrayBuffer | Uint8Array>;
  personMask: (path: string) => MaskBitmap | undefined;
  fromStore: (d: Detection) => boolean;
}

async function analysisJpeg(path: string, record: Adjust, deps: Pick<DetectDeps, "render" | "encodeJpeg"> = defaultDetectDeps()): Promise<Uint8Array> {
  const known = analysisJpegOf(path);
  if (known) return known.jpeg;
  const shot = await deps.render(realPath(path), analysisRecord(record), DETECT_EDGE);
  return deps.encodeJpeg(shot.px, shot.w, shot.h, 0.92);
}

export const defaultSkinDeps = (): SkinDeps => ({
  detect: (path, record) => ensureDetection(path, record),
  jpeg: (path, record) => analysisJpeg(path, record),
  aiMask: (kind, jpeg) => api.aiMask(kind, jpeg),
  saveMask: (path, id, bytes) => api.saveMask(path, id, bytes),
  loadMask: (path, id) => api.loadMask(path, id),
  personMask: personMaskOf,
  fromStore: readFromStore,
});

/** Counters the performance monitor reads and clears. */
export const skinStats = { jobs: 0 };

const maps = new Map<string, SkinMap>();
const running = new Map<string, Promise<SkinMap>>();
const listeners = new Set<(path: string, map: SkinMap) => void>();
// Mask kinds the tool said it does not have; not asked again this session.
const missingKinds = new Set<string>();

const UNAVAILABLE = "is not available in this build";

export function skinMapOf(path: string): SkinMap | undefined {
  return maps.get(realPath(path));
}

/** The renderer's form of a skin map: grey bitmaps by mask kind (`usePortrait`). */
export type PortraitMaps = Partial<Record<"skin" | "hair" | "person" | Feature, { w: number; h: number; data: Uint8Array }>>;

export function portraitMaps(map: SkinMap): PortraitMaps {
  const out: PortraitMaps = {};
  const put = (k: keyof PortraitMaps, m: MaskBitmap | null) => {
    if (m) out[k] = { w: m.width, h: m.height, data: m.data };
  };
  put("skin", map.skin);
  put("hair", map.hair);
  put("person", map.person);
  for (const f of FEATURES) put(f, map.features[f]);
  return out;
}

export function forgetSkinMap(path: string): void {
  const file = realPath(path);
  maps.delete(file);
  running.delete(file);
}

export function onSkinMap(fn: (path: string, map: SkinMap) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

onForgetDetection(forgetSkinMap);

// ---- drawing

export function maskBytes(m: MaskBitmap): Uint8Array {
  const out = new Uint8Array(8 + m.data.length);
  const dv = new DataView(out.buffer);
  dv.setUint32(0, m.width, true);
  dv.setUint32(4, m.height, true);
  out.set(m.data, 8);
  return out;
}

const blank = (w: number, h: number): MaskBitmap => ({ width: w, height: h, data: new Uint8Array(w * h) });

/** Fills a polygon (picture fractions) with `value` (255 adds, 0 cuts). */
export function fillPolygon(m: MaskBitmap, pts: readonly number[][], value = 255): void {
  if (pts.length < 3) return;
  const xs = pts.map((p) => p[0] * m.width);
  const ys = pts.map((p) => p[1] * m.height);
  const y0 = Math.max(0, Math.floor(Math.min(...ys)));
  const y1 = Math.min(m.height - 1, Math.ceil(Math.max(...ys)));
  for (let y = y0; y <= y1; y++) {
    const cy = y + 0.5;
    const cross: number[] = [];
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      if (ys[i] > cy !== ys[j] > cy) cross.push(xs[j] + ((cy - ys[j]) * (xs[i] - xs[j])) / (ys[i] - ys[j]));
    }
    cross.sort((a, b) => a - b);
    for (let k = 0; k + 1 < cross.length; k += 2) {
      const a = Math.max(0, Math.ceil(cross[k] - 0.5));
      const b = Math.min(m.width - 1, Math.floor(cross[k + 1] - 0.5));
      if (b >= a) m.data.fill(value, y * m.width + a, y * m.width + b + 1);
    }
  }
}

/** A round brush along a line of points (picture fractions); r in picture widths. */
export function strokeLine(m: MaskBitmap, pts: readonly number[][], r: number, value = 255): void {
  const rp = r * m.width;
  const dab = (x: number, y: number) => {
    const [cx, cy] = [x * m.width, y * m.height];
    for (let py = Math.max(0, Math.floor(cy - rp)); py <= Math.min(m.height - 1, Math.ceil(cy + rp)); py++)
      for (let px = Math.max(0, Math.floor(cx - rp)); px <= Math.min(m.width - 1, Math.ceil(cx + rp)); px++)
        if ((px + 0.5 - cx) ** 2 + (py + 0.5 - cy) ** 2 <= rp * rp) m.data[py * m.width + px] = value;
  };
  for (let i = 0; i < pts.length; i++) {
    const a = pts[i];
    const b = pts[Math.min(i + 1, pts.length - 1)];
    const steps = Math.max(1, Math.ceil((Math.hypot((b[0] - a[0]) * m.width, (b[1] - a[1]) * m.height) / Math.max(1, rp)) * 2));
    for (let s = 0; s <= steps; s++) dab(a[0] + ((b[0] - a[0]) * s) / steps, a[1] + ((b[1] - a[1]) * s) / steps);
  }
}

const meshAt = (f: FaceAnchor, idx: readonly number[]): number[][] => (f.mesh && f.mesh.length >= 468 ? idx.map((i) => f.mesh![i]) : []);

/** The features of every face, drawn from its parts and mesh. */
export function drawFeatures(faces: readonly FaceAnchor[], w: number, h: number): Record<Feature, MaskBitmap> {
  const out = Object.fromEntries(FEATURES.map((k) => [k, blank(w, h)])) as Record<Feature, MaskBitmap>;
  for (const f of faces) {
    const parts = f.parts ?? {};
    const r = f.size;
    fillPolygon(out.eyes, parts.leftEye ?? []);
    fillPolygon(out.eyes, parts.rightEye ?? []);
    fillPolygon(out.lips, parts.outerLips ?? []);
    fillPolygon(out.lips, parts.innerLips ?? [], 0);
    fillPolygon(out.teeth, parts.innerLips ?? []);
    strokeLine(out.brows, parts.leftEyebrow ?? [], 0.045 * r);
    strokeLine(out.brows, parts.rightEyebrow ?? [], 0.045 * r);
    // The folds from the nose's wings to the mouth's corners, the cheeks round their middle.
    strokeLine(out.folds, meshAt(f, [129, 203, 206, 216, 61]), 0.04 * r);
    strokeLine(out.folds, meshAt(f, [358, 423, 426, 436, 291]), 0.04 * r);
    strokeLine(out.cheeks, meshAt(f, [50]), 0.16 * r);
    strokeLine(out.cheeks, meshAt(f, [280]), 0.16 * r);
  }
  return out;
}

/** Skin where the tool has no skin mask: each face's outline less its eyes, brows and lips. */
export function drawnSkin(faces: readonly FaceAnchor[], features: Record<Feature, MaskBitmap>, w: number, h: number): MaskBitmap {
  const m = blank(w, h);
  for (const f of faces) fillPolygon(m, f.parts?.faceOval ?? f.parts?.faceContour ?? []);
  for (const k of ["eyes", "lips", "teeth", "brows"] as const) {
    const cut = features[k].data;
    for (let i = 0; i < cut.length; i++) if (cut[i]) m.data[i] = 0;
  }
  return m;
}

// ---- computing

const parseMask = (b: ArrayBuffer | Uint8Array): MaskBitmap | null => {
  try {
    const bytes = b instanceof Uint8Array ? b : new Uint8Array(b);
    return readMaskBitmap(bytes);
  } catch {
    return null;
  }
};

async function toolMask(kind: "skin" | "hair" | "person", path: string, jpeg: () => Promise<Uint8Array>, deps: SkinDeps): Promise<MaskBitmap | null> {
  if (missingKinds.has(kind)) return null;
  try {
    const m = parseMask(await deps.aiMask(kind, await jpeg()));
    if (m) await deps.saveMask(path, SKIN_MASK_IDS[kind], maskBytes(m)).catch(() => undefined);
    return m;
  } catch (e) {
    if ((e instanceof Error ? e.message : String(e)).includes(UNAVAILABLE)) missingKinds.add(kind);
    return null;
  }
}

async function build(file: string, record: Adjust, deps: SkinDeps): Promise<SkinMap> {
  const d = await deps.detect(file, record);
  skinStats.jobs++;
  const aspect = d.aspect && d.aspect > 0 ? d.aspect : 1;
  const w = aspect >= 1 ? FEATURE_EDGE : Math.max(1, Math.round(FEATURE_EDGE * aspect));
  const h = aspect >= 1 ? Math.max(1, Math.round(FEATURE_EDGE / aspect)) : FEATURE_EDGE;
  const features = drawFeatures(d.faces, w, h);
  const reuse = deps.fromStore(d);
  let shot: Promise<Uint8Array> | null = null;
  const jpeg = () => (shot ??= deps.jpeg(file, record));
  const stored = async (kind: "skin" | "hair" | "person") => (reuse ? parseMask(await deps.loadMask(file, SKIN_MASK_IDS[kind]).catch(() => new Uint8Array())) : null);

  let person = deps.personMask(file) ?? null;
  if (person) await deps.saveMask(file, SKIN_MASK_IDS.person, maskBytes(person)).catch(() => undefined);
  else person = (await stored("person")) ?? (d.bodies?.length ? await toolMask("person", file, jpeg, deps) : null);
  // Skin and hair only matter where there are people.
  const anyone = d.faces.length > 0 || (d.bodies?.length ?? 0) > 0;
  const skinTool = anyone ? ((await stored("skin")) ?? (await toolMask("skin", file, jpeg, deps))) : null;
  const hair = anyone ? ((await stored("hair")) ?? (await toolMask("hair", file, jpeg, deps))) : null;
  const skin = skinTool ?? (d.faces.length ? drawnSkin(d.faces, features, w, h) : null);
  return { w, h, skin, hair, person, skinDrawn: !skinTool && skin !== null, features };
}

/** The skin map of a photo after its detection, computed once (until forgotten). */
export function ensureSkinMap(path: string, record: Adjust, deps: SkinDeps = defaultSkinDeps()): Promise<SkinMap> {
  const file = realPath(path);
  const known = maps.get(file);
  if (known) return Promise.resolve(known);
  const pending = running.get(file);
  if (pending) return pending;
  const job = build(file, record, deps).then((map) => {
    if (running.get(file) !== job) return map;
    running.delete(file);
    maps.set(file, map);
    tell(listeners, file, map);
    return map;
  });
  running.set(file, job);
  job.catch(() => {
    if (running.get(file) === job) running.delete(file);
  });
  return job;
}
