// Culling aids in the grid: face close-ups, the eye check, the best frame of each burst and
// stacks of similar shots. The vision work goes through two small queues; an answer that the
// vision tool is missing stops the queue instead of reading as "no face".

import { create } from "zustand";
import { api } from "../../core/api";
import { basePath, buildStacks, type Row } from "../../library/browse";
import { bestFrames, eyeRecord, eyeScore, faceSquare, similarGroups, type EyeRecord, type FaceInfo } from "../../library/cull";
import { useStore } from "../../store";
import { visibleRows } from "../../store/selection";

export interface CullState {
  faceOn: boolean;
  hideClosed: boolean;
  /** Face crop URL, null for "no face"; absent while undetermined. */
  crops: Record<string, string | null>;
  /** Eye record, null for "no face large enough"; absent while undetermined. */
  eyes: Record<string, EyeRecord | null>;
  /** Edited previews shown in place of the thumbnail. */
  edited: Record<string, string>;
  /** Progress of the similar-stack search, shown in the bar. */
  progress: string;
  /** Similar stacks of the open folder, when computed. */
  similar: Map<string, string[]> | null;
}

export const useCulling = create<CullState>()(() => ({
  faceOn: false, hideClosed: false, crops: {}, eyes: {}, edited: {}, progress: "", similar: null,
}));

// A build without the analysis, or no vision tool beside the program at all.
const UNAVAILABLE = /is not available in this build|AI 도우미\(halvane-vision\)를 찾을 수 없어요/;
const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** Jobs per key, at most `limit` at a time; a key runs once until `clear`. */
export function jobQueue(limit: number) {
  const waiting: { key: string; run: () => Promise<void> }[] = [];
  const known = new Map<string, Promise<void>>();
  let running = 0;
  let stopped = false;
  const pump = () => {
    while (!stopped && running < limit && waiting.length) {
      const job = waiting.shift()!;
      running++;
      void job.run().finally(() => {
        running--;
        pump();
      });
    }
  };
  return {
    /** Queues the job unless its key is queued, running or done; resolves when it has run. */
    push(key: string, run: () => Promise<void>): Promise<void> {
      const had = known.get(key);
      if (had) return had;
      // A stopped queue runs nothing; the caller finds the result missing.
      if (stopped) return Promise.resolve();
      let done!: () => void;
      const p = new Promise<void>((r) => (done = r));
      known.set(key, p);
      waiting.push({ key, run: () => run().catch(() => undefined).finally(done) });
      pump();
      return p;
    },
    /**
     * Moves the waiting jobs of these keys to the front, in this order: the cells near the view
     * go before those asked for earlier and scrolled away, which still run after them.
     */
    first(keys: readonly string[]): void {
      const rank = new Map(keys.map((k, i) => [k, i]));
      const near = waiting.filter((j) => rank.has(j.key)).sort((a, b) => rank.get(a.key)! - rank.get(b.key)!);
      const rest = waiting.filter((j) => !rank.has(j.key));
      waiting.splice(0, waiting.length, ...near, ...rest);
    },
    /** Drops what waits; with `stop`, takes no more jobs until `clear`. */
    drop(stop = false): void {
      for (const j of waiting.splice(0)) known.delete(j.key);
      stopped = stop;
    },
    clear(): void {
      waiting.splice(0);
      known.clear();
      stopped = false;
    },
    get stopped() {
      return stopped;
    },
    running: () => running,
  };
}

const faceJobs = jobQueue(2);
const eyeJobs = jobQueue(2);
/** The message of a failed vision answer, shown once per failure kind until the view is switched off. */
let told = new Set<string>();

function tellOnce(msg: string): void {
  if (told.has(msg)) return;
  told.add(msg);
  useStore.getState().say(msg);
}

/** A failed vision call: leaves the photo undetermined; a missing tool stops the queue. */
function visionFailed(queue: ReturnType<typeof jobQueue>, e: unknown): never {
  const msg = errorText(e);
  if (UNAVAILABLE.test(msg)) queue.drop(true);
  tellOnce(`얼굴 인식을 쓸 수 없어요: ${msg}`);
  throw e;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const listIn = (reply: unknown, key: string): unknown[] =>
  Array.isArray(reply) ? reply : isRecord(reply) && Array.isArray(reply[key]) ? (reply[key] as unknown[]) : [];
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export function facesOf(reply: unknown): { x: number; y: number; w: number; h: number }[] {
  return listIn(reply, "faces").flatMap((f) => {
    if (!isRecord(f)) return [];
    const [x, y, w, h] = [num(f.x), num(f.y), num(f.w), num(f.h)];
    return x === undefined || y === undefined || w === undefined || h === undefined ? [] : [{ x, y, w, h }];
  });
}

export function faceInfosOf(reply: unknown): FaceInfo[] {
  return listIn(reply, "faces").flatMap((f) =>
    isRecord(f) && num(f.w) !== undefined ? [{ w: num(f.w)!, quality: num(f.quality), leftEye: num(f.leftEye), rightEye: num(f.rightEye) }] : [],
  );
}

async function cropOf(bytes: Uint8Array, faces: { x: number; y: number; w: number; h: number }[]): Promise<string | null> {
  const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }));
  try {
    const sq = faceSquare(faces, bitmap.width, bitmap.height);
    if (!sq) return null;
    const canvas = new OffscreenCanvas(360, 360);
    const g = canvas.getContext("2d")!;
    g.imageSmoothingQuality = "high";
    g.drawImage(bitmap, sq.x, sq.y, sq.side, sq.side, 0, 0, 360, 360);
    return URL.createObjectURL(await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 }));
  } finally {
    bitmap.close();
  }
}

function wantFace(path: string): void {
  if (faceJobs.stopped || path in useCulling.getState().crops) return;
  void faceJobs.push(path, async () => {
    const bytes = await api.thumbBytes(basePath(path), 1600);
    const reply = await api.aiFaces(bytes).catch((e) => visionFailed(faceJobs, e));
    const faces = facesOf(reply);
    const crop = faces.length ? await cropOf(bytes, faces) : null;
    useCulling.setState((c) => ({ crops: { ...c.crops, [path]: crop } }));
  });
}

/** Runs the eye check of a photo (once); rejects with the vision tool's message. */
export function eyeCheck(path: string): Promise<void> {
  if (path in useCulling.getState().eyes) return Promise.resolve();
  let failure: unknown = null;
  const p = eyeJobs.push(path, async () => {
    try {
      const bytes = await api.thumbBytes(basePath(path), 1600);
      const reply = await api.aiFaceInfo(bytes).catch((e) => visionFailed(eyeJobs, e));
      const rec = eyeRecord(faceInfosOf(reply));
      useCulling.setState((c) => ({ eyes: { ...c.eyes, [path]: rec } }));
    } catch (e) {
      failure = e;
      throw e;
    }
  });
  return p.then(() => {
    if (failure) throw failure;
    if (!(path in useCulling.getState().eyes)) throw new Error(eyeJobs.stopped ? "얼굴 인식을 쓸 수 없어요" : "얼굴 검사를 하지 못했어요");
  });
}

/**
 * The cells near the grid's view ask for their face crop and eye check while the face view is on,
 * in the order given (nearest the middle of the view first), ahead of any asked for before.
 */
export function wantCulling(paths: readonly string[]): void {
  if (!useCulling.getState().faceOn) return;
  for (const p of paths) {
    wantFace(p);
    if (!eyeJobs.stopped && !(p in useCulling.getState().eyes)) eyeCheck(p).catch(() => undefined);
  }
  faceJobs.first(paths);
  eyeJobs.first(paths);
}

export function setFaceView(on: boolean): void {
  if (!on) {
    faceJobs.clear();
    eyeJobs.clear();
    told = new Set();
  }
  useCulling.setState({ faceOn: on });
}

/** The groups the best-frame pick chooses from: the stacks shown, else time stacks, else everything. */
function burstGroups(rows: readonly Row[]): string[][] {
  const st = useStore.getState();
  const c = useCulling.getState();
  const stacks = st.browse.stack && st.browse.stackMode === "similar" && c.similar ? c.similar : buildStacks(rows, st.browse.stackGap ?? 2);
  const groups = [...stacks.values()];
  return groups.length ? groups : [rows.map((r) => r.path)];
}

/** Picks the best frame of every burst by the eye check; stops on a failed check. */
export async function pickBestFrames(): Promise<void> {
  const st = useStore.getState();
  const rows = visibleRows(st);
  const groups = burstGroups(rows);
  const members = groups.flat();
  let done = 0;
  st.say(`얼굴 검사 중 0/${members.length}`);
  try {
    for (const p of members) {
      await eyeCheck(p);
      done++;
      useStore.getState().say(`얼굴 검사 중 ${done}/${members.length}`);
    }
  } catch (e) {
    // A failed check is not a closed eye: nothing is selected.
    useStore.getState().say(`베스트 컷을 고르지 못했어요: ${errorText(e)}`);
    return;
  }
  const eyes = useCulling.getState().eyes;
  const winners = bestFrames(groups, (p) => eyeScore(eyes[p]));
  if (!winners.length) return;
  await useStore.getState().setCurrent(winners[0]);
  useStore.getState().select(winners, `묶음 ${groups.length}개에서 베스트 컷 ${winners.length}장을 선택했어요 — 별점이나 Selects로 옮기세요`);
}

/** Feature vectors of this page's life; a failed batch is never kept. */
const prints = new Map<string, number[]>();
let similarRun = 0;

const byTime = (a: Row, b: Row) => a.mtime - b.mtime || a.name.localeCompare(b.name);

/** Computes the similar stacks of the rows (photos, no variants); a failed batch leaves none. */
export async function computeSimilar(rows: readonly Row[], threshold: number): Promise<Map<string, string[]> | null> {
  const run = ++similarRun;
  const ordered = rows.filter((r) => !r.path.includes("#")).sort(byTime).map((r) => r.path);
  const missing = ordered.filter((p) => !prints.has(p));
  const total = missing.length;
  for (let i = 0; i < missing.length; i += 16) {
    if (run !== similarRun) return null;
    useCulling.setState({ progress: `비슷한 사진 찾는 중 ${i}/${total}` });
    const batch = missing.slice(i, i + 16);
    let reply: unknown;
    try {
      reply = await api.featurePrints(batch);
    } catch (e) {
      if (run === similarRun) {
        useCulling.setState({ progress: "", similar: null });
        useStore.getState().say(`비슷한 사진을 찾지 못했어요: ${errorText(e)}`);
      }
      return null;
    }
    const list = Array.isArray(reply) ? reply : [];
    batch.forEach((p, k) => {
      const v = list[k];
      prints.set(p, Array.isArray(v) ? v.filter((x): x is number => typeof x === "number") : []);
    });
  }
  if (run !== similarRun) return null;
  const groups = similarGroups(ordered, (p) => prints.get(p), threshold);
  useCulling.setState({ progress: "", similar: groups });
  return groups;
}

/** Forgets the folder's face and eye results (a new folder opened). */
export function resetCulling(): void {
  faceJobs.clear();
  eyeJobs.clear();
  similarRun++;
  const c = useCulling.getState();
  for (const u of Object.values(c.crops)) if (u) URL.revokeObjectURL(u);
  useCulling.setState({ crops: {}, eyes: {}, progress: "", similar: null });
}
