// Camera-matching profiles: a look table, a tone curve and optional tint bands learned from
// several raw photos of one camera so that neutral renders come out like the camera's own
// JPEGs. Training registers its profile under a private id, so that an unsaved result never
// changes how any photo renders; saving registers it as "hvmatch:" + the camera key.

import { lookKey, normalizeAdjust, type Adjust } from "../develop/adjust";
import { apply3, srgbDecode } from "../develop/renderer/colour";
import { renderForPrint } from "../export/renderForPrint";
import { lsGet, useStore } from "../store";
import { settings } from "../store/settings";
import { faceBoxes, type FaceFinder, type PixelBox, type RgbImage } from "./faces";
import { cameraJpegFrames, closestFrame, labDistance, labOf8 } from "./jpegMatch";
import { lookOnlyProfile, profiles as realProfiles, type ProfileRecord, type ProfileStore } from "./profiles";
import { saveProfileEntry, type EntrySaver } from "./profileDocs";
import { announceProfiles, SRGB_TO_PROPHOTO } from "./chart";
import { rgbToHsv } from "./lab";

export const MATCH_PREFIX = "hvmatch:";
export const MATCH_DOC = "cameraMatch";
/** Where training keeps the profile it renders through: no stored record ever names it. */
export const TRAIN_PREFIX = "hvmatch-training:";
export const MATCH_EDGE = 360;

export interface MatchOptions {
  hue: number;
  sat: number;
  val: number;
  steps: number;
  skinWeight: number;
  value?: boolean;
  tint?: boolean;
  init?: ProfileRecord;
  id?: string;
  keepExposure?: boolean;
  keepWb?: boolean;
  reference?: (path: string, w: number, h: number) => Promise<RgbImage[]>;
}

export const MATCH_DEFAULTS: Readonly<MatchOptions> = Object.freeze({ hue: 18, sat: 6, val: 3, steps: 8, skinWeight: 1 });

export type MatchRecord = ProfileRecord & {
  tint?: number[];
  trained: { files: number; dE0: number; dE: number; at: string; v: number };
};

export interface TrainResult extends Record<string, unknown> {
  profile: MatchRecord;
  trainBefore: number;
  trainAfter: number;
  testBefore: number;
  testAfter: number;
  skinBefore: number;
  skinAfter: number;
  skinFiles: number;
  skinLab: { before: number[][]; after: number[][] };
}

/** The record a training render uses: geometry and curves kept, tone and colour work off. */
export function trainingRecord(stored: unknown, profile: string | null, opts: Pick<MatchOptions, "keepExposure" | "keepWb">): Adjust {
  const a = normalizeAdjust(stored);
  const zero = { contrast: 0, brightness: 0, saturation: 0, vibrance: 0, highlights: 0, shadows: 0, whites: 0, blacks: 0, clarity: 0, dehaze: 0, structure: 0 };
  const out: Adjust = { ...a, ...zero, layers: [], spots: [], lut: null };
  if (!opts.keepExposure) out.exposure = 0;
  if (!opts.keepWb) out.wb = { ...a.wb, mode: "asShot" };
  if (profile !== undefined && profile !== a.profile) {
    out.profile = profile;
    out.base = "profile";
  }
  return out;
}

/** A fresh camera-matching profile: identity look, identity tone on 48 points. */
export function freshProfile(key: string, o: Pick<MatchOptions, "hue" | "sat" | "val" | "tint">): MatchRecord {
  const look: number[] = [];
  for (let i = 0; i < o.hue * o.sat * o.val; i++) look.push(0, 1, 1);
  const tone: number[] = [];
  for (let i = 0; i < 48; i++) {
    const x = (i / 47) ** 2.2;
    tone.push(x, x);
  }
  return {
    ...lookOnlyProfile("halvane 카메라 매칭", key, [o.hue, o.sat, o.val], look, tone),
    ...(o.tint ? { tint: Array.from({ length: 48 }, () => 1) } : {}),
    rev: 1,
    trained: { files: 0, dE0: 0, dE: 0, at: "", v: 3 },
  };
}

// ---- one update step -----------------------------------------------------------------------

const DECODE = Float64Array.from({ length: 256 }, (_, i) => srgbDecode(i / 255));
const lum = (c: readonly number[]) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
const median = (v: number[]): number => {
  const s = [...v].sort((a, b) => a - b);
  return s[s.length >> 1];
};
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const toneBin = (y: number) => clamp(Math.floor(((Math.log2(Math.max(y, 1e-4)) + 12) / 12) * 40), 0, 39);

/** The inverse of the profile's tone curve (linear to linear), searched by its y values; 1 beyond the end. */
export function inverseTone(tone: readonly number[]): (v: number) => number {
  const n = tone.length >> 1;
  return (v) => {
    if (n < 2) return v;
    if (v <= tone[1]) return tone[0];
    for (let i = 1; i < n; i++) {
      const y0 = tone[i * 2 - 1];
      const y1 = tone[i * 2 + 1];
      if (v <= y1) {
        const t = y1 > y0 ? (v - y0) / (y1 - y0) : 0;
        return tone[i * 2 - 2] + (tone[i * 2] - tone[i * 2 - 2]) * t;
      }
    }
    return 1;
  };
}

export interface Pair {
  ours: RgbImage;
  camera: RgbImage;
  faces: readonly PixelBox[];
}

/** One learning step over the pairs at rate r; returns the updated profile (a new object). */
export function updateProfile(p: MatchRecord, pairs: readonly Pair[], r: number, o: Pick<MatchOptions, "skinWeight" | "value" | "tint" | "init">): MatchRecord {
  const [H, S, V] = p.lookDims;
  const cells = H * S * V;
  const hueS: number[][] = Array.from({ length: cells }, () => []);
  const satS: number[][] = Array.from({ length: cells }, () => []);
  const valS: number[][] = Array.from({ length: cells }, () => []);
  const expo: number[][] = Array.from({ length: 40 }, () => []);
  const tintS: number[][][] = Array.from({ length: 16 }, () => [[], [], []]);
  const inv = inverseTone(p.tone);
  const skinTimes = Math.max(1, Math.round(o.skinWeight));
  for (const { ours, camera, faces } of pairs) {
    const inFace = (x: number, y: number) => faces.some((b) => x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1);
    for (let y = 0; y < ours.h; y += 2) {
      for (let x = 0; x < ours.w; x += 2) {
        const i = (y * ours.w + x) * 3;
        const a8 = [ours.rgb[i], ours.rgb[i + 1], ours.rgb[i + 2]];
        const c8 = [camera.rgb[i], camera.rgb[i + 1], camera.rgb[i + 2]];
        const camTop = Math.max(c8[0], c8[1], c8[2]);
        if (Math.max(a8[0], a8[1], a8[2]) > 250 || camTop > 250 || camTop < 4) continue;
        const lin = a8.map((v) => DECODE[v]);
        const cam = c8.map((v) => DECODE[v]);
        const yo = lum(lin);
        const yc = lum(cam);
        const oursLook = rgbToHsv(apply3(SRGB_TO_PROPHOTO, lin.map(inv)));
        const camLook = rgbToHsv(apply3(SRGB_TO_PROPHOTO, cam.map(inv)));
        const useLook = oursLook[1] >= 0.06 && camLook[1] >= 0.04 && oursLook[2] >= 0.02;
        const vc = V > 1 ? Math.min(V - 1, Math.floor(Math.min(1, oursLook[2]) * V)) : 0;
        const cell = (vc * H + Math.min(H - 1, Math.floor(oursLook[0] / (360 / H)))) * S + Math.min(S - 1, Math.floor(oursLook[1] * S));
        const times = inFace(x, y) ? skinTimes : 1;
        for (let t = 0; t < times; t++) {
          expo[toneBin(yo)].push(yc / Math.max(yo, 1e-5));
          if (o.tint && yo > 0.003 && yc > 0.003) {
            const mx = Math.max(lin[0], lin[1], lin[2]);
            if (mx - Math.min(lin[0], lin[1], lin[2]) < 0.3 * mx) {
              const band = Math.min(15, Math.floor((lum(a8) / 255) * 16));
              for (let c = 0; c < 3; c++) tintS[band][c].push(cam[c] / yc / (lin[c] / yo));
            }
          }
          if (!useLook) continue;
          let dh = camLook[0] - oursLook[0];
          dh = ((((dh + 180) % 360) + 360) % 360) - 180;
          if (Math.abs(dh) < 40) hueS[cell].push(dh);
          satS[cell].push(camLook[1] / oursLook[1]);
          if (o.value && oursLook[2] >= 0.01 && oursLook[2] <= 0.9 && camLook[2] < 0.9) valS[cell].push(camLook[2] / oursLook[2]);
        }
      }
    }
  }
  const sevenths: number[] = [];
  let seen = 0;
  for (const list of valS) for (const v of list) if (seen++ % 7 === 0) sevenths.push(v);
  const neutral = sevenths.length ? median(sevenths) : 1;

  const out: MatchRecord = { ...p, look: [...p.look], tone: [...p.tone], ...(p.tint ? { tint: [...p.tint] } : {}), rev: (p.rev ?? 0) + 1 };
  if (!o.init) {
    const ratio = expo.map((l) => (l.length > 30 ? median(l) : null));
    const ratioAt = (y: number) => {
      const pos = ((Math.log2(Math.max(y, 1e-4)) + 12) / 12) * 40 - 0.5;
      const i = clamp(Math.floor(pos), 0, 39);
      const j = clamp(i + 1, 0, 39);
      const f = clamp(pos - Math.floor(pos), 0, 1);
      const a = ratio[i] ?? ratio[j];
      const b = ratio[j] ?? ratio[i];
      return a === null || b === null ? 1 : a + (b - a) * f;
    };
    const n = out.tone.length >> 1;
    for (let k = 0; k < n; k++) {
      const y = out.tone[k * 2 + 1];
      out.tone[k * 2 + 1] = clamp(y * ratioAt(y) ** r, 0, 1);
    }
    for (let k = 1; k < n; k++) out.tone[k * 2 + 1] = Math.max(out.tone[k * 2 + 1], out.tone[k * 2 - 1] + 1e-5);
    out.tone[n * 2 - 1] = Math.min(1, out.tone[n * 2 - 1]);
    if (o.tint && out.tint) {
      const t = out.tint;
      for (let b = 0; b < 16; b++) {
        if (tintS[b][0].length < 60) continue;
        for (let c = 0; c < 3; c++) t[b * 3 + c] *= clamp(median(tintS[b][c]), 0.3, 3) ** (r / 2.2);
        const l = 0.2627 * t[b * 3] + 0.678 * t[b * 3 + 1] + 0.0593 * t[b * 3 + 2];
        for (let c = 0; c < 3; c++) t[b * 3 + c] = clamp(t[b * 3 + c] / l, 0.7, 1.4);
      }
      const before = [...t];
      for (let b = 0; b < 16; b++) {
        for (let c = 0; c < 3; c++) {
          const prev = before[Math.max(0, b - 1) * 3 + c];
          const next = before[Math.min(15, b + 1) * 3 + c];
          t[b * 3 + c] = 0.25 * prev + 0.5 * before[b * 3 + c] + 0.25 * next;
        }
      }
    }
  }
  for (let v = 0; v < V; v++) {
    for (let h = 0; h < H; h++) {
      for (let s2 = 0; s2 < S; s2++) {
        const at = (hh: number) => (v * H + ((hh + H) % H)) * S + s2;
        const own = at(h);
        const pool = (lists: number[][]) => [...lists[own], ...lists[own], ...lists[at(h - 1)], ...lists[at(h + 1)]];
        const sat = pool(satS);
        if (sat.length < 40) continue;
        const e = own * 3;
        out.look[e + 1] = clamp(out.look[e + 1] * median(sat) ** r, 0.3, 2.5);
        const hue = pool(hueS);
        if (hue.length >= 40) out.look[e] = clamp(out.look[e] + median(hue) * r, -30, 30);
        const val = pool(valS);
        if (val.length >= 40) out.look[e + 2] = clamp(out.look[e + 2] * (median(val) / neutral) ** (0.7 * r), 0.6, 1.6);
      }
    }
  }
  return out;
}

// ---- training ------------------------------------------------------------------------------

export interface MatchDeps {
  /** The photo at long edge 360 of the training record through `profile` (undefined: its own). */
  render: (path: string, profile: string | null | undefined, opts: MatchOptions) => Promise<RgbImage>;
  frames: (path: string, w: number, h: number) => Promise<RgbImage[]>;
  faces: FaceFinder;
  profiles: Pick<ProfileStore, "registerProfile" | "forgetProfile">;
  save: EntrySaver;
  now: () => number;
}

const defaultDeps: MatchDeps = {
  render: async (path, profile, opts) => (await renderForPrint([path], MATCH_EDGE, undefined, (a) => trainingRecord(a, profile === undefined ? a.profile : profile, opts)))[0],
  frames: cameraJpegFrames,
  faces: faceBoxes,
  profiles: realProfiles,
  save: saveProfileEntry,
  now: () => Date.now(),
};

/** The mean of the measured values; null when nothing measured. */
const meanOf = (v: readonly (number | null)[]): number => {
  const ok = v.filter((x): x is number => x !== null);
  return ok.length ? ok.reduce((s, x) => s + x, 0) / ok.length : 0;
};

const round1 = (v: number) => Math.round(v * 10) / 10;

interface Photo {
  path: string;
  first: RgbImage;
  camera: RgbImage;
  faces: PixelBox[];
}

/** The mean Lab difference camera minus ours inside the faces, one decimal. */
function skinLabOf(ours: RgbImage, camera: RgbImage, faces: readonly PixelBox[]): number[] {
  const sum = [0, 0, 0];
  let n = 0;
  for (const b of faces) {
    for (let y = b.y0; y < b.y1; y++) {
      for (let x = b.x0; x < b.x1; x++) {
        const i = (y * ours.w + x) * 3;
        const a = labOf8(ours.rgb[i], ours.rgb[i + 1], ours.rgb[i + 2]);
        const c = labOf8(camera.rgb[i], camera.rgb[i + 1], camera.rgb[i + 2]);
        for (let k = 0; k < 3; k++) sum[k] += c[k] - a[k];
        n++;
      }
    }
  }
  return sum.map((v) => round1(n ? v / n : 0));
}

/** One training run over the photos; the profile is registered under a private id while it runs. */
export async function trainCameraMatch(key: string, train: readonly string[], test: readonly string[], progress: (text: string) => void, options: Partial<MatchOptions> = {}, deps: MatchDeps = defaultDeps): Promise<TrainResult> {
  const o: MatchOptions = { ...MATCH_DEFAULTS, ...options };
  const id = o.id ?? TRAIN_PREFIX + key;
  progress("카메라 JPEG 읽는 중…");
  const load = async (path: string): Promise<Photo | null> => {
    const first = await deps.render(path, undefined, o);
    const frames = await (o.reference ?? deps.frames)(path, first.w, first.h).catch(() => []);
    const best = closestFrame(first, frames);
    return best ? { path, first, camera: best.frame, faces: [] } : null;
  };
  const trainSet = (await Promise.all(train.map(load))).filter((p): p is Photo => !!p);
  const testSet = (await Promise.all(test.map(load))).filter((p): p is Photo => !!p);
  if (!trainSet.length) throw new Error("카메라 JPEG가 든 사진이 없어요");
  progress("얼굴 찾는 중…");
  for (const p of [...trainSet, ...testSet]) p.faces = await deps.faces(p.first).catch(() => []);
  const skinSet = (testSet.length ? testSet : trainSet).filter((p) => p.faces.length);
  const error = (set: readonly Photo[], renders: readonly RgbImage[]) => meanOf(set.map((p, i) => labDistance(renders[i], p.camera)));
  const trainBefore = error(trainSet, trainSet.map((p) => p.first));
  const testBefore = error(testSet, testSet.map((p) => p.first));
  const skinBefore = meanOf(skinSet.map((p) => labDistance(p.first, p.camera, p.faces)));

  let profile: MatchRecord = o.init ? ({ ...structuredClone(o.init), rev: (o.init.rev ?? 0) + 1 } as MatchRecord) : freshProfile(key, o);
  const renderAll = async (set: readonly Photo[]) => {
    const out: RgbImage[] = [];
    for (const p of set) out.push(await deps.render(p.path, id, o));
    return out;
  };
  let best = { err: Infinity, look: profile.look, tone: profile.tone, tint: profile.tint };
  let finalErr = trainBefore;
  let finalRenders: RgbImage[] = [];
  try {
    for (let s = 1; s <= o.steps; s++) {
      deps.profiles.registerProfile(id, profile);
      progress(`학습 ${s}/${o.steps}…`);
      const renders = await renderAll(trainSet);
      const err = error(trainSet, renders);
      if (err < best.err) best = { err, look: profile.look, tone: profile.tone, tint: profile.tint };
      const pairs = trainSet.map((p, i) => ({ ours: renders[i], camera: p.camera, faces: p.faces }));
      profile = updateProfile(profile, pairs, s <= 3 ? 1 : 0.6, o);
    }
    deps.profiles.registerProfile(id, profile);
    finalRenders = await renderAll(trainSet);
    finalErr = error(trainSet, finalRenders);
    if (finalErr > best.err) {
      profile = { ...profile, look: best.look, tone: best.tone, ...(best.tint ? { tint: best.tint } : {}), rev: (profile.rev ?? 0) + 1 };
      deps.profiles.registerProfile(id, profile);
    }
    const testRenders = await renderAll(testSet);
    const skinRenders = await renderAll(skinSet);
    const trainAfter = Math.min(finalErr, best.err);
    const result: TrainResult = {
      profile: { ...profile, trained: { files: trainSet.length, dE0: trainBefore, dE: trainAfter, at: new Date(deps.now()).toISOString(), v: 3 } },
      trainBefore,
      trainAfter,
      testBefore,
      testAfter: error(testSet, testRenders),
      skinBefore,
      skinAfter: meanOf(skinSet.map((p, i) => labDistance(skinRenders[i], p.camera, p.faces))),
      skinFiles: skinSet.length,
      skinLab: { before: skinSet.map((p) => skinLabOf(p.first, p.camera, p.faces)), after: skinSet.map((p, i) => skinLabOf(skinRenders[i], p.camera, p.faces)) },
    };
    return result;
  } finally {
    // Only the private id was ever registered: nothing stays behind from an unsaved run.
    if (!o.id) deps.profiles.forgetProfile(id);
  }
}

/** The default run, and with test photos a second one with value and tint learning kept only when it tests better. */
export async function learnCameraMatch(key: string, train: readonly string[], test: readonly string[], progress: (text: string) => void, deps: MatchDeps = defaultDeps): Promise<TrainResult> {
  const first = await trainCameraMatch(key, train, test, progress, {}, deps);
  if (!test.length) return first;
  const second = await trainCameraMatch(key, train, test, (t) => progress("(2/2) " + t), { value: true, tint: true }, deps);
  return second.testAfter < first.testAfter - 0.1 ? second : first;
}

/** Stores the profile in "cameraMatch" and registers it for rendering. */
export async function saveCameraMatch(record: MatchRecord, deps: Pick<MatchDeps, "save" | "profiles"> = defaultDeps): Promise<void> {
  await deps.save(MATCH_DOC, record.camera, record);
  deps.profiles.registerProfile(MATCH_PREFIX + record.camera, record);
}

/** The stored camera-matching profile of a camera key, or null. */
export async function cameraMatchFor(key: string, store: Pick<ProfileStore, "settingsDoc"> = realProfiles): Promise<MatchRecord | null> {
  const v = (await store.settingsDoc(MATCH_DOC))?.[key];
  return v && typeof v === "object" ? (v as MatchRecord) : null;
}

/** The before and after errors a run reports: the test errors when it had test photos. */
export const runErrors = (r: TrainResult, tested: boolean): { before: number; after: number } => (tested ? { before: r.testBefore, after: r.testAfter } : { before: r.trainBefore, after: r.trainAfter });

/** Up to 12 photos taken evenly, the last quarter of them for testing when there are at least 6. */
export function splitPhotos(paths: readonly string[], limit = 12, testShare = (n: number) => Math.round(0.25 * n)): { train: string[]; test: string[] } {
  const step = Math.max(1, Math.floor(paths.length / limit));
  const picked = paths.filter((_, i) => i % step === 0).slice(0, limit);
  const nTest = picked.length >= 6 ? testShare(picked.length) : 0;
  return { train: picked.slice(0, picked.length - nTest), test: picked.slice(picked.length - nTest) };
}

export const statusOf = (): ((t: string) => void) => (t) => useStore.getState().say(t);

// ---- learning from the folder ------------------------------------------------------------

export const AUTO_MATCH_KEY = "halvane.autoMatch";
const RAW = /\.(cr2|cr3|nef|nrw|arw|raf|orf|rw2|dng|pef|srw|3fr|iiq|rwl)$/i;

/** The folder's raw photos (no variants, no merged images) whose camera key is `key`, in listing order. */
function folderRaws(limit: number): { path: string; key: string }[] {
  const s = useStore.getState();
  const out: { path: string; key: string }[] = [];
  for (const e of s.listing?.images ?? []) {
    if (out.length >= limit) break;
    if (e.isDir || !RAW.test(e.name) || e.path.includes("#")) continue;
    const info = s.infos[e.path];
    if (!info || info.hdr) {
      out.push({ path: e.path, key: "" });
      continue;
    }
    out.push({ path: e.path, key: lookKey(info) });
  }
  return out;
}

const one = (v: number) => v.toFixed(1);

/** The section's button: learn the current camera's profile from this folder, save it and apply it. */
export async function learnForCamera(key: string, deps: MatchDeps = defaultDeps): Promise<void> {
  const say = statusOf();
  say("같은 카메라 사진 찾는 중…");
  try {
    const paths = folderRaws(Infinity)
      .filter((p) => p.key === key)
      .slice(0, 16)
      .map((p) => p.path);
    if (paths.length < 2) throw new Error("이 폴더에 같은 카메라로 찍은 RAW가 2장 이상 있어야 해요.");
    const nTest = paths.length >= 6 ? Math.max(1, Math.round(0.25 * paths.length)) : 0;
    const train = paths.slice(0, paths.length - nTest);
    const test = paths.slice(paths.length - nTest);
    const r = await learnCameraMatch(key, train, test, say, deps);
    const { before, after } = runErrors(r, test.length > 0);
    await saveCameraMatch(r.profile, deps);
    settings.defaultProfile(key).write(MATCH_PREFIX + key);
    const s = useStore.getState();
    const info = s.current ? s.infos[s.current] : null;
    if (info && lookKey(info) === key) {
      s.update((a) => {
        a.profile = MATCH_PREFIX + key;
        a.base = "profile";
      }, { commit: true });
    }
    announceProfiles();
    say(`${key} 카메라 색 학습 완료 — 카메라 JPEG와의 색 차이 ${one(before)} → ${one(after)}`);
  } catch (e) {
    say(`카메라 색 학습 실패: ${e instanceof Error ? e.message : String(e)}`);
  }
}

/** Learns profiles for new cameras 8 s after the folder listing changes; returns the stopper. */
export function startAutoMatch(deps: MatchDeps = defaultDeps, delayMs = 8000): () => void {
  const tried = new Set<string>();
  let running = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = async () => {
    if (running || lsGet(AUTO_MATCH_KEY) === "0") return;
    running = true;
    const say = statusOf();
    try {
      const raws = folderRaws(40);
      if (raws.length < 4) return;
      const groups = new Map<string, string[]>();
      for (const r of raws) if (r.key) groups.set(r.key, [...(groups.get(r.key) ?? []), r.path]);
      for (const [key, paths] of groups) {
        if (paths.length < 4 || tried.has(key)) continue;
        tried.add(key);
        try {
          const existing = await cameraMatchFor(key);
          if (existing && (existing.trained?.v ?? 0) >= 3) {
            if (existing.trained.dE0 - existing.trained.dE > 0.2 && !settings.defaultProfile(key).read()) settings.defaultProfile(key).write(MATCH_PREFIX + key);
            continue;
          }
          const { train, test } = splitPhotos(paths);
          say(`${key} 카메라 색을 배우는 중… (처음 한 번만)`);
          const r = await learnCameraMatch(key, train, test, () => undefined, deps);
          const { before, after } = runErrors(r, test.length > 0);
          if (after < before - 0.2) {
            await saveCameraMatch(r.profile, deps);
            if (!settings.defaultProfile(key).read()) settings.defaultProfile(key).write(MATCH_PREFIX + key);
            announceProfiles();
            say(`${key} 카메라 색 학습 완료 — 색 차이 ${one(before)} → ${one(after)}. 새로 여는 사진에 적용돼요.`);
          } else say("");
        } catch {
          say("");
        }
      }
    } finally {
      running = false;
    }
  };
  const off = useStore.subscribe((s, p) => {
    if (s.listing === p.listing) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void run(), delayMs);
  });
  return () => {
    off();
    if (timer) clearTimeout(timer);
  };
}
