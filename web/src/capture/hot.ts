// The hot folder: a folder another program writes into, whose settled files are moved (or
// copied) into the current capture folder and named after the capture template.

import { create } from "zustand";
import { api } from "../core/api";
import { renameNewCaptures } from "../library/naming";
import { useStore } from "../store";
import { fileName, joinPath } from "../store/address";
import { errorText } from "../store/context";
import { lsGet, lsJson, lsSet } from "../store/local";
import { settings } from "../store/settings";

export interface HotState {
  on: boolean;
  src: string;
  copy: boolean;
  taken: number;
  last: string;
  err: string;
}

const HOT_KEY = "halvane.hot";
const SUB_KEY = "halvane.capSub";
export const OPEN_CAPTURE_FIRST = "세션이나 캡처 폴더를 먼저 여세요";

function stored(): { src: string; copy: boolean; on: boolean } {
  const v = lsJson<unknown>(HOT_KEY, {});
  const o = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const src = typeof o.src === "string" ? o.src : "";
  return { src, copy: o.copy === true, on: o.on === true && !!src };
}

export const useHot = create<HotState>()(() => ({ ...stored(), taken: 0, last: "", err: "" }));
useHot.subscribe((s) => void lsSet(HOT_KEY, JSON.stringify({ src: s.src, copy: s.copy, on: s.on })));

export const captureSubPattern = (): string => lsGet(SUB_KEY) ?? "";
export const setCaptureSubPattern = (pattern: string): void => void lsSet(SUB_KEY, pattern);

/** The sub-folder pattern with "{date}" as YYYYMMDD (local) and no path separators. */
export function expandSub(pattern: string, date: Date = new Date()): string {
  const d = `${String(date.getFullYear()).padStart(4, "0")}${String(date.getMonth() + 1).padStart(2, "0")}${String(date.getDate()).padStart(2, "0")}`;
  return pattern.replaceAll("{date}", d).replace(/[/:\\]/g, "_").trim();
}

/** Where captures go now: the session's capture folder, else the open folder; empty without either. */
export function captureFolder(): string {
  const s = useStore.getState();
  const root = typeof s.session?.root === "string" ? s.session.root : "";
  const cap = s.session?.folders?.capture;
  const base = root && cap ? joinPath(root, cap) : (s.listing?.path ?? "");
  const sub = expandSub(captureSubPattern());
  return base && sub ? joinPath(base, sub) : base;
}

let scanning = false;

/** Takes what settled in the hot folder; the hot folder switches itself off on a failure. */
export async function hotScan(take: typeof api.hotTake = (...a) => api.hotTake(...a)): Promise<string[]> {
  const h = useHot.getState();
  const dest = captureFolder();
  if (!h.on || !h.src || !dest || scanning) return [];
  scanning = true;
  try {
    const got = await take(h.src, dest, h.copy, 1500);
    if (!got.length) return [];
    const named = await renameNewCaptures(got);
    const st = useStore.getState();
    if (st.listing?.path === dest) await st.refreshFolder();
    else await st.openFolder(dest);
    if (settings.captureAutoSelect.read()) await useStore.getState().setCurrent(named[named.length - 1]).catch(() => undefined);
    useHot.setState((s) => ({ taken: s.taken + named.length, last: fileName(named[named.length - 1]), err: "" }));
    return named;
  } catch (err) {
    useHot.setState({ err: errorText(err), on: false });
    return [];
  } finally {
    scanning = false;
  }
}

/** Scans every 1.5 s, the first time 1.5 s from now; returns the stopper. */
export function startHotFolder(every = 1500): () => void {
  const t = setInterval(() => void hotScan(), every);
  return () => clearInterval(t);
}

/** Picks the watched folder (starting at the current one); true when one was chosen. */
async function pickHot(pick: (start?: string) => Promise<string | null>): Promise<boolean> {
  const chosen = await pick(useHot.getState().src || undefined);
  if (!chosen) return false;
  useHot.setState({ src: chosen, err: "" });
  return true;
}

/** The hot-folder switch: choosing only, or turning it on and off (choosing first when none is set). */
export async function hotSwitch(chooseOnly: boolean, pick: (start?: string) => Promise<string | null> = (s) => api.pickFolder(s)): Promise<void> {
  const say = (t: string) => useStore.getState().say(t);
  if (chooseOnly || !useHot.getState().src) {
    if (!(await pickHot(pick))) return;
    if (chooseOnly) return say(`핫 폴더: ${fileName(useHot.getState().src)}`);
  }
  const on = !useHot.getState().on;
  if (on && !captureFolder()) return say(OPEN_CAPTURE_FIRST);
  useHot.setState({ on, err: "" });
  say(on ? "핫 폴더 사용: 켬" : "핫 폴더 사용: 끔");
  if (on) void hotScan();
}

export const DEFAULT_HOT_NAME = "halvane 핫 폴더";

/** The default hot folder inside the user's Pictures folder, made and shown; null without Pictures. */
export async function makeDefaultHotFolder(): Promise<string | null> {
  const dirs = (await api.homeDirs().catch(() => [])) as unknown;
  const pictures = Array.isArray(dirs) ? (dirs as { name?: unknown; path?: unknown }[]).find((d) => d?.name === "Pictures") : undefined;
  if (typeof pictures?.path !== "string" || !pictures.path) return null;
  const folder = joinPath(pictures.path, DEFAULT_HOT_NAME);
  await api.mkdir(folder).catch(() => undefined);
  await api.reveal(folder).catch(() => undefined);
  return folder;
}

/** The help blocks' "receive through the hot folder": the default folder when none is chosen, then on. */
export async function enableHotFolder(src: string): Promise<void> {
  if (!src) {
    const made = await makeDefaultHotFolder();
    if (!made) return;
    useHot.setState({ src: made });
  }
  if (!captureFolder()) {
    useHot.setState({ err: `${OPEN_CAPTURE_FIRST}.` });
    return;
  }
  useHot.setState({ on: true, err: "" });
  void hotScan();
}
