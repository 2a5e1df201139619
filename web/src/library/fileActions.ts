// What the page does with the photo files themselves: handing them to another application,
// a 16-bit TIFF for an outside editor, copying metadata from the current photo, shifting the
// capture time, revealing, renaming, moving, new thumbnails, file names to the clipboard and
// the white-balance nudges. Each works on the action's targets (the selection or the current
// photo); file operations act once per file, whatever variants of it are targeted.

import { hotSwitch, startHotFolder } from "../capture/hot";
import { api } from "../core/api";
import type { Listing } from "../core/types";
import { asShotTT, nudgedWb } from "../colour/wb";
import { captureTime, type Adjust, type Meta } from "../develop/adjust";
import { exportImages, type ExportOptions } from "../export/exportImages";
import { ask } from "../frame/dialogs";
import { registerFeature } from "../frame/features";
import { changeEach } from "../panels/metaOps";
import { useStore, type StoreState } from "../store";
import { extOf, fileName, folderOf, realPath, stemOf, variantId } from "../store/address";
import { errorText } from "../store/context";
import { newRecipe } from "../store/recipes";
import { visibleRows } from "../store/selection";
import { settings } from "../store/settings";
import { currentSessionName, expandName } from "./naming";

type Store = { getState: () => StoreState; setState: (p: Partial<StoreState>) => void };

export interface FileActionDeps {
  store: Store;
  openWith: (paths: string[], app: string) => Promise<unknown>;
  listFolder: (path: string) => Promise<Listing>;
  renameFiles: (items: [string, string][]) => Promise<string[]>;
  moveFiles: (files: string[], dest: string) => Promise<string[]>;
  clearThumbs: (paths: string[]) => Promise<unknown>;
  copyText: (text: string) => Promise<unknown>;
  reveal: (path: string) => Promise<unknown>;
  pickApp: () => Promise<string | null>;
  pickFolder: (start?: string) => Promise<string | null>;
  ask: (title: string, value: string) => Promise<string | null>;
  exportImages: (addresses: readonly string[], opts: ExportOptions) => Promise<string[]>;
  sessionName: () => string;
}

export const fileActionDeps = (): FileActionDeps => ({
  store: useStore,
  openWith: (paths, app) => api.openWith(paths, app),
  listFolder: (p) => api.listFolder(p),
  renameFiles: (items) => api.renameFiles(items),
  moveFiles: (files, dest) => api.moveFiles(files, dest),
  clearThumbs: (paths) => api.clearThumbs(paths),
  copyText: (text) => api.copyText(text),
  reveal: (p) => api.reveal(p),
  pickApp: () => api.pickApp(),
  pickFolder: (start) => api.pickFolder(start),
  ask: (title, value) => ask(title, value),
  exportImages: (addresses, opts) => exportImages(addresses, opts),
  sessionName: () => currentSessionName(),
});

export const NEED_PRIMARY = "대표 사진 하나와 함께 받을 사진들을 선택하세요";
export const NO_CAPTURE_TIME = "이 사진에는 촬영 시간이 없어요";
export const TIME_FORMAT = "시간 형식: 2026-11-27 14:30:00";
export const NAME_CLASH = "같은 이름이 생겨요 — {seq}를 넣어 주세요";
export const DEFAULT_BATCH_NAME = "{session}_{seq}";

const say = (d: FileActionDeps, text: string) => d.store.getState().say(text);

/** The files behind the targets: base paths, each once, in the targets' order. */
export function targetFiles(targets: readonly string[]): string[] {
  return [...new Set(targets.map(realPath))];
}


/** The editor application's name: its file name without ".desktop" (or a bundle's ".app"). */
export function appName(path: string): string {
  return fileName(path.replace(/\/+$/, "")).replace(/\.(desktop|app)$/i, "");
}

/** The stored editor, or the one the user picks now (then stored); null when none is picked. */
export async function chooseApp(d: FileActionDeps = fileActionDeps(), force = false): Promise<string | null> {
  const known = settings.editWithApp.read();
  if (known && !force) return known;
  const picked = await d.pickApp();
  if (!picked) return null;
  settings.editWithApp.write(picked);
  return picked;
}

/** The application to hand to `open_with`: the desktop id, which is the entry's file name. */
const launchId = (app: string): string => fileName(app.replace(/\/+$/, ""));

export async function openWithApp(targets: readonly string[], d: FileActionDeps = fileActionDeps()): Promise<void> {
  const files = targetFiles(targets);
  if (!files.length) return;
  const app = await chooseApp(d);
  if (!app) return;
  await d.openWith(files, launchId(app));
  say(d, `${files.length}장을 ${appName(app)}에서 열었어요`);
}

/**
 * The first suffix ("", "_1", "_2", …) for which stem + suffix + ".tif" names no file among
 * `names`, compared ignoring case.
 */
export function freeTiffSuffix(stem: string, names: readonly string[]): string {
  const taken = new Set(names.map((n) => n.toLowerCase()));
  for (let n = 0; ; n++) {
    const suffix = n ? `_${n}` : "";
    if (!taken.has(`${stem}${suffix}.tif`.toLowerCase())) return suffix;
  }
}

/** A 16-bit TIFF of each target beside its original, opened in the editor application. */
export async function editWithApp(targets: readonly string[], d: FileActionDeps = fileActionDeps()): Promise<void> {
  if (!targets.length) return;
  const app = await chooseApp(d);
  if (!app) return;
  const written: string[] = [];
  try {
    for (const address of [...new Set(targets)]) {
      const file = realPath(address);
      const folder = folderOf(file);
      const variant = variantId(address);
      const stem = stemOf(fileName(file)) + (variant ? `_${variant}` : "");
      const names = (await d.listFolder(folder)).images.map((e) => e.name);
      const suffix = freeTiffSuffix(stem, names);
      // The export adds the variant to the photo's own name; the suffix comes after it.
      const recipe = newRecipe("Edit With", { format: "tiff16", quality: 100, colorspace: "adobergb", longEdge: 0, folder, suffix, naming: "" });
      written.push(...(await d.exportImages([address], { recipes: [recipe], quiet: true })));
    }
  } catch (err) {
    say(d, errorText(err));
    return;
  }
  await d.store.getState().refreshFolder().catch(() => undefined);
  if (!written.length) return;
  await d.openWith(written, launchId(app));
  say(d, `${written.length}장을 TIFF로 만들어 ${appName(app)}에서 열었어요`);
}

/** Copies the current photo's keywords (or all its descriptive metadata) to the other selected photos. */
export async function copyFromPrimary(everything: boolean, d: FileActionDeps = fileActionDeps()): Promise<void> {
  const s = d.store.getState();
  const cur = s.current;
  const others = s.selected.filter((a) => a !== cur);
  if (!cur || !others.length) return say(d, NEED_PRIMARY);
  const rec = s.sidecars[cur] ?? (await s.ensureSidecar(cur).catch(() => null));
  const meta: Partial<Meta> = rec?.meta ?? {};
  const keys = everything ? (["title", "caption", "keywords", "creator", "copyright"] as const) : (["keywords"] as const);
  const fields: Partial<Meta> = {};
  for (const k of keys) {
    const v = meta[k];
    fields[k] = (k === "keywords" ? (Array.isArray(v) ? [...v] : []) : typeof v === "string" ? v : "") as never;
  }
  await d.store.getState().setMeta(fields, others);
  say(d, `${others.length}장에 ${everything ? "메타데이터를" : "키워드를"} 복사했어요`);
}

const two = (n: number) => String(n).padStart(2, "0");

/** A time in Unix seconds as local "YYYY-MM-DD hh:mm:ss". */
export function localTimeText(seconds: number): string {
  const t = new Date(seconds * 1000);
  return `${String(t.getFullYear()).padStart(4, "0")}-${two(t.getMonth() + 1)}-${two(t.getDate())} ${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
}

const TIME_ANSWER = /^\s*(\d{4})\s*[-./:]\s*(\d{1,2})\s*[-./:]\s*(\d{1,2})(?:\s*T\s*|\s+)(\d{1,2})\s*:\s*(\d{1,2})(?:\s*:\s*(\d{1,2}))?\s*$/i;

/**
 * An answered capture time in Unix seconds, read as local time; null when it does not parse
 * or a field is out of range, since `Date` would roll "02-30" or "13:75" into another time.
 */
export function parseLocalTime(text: string): number | null {
  const m = TIME_ANSWER.exec(text);
  if (!m) return null;
  const [y, mo, day, h, mi, sec] = [m[1], m[2], m[3], m[4], m[5], m[6] ?? "0"].map(Number);
  const lastDay = new Date(y, mo, 0).getDate();
  if (mo < 1 || mo > 12 || day < 1 || day > lastDay || h > 23 || mi > 59 || sec > 59) return null;
  const at = new Date(y, mo - 1, day, h, mi, sec);
  // A wall-clock time the clock skips (the hour a daylight-saving change leaves out) is no time.
  if (at.getFullYear() !== y || at.getMonth() !== mo - 1 || at.getDate() !== day || at.getHours() !== h || at.getMinutes() !== mi) return null;
  return Math.floor(at.getTime() / 1000);
}

/** "+2시간", "-1.5시간" or "+30초": the shift as the status names it. */
export function shiftText(d: number): string {
  const sign = d >= 0 ? "+" : "";
  const hours = Math.round((d / 3600) * 100) / 100;
  return Math.abs(hours) >= 1 ? `${sign}${hours}시간` : `${sign}${d}초`;
}

/** Moves the capture time of every target by what the answer moves the current photo's. */
export async function changeCaptureTime(targets: readonly string[], d: FileActionDeps = fileActionDeps()): Promise<void> {
  const s = d.store.getState();
  const cur = s.current;
  const taken = cur ? captureTime(s.infos[cur]?.timestamp) : null;
  if (!cur || taken === null) return say(d, NO_CAPTURE_TIME);
  const list = targets.length ? [...targets] : [cur];
  const n = captureTime(taken, s.sidecars[cur]?.meta) ?? taken;
  const answer = await d.ask(`새 촬영 시간 (선택한 ${list.length}장을 같은 만큼 옮겨요)`, localTimeText(n));
  if (answer === null) return;
  const at = parseLocalTime(answer);
  if (at === null) return say(d, TIME_FORMAT);
  const delta = at - n;
  const { changed } = await changeEach(list, (meta) => {
    const own = typeof meta.timeShift === "number" && Number.isFinite(meta.timeShift) ? meta.timeShift : 0;
    return { timeShift: own + delta };
  }, d.store);
  say(d, `${changed}장의 촬영 시간을 ${shiftText(delta)} 옮겼어요 (내보내기 EXIF·이름에 반영)`);
}

export async function revealFirst(targets: readonly string[], d: FileActionDeps = fileActionDeps()): Promise<void> {
  const first = targetFiles(targets)[0];
  if (first) await d.reveal(first);
}

/** New thumbnails for the target files: the stored ones, and every variant's in the store, go. */
export async function regenerateThumbs(targets: readonly string[], d: FileActionDeps = fileActionDeps()): Promise<void> {
  const files = targetFiles(targets);
  if (!files.length) return;
  await d.clearThumbs(files);
  const drop = new Set(files);
  const thumbs = Object.fromEntries(Object.entries(d.store.getState().thumbs).filter(([a]) => !drop.has(realPath(a))));
  d.store.setState({ thumbs });
  say(d, `미리보기 ${files.length}장을 다시 만들어요`);
}

export async function copyFileNames(targets: readonly string[], d: FileActionDeps = fileActionDeps()): Promise<void> {
  const files = targetFiles(targets);
  if (!files.length) return;
  await d.copyText(files.map(fileName).join("\n"));
  say(d, `파일 이름 ${files.length}개를 클립보드에 복사했어요`);
}

/** The target files in the grid's order (files the grid does not show go last, as given). */
function inGridOrder(s: StoreState, files: readonly string[]): string[] {
  const order = new Map<string, number>();
  for (const [i, r] of visibleRows(s).entries()) if (!order.has(realPath(r.path))) order.set(realPath(r.path), i);
  const at = (f: string) => order.get(f) ?? Number.MAX_SAFE_INTEGER;
  return [...files].sort((a, b) => at(a) - at(b));
}

export interface BatchOptions {
  /** The first {seq} number; 1 when not given. */
  start?: number;
  /** Names clash only with the same extension too (case ignored), as files on disk do. */
  byExtension?: boolean;
  /** A file's time when it has no capture time (the panel's preview uses the file's date). */
  fallbackTime?: (file: string) => number | null;
}

/**
 * The new names of a batch rename, in the files' order, and whether two of them clash: the
 * same name, and with `byExtension` the same lower-cased extension as well.
 */
export function batchNames(template: string, files: readonly string[], s: Pick<StoreState, "infos" | "sidecars">, session: string, opts: BatchOptions = {}): { names: string[]; clash: boolean } {
  const names = files.map((f, i) => {
    const meta = s.sidecars[f]?.meta;
    const info = s.infos[f];
    return expandName(template, {
      path: f,
      index: i,
      start: opts.start ?? 1,
      session,
      timestamp: captureTime(info?.timestamp, meta) ?? opts.fallbackTime?.(f) ?? null,
      camera: info?.model ?? "",
      rating: typeof meta?.rating === "number" ? meta.rating : 0,
      label: meta?.label ?? null,
    });
  });
  const seen = new Set<string>();
  let clash = false;
  for (const [i, n] of names.entries()) {
    const key = (opts.byExtension ? `${n}.${extOf(fileName(files[i]))}` : n).toLowerCase();
    if (seen.has(key)) clash = true;
    seen.add(key);
  }
  return { names, clash };
}

/** Renames one photo, or (forced, or with several targeted) all of them by a template. */
export async function renamePhotos(targets: readonly string[], batch: boolean, d: FileActionDeps = fileActionDeps()): Promise<void> {
  const s = d.store.getState();
  const files = inGridOrder(s, targetFiles(targets));
  if (!files.length) return;
  let pairs: [string, string][];
  if (!batch && files.length === 1) {
    const stem = stemOf(fileName(files[0]));
    const answer = (await d.ask("새 파일 이름 (확장자 빼고)", stem))?.trim();
    if (!answer || answer === stem) return;
    pairs = [[files[0], answer]];
  } else {
    const template = await d.ask(
      `${files.length}장 이름 일괄 변경 — {session} {name} {seq} {seq:4} {date} {time} {camera} {rating} {label}`,
      settings.batchRename.read() || DEFAULT_BATCH_NAME,
    );
    if (template === null || !template.trim()) return;
    settings.batchRename.write(template);
    const { names, clash } = batchNames(template, files, d.store.getState(), d.sessionName(), { byExtension: true });
    if (clash) return say(d, NAME_CLASH);
    pairs = files.map((f, i) => [f, names[i]] as [string, string]).filter(([f, n]) => stemOf(fileName(f)) !== n);
    if (!pairs.length) return;
  }
  await applyRenames(pairs, d);
}

/** Renames by (path, new stem) pairs, then shows the folder as it is now. */
export async function applyRenames(pairs: [string, string][], d: FileActionDeps = fileActionDeps()): Promise<void> {
  const wasCurrent = d.store.getState().current;
  let renamed: string[];
  try {
    renamed = await d.renameFiles(pairs);
  } catch (err) {
    await d.store.getState().refreshFolder().catch(() => undefined);
    return say(d, `이름을 바꾸지 못했어요: ${errorText(err)}`);
  }
  await d.store.getState().refreshFolder().catch(() => undefined);
  if (pairs.length === 1 && renamed.length === 1) {
    const [old] = pairs[0];
    if (wasCurrent && realPath(wasCurrent) === old) {
      const variant = variantId(wasCurrent);
      await d.store.getState().setCurrent(variant ? `${renamed[0]}#${variant}` : renamed[0]).catch(() => undefined);
    }
    return say(d, `${fileName(old)} → ${fileName(renamed[0])}`);
  }
  say(d, `${renamed.length}장 이름을 바꿨어요`);
}

export async function moveToFolder(targets: readonly string[], d: FileActionDeps = fileActionDeps()): Promise<void> {
  const files = targetFiles(targets);
  if (!files.length) return;
  const open = d.store.getState().listing?.path;
  const dest = await d.pickFolder(open ?? undefined);
  if (!dest || dest.replace(/\/+$/, "") === open?.replace(/\/+$/, "")) return;
  const moved = await d.moveFiles(files, dest);
  await d.store.getState().refreshFolder().catch(() => undefined);
  say(d, `${moved.length}장을 ${fileName(dest.replace(/\/+$/, ""))} 폴더로 옮겼어요`);
}

/** Our steps for the white-balance shortcuts: kelvin for temperature, units for tint. */
export const WB_TEMP_STEP = 100;
export const WB_TINT_STEP = 2;

export function nudgeWb(dTemp: number, dTint: number, store: Store = useStore): void {
  const s = store.getState();
  const cur = s.current;
  if (!cur) return;
  const info = s.infos[cur];
  const asShot = info ? asShotTT(cur, info) : { temp: 6500, tint: 0 };
  s.update((a) => {
    a.wb = nudgedWb(a.wb, asShot, dTemp, dTint);
  }, { commit: true });
}

/** The file actions, as one feature. */
export function registerFileActions(): () => void {
  return registerFeature({
    actions: {
      "file.openWith": (t) => openWithApp(t),
      "file.editWith": (t) => editWithApp(t),
      "file.chooseApp": () => chooseApp(fileActionDeps(), true),
      "meta.copyKeywords": () => copyFromPrimary(false),
      "meta.copyPrimary": () => copyFromPrimary(true),
      "meta.changeTime": (t) => changeCaptureTime(t),
      "file.reveal": (t) => revealFirst(t),
      "file.regenerate": (t) => regenerateThumbs(t),
      "file.filenames": (t) => copyFileNames(t),
      "img.rename": (t) => renamePhotos(t, false),
      "img.batchRename": (t) => renamePhotos(t, true),
      "img.moveTo": (t) => moveToFolder(t),
      "wb.kUp": () => nudgeWb(WB_TEMP_STEP, 0),
      "wb.kDown": () => nudgeWb(-WB_TEMP_STEP, 0),
      "wb.tUp": () => nudgeWb(0, WB_TINT_STEP),
      "wb.tDown": () => nudgeWb(0, -WB_TINT_STEP),
      "cap.hotPick": () => hotSwitch(true),
      "cap.hotUse": () => hotSwitch(false),
    },
    jobs: [() => startHotFolder()],
  });
}
