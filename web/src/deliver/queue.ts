// The upload queue: photos waiting to go to a gallery, kept in the settings "galleryUploads"
// across restarts and sent in batches of up to 4 alike items. An item that fails for a reason
// another try can mend (no connection, 401, 408, 429, 5xx) stays and the run is tried again in
// 60 s; any other failure, a photo that cannot be developed among them, drops its item.

import { create } from "zustand";
import { api } from "../core/api";
import type { JsonValue } from "../core/types";
import { useStore } from "../store";
import type { Recipe } from "../store/recipes";
import { sameJson } from "../store/record";
import { sendBatch, type BatchHost, defaultBatchHost, type ReadyFile, cacheName } from "./batch";
import { formatRecipes, GalleryClient, retryable, useDeliver, type GalleryFormat, type UploadProgress } from "./client";
import { tokens } from "./tokens";

export interface QueueItem {
  src: string;
  gid: string;
  format: GalleryFormat;
  at: number;
  file?: ReadyFile;
  recipe?: Recipe;
}

interface QueueState {
  items: QueueItem[];
  paused: boolean;
  running: boolean;
  lastError: string;
}

export const useUploadQueue = create<QueueState>()(() => ({ items: [], paused: false, running: false, lastError: "" }));

export interface QueueHost extends BatchHost {
  client: () => GalleryClient;
  cacheDir: (name: string) => Promise<string>;
  readSettings: (name: string) => Promise<unknown>;
  writeSettings: (name: string, data: unknown) => Promise<unknown>;
  say: (text: string) => void;
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (t: unknown) => void;
  /** Called after every run (the gallery screens refresh their list). */
  afterRun?: () => void;
}

export const defaultQueueHost = (): QueueHost => ({
  ...defaultBatchHost(),
  client: () => new GalleryClient(),
  cacheDir: (n) => api.cacheDir(n),
  readSettings: (n) => api.readSettings(n),
  writeSettings: (n, d) => api.writeSettings(n, d),
  say: (t) => useStore.getState().say(t),
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
});

let host: QueueHost | null = null;
const qh = (): QueueHost => (host ??= defaultQueueHost());
export const setQueueHost = (h: QueueHost | null): void => {
  host = h;
  loaded = null;
};

const listeners = new Set<() => void>();
/** Runs after every queue run. */
export const onQueueRun = (fn: () => void): (() => void) => {
  listeners.add(fn);
  return () => void listeners.delete(fn);
};

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const FORMATS = new Set(["jpeg1000", "jpeg", "raw"]);

function itemOf(v: unknown): QueueItem | null {
  if (!isObj(v) || typeof v.src !== "string" || typeof v.gid !== "string" || !FORMATS.has(String(v.format))) return null;
  const item: QueueItem = { src: v.src, gid: v.gid, format: v.format as GalleryFormat, at: typeof v.at === "number" ? v.at : 0 };
  if (isObj(v.file) && typeof v.file.path === "string") {
    item.file = { path: v.file.path, w: Number(v.file.w) || 0, h: Number(v.file.h) || 0, geo: (v.file.geo ?? null) as ReadyFile["geo"] };
  }
  if (isObj(v.recipe)) item.recipe = v.recipe as Recipe;
  return item;
}

let loaded: Promise<void> | null = null;
/** Reads the stored queue once. */
export function loadQueue(): Promise<void> {
  return (loaded ??= qh()
    .readSettings("galleryUploads")
    .then(
      (v) => {
        const o = isObj(v) ? v : {};
        const items = (Array.isArray(o.items) ? o.items : []).map(itemOf).filter((x): x is QueueItem => !!x);
        useUploadQueue.setState({ items, paused: o.paused === true });
      },
      () => undefined,
    ));
}

async function persist(): Promise<void> {
  const { items, paused } = useUploadQueue.getState();
  await qh()
    .writeSettings("galleryUploads", { items: items as unknown as JsonValue, paused })
    .catch(() => undefined);
}

let timer: unknown = null;
export function kickQueue(delay = 300): void {
  if (timer !== null) qh().clearTimer(timer);
  timer = qh().setTimer(() => {
    timer = null;
    void runQueue();
  }, delay);
}

export async function enqueueUploads(gid: string, addresses: readonly string[], format: GalleryFormat, ready?: ReadonlyMap<string, ReadyFile> | null, recipe?: Recipe | null): Promise<number> {
  await loadQueue();
  const set = new Set(addresses);
  const at = qh().now();
  const kept = useUploadQueue.getState().items.filter((i) => !(i.gid === gid && set.has(i.src)));
  const added = [...set].map((src): QueueItem => {
    const item: QueueItem = { src, gid, format, at };
    const file = ready?.get(src);
    if (file) item.file = file;
    else if (recipe) item.recipe = recipe;
    return item;
  });
  useUploadQueue.setState({ items: [...kept, ...added] });
  await persist();
  kickQueue(300);
  return added.length;
}

export async function setQueuePaused(paused: boolean): Promise<void> {
  await loadQueue();
  useUploadQueue.setState({ paused });
  await persist();
  if (!paused) kickQueue(0);
}

export async function clearQueue(gid?: string): Promise<void> {
  await loadQueue();
  useUploadQueue.setState((s) => ({ items: gid ? s.items.filter((i) => i.gid !== gid) : [] }));
  await persist();
}

export const pendingFor = (state: Pick<QueueState, "items">, gid?: string): number => (gid ? state.items.filter((i) => i.gid === gid).length : state.items.length);

const alike = (a: QueueItem, b: QueueItem) => a.gid === b.gid && a.format === b.format && !!a.file === !!b.file && sameJson((a.recipe ?? null) as JsonValue, (b.recipe ?? null) as JsonValue);

const msg = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export const RETRY_MS = 60_000;

/** One run of the queue: batch after batch until it is empty, paused, or a retry is due. */
export async function runQueue(): Promise<void> {
  await loadQueue();
  const q = useUploadQueue.getState();
  if (q.running || q.paused || !q.items.length) return;
  const h = qh();
  const client = h.client();
  if (!(await tokens().token(client.base).catch(() => ""))) return;
  useUploadQueue.setState({ running: true, lastError: "" });
  let sent = 0;
  let failed = 0;
  let done = 0;
  let retryError: unknown = null;
  let firstError = "";
  const total = () => done + useUploadQueue.getState().items.length;
  const drop = async (item: QueueItem) => {
    useUploadQueue.setState((s) => ({ items: s.items.filter((i) => i !== item) }));
    await persist();
  };
  try {
    while (!useUploadQueue.getState().paused && useUploadQueue.getState().items.length) {
      const items = useUploadQueue.getState().items;
      const head = items[0];
      const batch = items.filter((i) => alike(i, head)).slice(0, 4);
      const all = total();
      let results: Map<string, unknown>;
      try {
        const gallery = await client.get(head.gid);
        const folder = await h.cacheDir(cacheName(head.gid));
        const ready = new Map<string, ReadyFile>();
        for (const i of batch) if (i.file) ready.set(i.src, i.file);
        results = new Map();
        await sendBatch(
          {
            client,
            gid: head.gid,
            addresses: batch.map((i) => i.src),
            files: formatRecipes(head.format, folder, useDeliver.getState().cfg.quality || 92, head.recipe ?? null),
            firstOrd: typeof gallery.photoCount === "number" ? gallery.photoCount : (gallery.photos?.length ?? 0),
            format: head.format,
            ready,
            doneBefore: done,
            totalAll: all,
            progress: (p: UploadProgress) => useDeliver.setState({ upload: p }),
            onItem: (src, e) => results.set(src, e),
          },
          h,
        );
      } catch (e) {
        // Nothing of the batch went out (the gallery fetch failed, say).
        if (retryable(e)) retryError = e;
        else {
          firstError ||= msg(e);
          useUploadQueue.setState({ lastError: msg(e) });
          failed += batch.length;
          done += batch.length;
          for (const i of batch) await drop(i);
        }
        if (retryError) break;
        continue;
      }
      for (const i of batch) {
        const e = results.get(i.src);
        if (e && retryable(e)) {
          retryError ??= e;
          continue;
        }
        if (e) {
          failed++;
          firstError ||= msg(e);
        } else sent++;
        done++;
        await drop(i);
      }
      if (firstError) useUploadQueue.setState({ lastError: firstError });
      if (retryError) break;
    }
  } finally {
    const left = useUploadQueue.getState().items.length;
    if (retryError) useUploadQueue.setState({ lastError: msg(retryError) });
    useUploadQueue.setState({ running: false });
    useDeliver.setState({ upload: null, chained: false });
    if (sent || failed || retryError) {
      if (retryError) h.say(`업로드 ${sent}장 · 남은 ${left}장은 연결되면 이어서 올려요: ${msg(retryError)}`);
      else if (firstError) h.say(`업로드 ${sent}장 · 실패: ${firstError}`);
      else h.say(`갤러리에 ${sent}장 올렸어요`);
    }
    if (retryError && left) kickQueue(RETRY_MS);
    h.afterRun?.();
    for (const fn of listeners) fn();
  }
}

/** Sends photos to a gallery at once, without the queue; order numbers follow the gallery's photos. */
export async function deliver(gid: string, addresses: readonly string[], progress: (p: UploadProgress) => void, format: GalleryFormat, firstOrd?: number): Promise<UploadProgress> {
  const h = qh();
  const client = h.client();
  const first = firstOrd ?? (await client.get(gid)).photoCount ?? 0;
  const folder = await h.cacheDir(cacheName(gid));
  return sendBatch({ client, gid, addresses, files: formatRecipes(format, folder, useDeliver.getState().cfg.quality || 92), firstOrd: first, format, progress }, h);
}
