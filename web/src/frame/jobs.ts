// The main window's standing jobs: polls that notice changes on disk and in connected
// devices. Every failure of a poll is ignored and the poll goes on.

import { create } from "zustand";
import { api } from "../core/api";
import { noteSaveTimes } from "../capture/captures";
import { useStore, type StoreState } from "../store";
import { upsertToast, endToast } from "./toasts";
import { notePairStatus, usePairPrompt } from "./pairing";

const PROMPT_POLL_MS = 1000;

type Stop = () => void;

/** The phone-link text of the status area; empty while the link is unavailable. */
export const usePhoneStatus = create<{ text: string }>()(() => ({ text: "" }));

interface LinkPeer {
  name?: unknown;
  online?: unknown;
}

export function phoneText(reply: unknown): string {
  if (!reply || typeof reply !== "object" || (reply as { available?: unknown }).available === false) return "";
  const peers = (reply as { peers?: unknown }).peers;
  const online = Array.isArray(peers) ? (peers as LinkPeer[]).find((p) => p && p.online === true) : undefined;
  if (!online) return "📱 폰 없음";
  const name = typeof online.name === "string" && online.name ? online.name : "폰";
  return `📱 ${name} 연결됨`;
}

/**
 * The phone-link status poll. Every status request starts or joins the phone-link service when
 * none is attached (the `start` flag changes nothing), so the header shows a phone once one connects.
 * While a pairing prompt is open it asks every second, so the code, the phone's confirmation and
 * the end of the window show without delay. Requests do not wait for each other.
 */
export function startPhoneStatus(status: (start: boolean) => Promise<unknown> = (s) => api.linkStatus(s), every = 4000): Stop {
  let live = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let due = 0;
  const pace = () => (usePairPrompt.getState().prompt ? Math.min(PROMPT_POLL_MS, every) : every);
  const schedule = (ms: number) => {
    clearTimeout(timer);
    due = Date.now() + ms;
    timer = setTimeout(run, ms);
  };
  const tick = async () => {
    const reply = await status(false).catch(() => null);
    if (!live) return;
    const text = phoneText(reply);
    if (usePhoneStatus.getState().text !== text) usePhoneStatus.setState({ text });
    notePairStatus(reply);
    if (due - Date.now() > pace()) schedule(pace());
  };
  function run() {
    schedule(pace());
    void tick();
  }
  run();
  return () => {
    live = false;
    clearTimeout(timer);
  };
}

const dirOf = (p: string) => p.slice(0, Math.max(0, p.lastIndexOf("/")));

/** The name a phone note shows: the folder, or the session's name for its capture folder. */
export function noteFolderName(path: string): string {
  const parts = dirOf(path).split("/").filter(Boolean);
  const last = parts[parts.length - 1] ?? "";
  if (parts.length >= 2 && (last === "Capture" || /[_\- ]Capture$/.test(last))) return parts[parts.length - 2];
  return last;
}

const NOTE_MS = 8000;

/**
 * The note for photos a phone sent outside the folders on screen; at most one shows. Its text
 * is set as text because the folder names come from the phone. A phone's photos arrive one by
 * one, so the long poll may hear a selection in parts: while the note for a folder shows, the
 * next photos into that folder add to its count rather than replace it.
 */
export function showPhoneNote(file: string, count: number, store: typeof useStore = useStore): void {
  const folder = dirOf(file);
  let total = count;
  document.querySelectorAll<HTMLElement>("body > .phone-note").forEach((n) => {
    if (n.dataset.folder === folder) total += Number(n.dataset.count) || 0;
    n.remove();
  });
  const note = document.createElement("div");
  note.className = "phone-note";
  note.dataset.folder = folder;
  note.dataset.count = String(total);
  note.textContent = `폰에서 ${total}장 · ${noteFolderName(file)}`;
  const timer = setTimeout(() => note.remove(), NOTE_MS);
  note.addEventListener("click", () => {
    clearTimeout(timer);
    note.remove();
    void (async () => {
      try {
        await store.getState().openFolder(folder);
      } catch {
        /* the folder may be gone again; nothing to open */
      }
      if (store.getState().images.some((i) => i.path === file)) await store.getState().setCurrent(file);
    })().catch(() => undefined);
  });
  document.body.appendChild(note);
}

/** The path of one entry of the arrivals list: the service's "incoming" event, or a bare path. */
function arrivalPath(entry: unknown): string | null {
  if (typeof entry === "string") return entry;
  const path = entry && typeof entry === "object" ? (entry as Record<string, unknown>).path : undefined;
  return typeof path === "string" && path ? path : null;
}

export interface ArrivalDeps {
  wait: (after: number) => Promise<unknown>;
  /** Gives a paired phone a preview of a photo's new edit. */
  preview: (path: string) => void;
  sleep: (ms: number) => Promise<void>;
}

/**
 * The arrivals long poll: photos a phone sent into a folder on screen refresh it, photos sent
 * elsewhere get a note, and records a phone edited are reloaded. The first reply only sets the
 * counters, so what arrived before the page started is not announced.
 */
export function startPhoneArrivals(store: typeof useStore = useStore, deps: Partial<ArrivalDeps> = {}): Stop {
  const wait = deps.wait ?? ((after: number) => api.linkWait(after));
  const preview = deps.preview ?? (() => undefined);
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  let live = true;
  let after = -1;
  let filesSeen = 0;
  let editsSeen = 0;
  void (async () => {
    while (live) {
      const reply = (await wait(after).catch(() => null)) as Record<string, unknown> | null;
      if (!live) return;
      if (!reply || typeof reply !== "object" || !Array.isArray(reply.incoming)) {
        await sleep(3000);
        continue;
      }
      const first = after < 0;
      const files = typeof reply.files === "number" ? reply.files : 0;
      const edits = typeof reply.edits === "number" ? reply.edits : 0;
      const incoming = reply.incoming as unknown[];
      const edited: unknown[] = Array.isArray(reply.edited) ? reply.edited : [];
      // Counted on the list as it came, so an unreadable entry does not shift the count.
      const newFiles = first ? [] : incoming.slice(0, Math.max(0, files - filesSeen)).map(arrivalPath).filter((x): x is string => x !== null);
      const newEdits = first ? [] : edited.slice(0, Math.max(0, edits - editsSeen)).filter((x): x is string => typeof x === "string");
      after = typeof reply.events === "number" ? reply.events : files;
      filesSeen = files;
      editsSeen = edits;
      const s = store.getState();
      const known = [...new Set(newEdits)].filter((p) => s.sidecars[p] || s.images.some((i) => i.path === p));
      if (known.length) {
        await store.getState().reloadRecords(known);
        for (const p of known) preview(p);
      }
      if (!newFiles.length) continue;
      const st = store.getState();
      const visible = st.catalog ? st.catalog.folders : st.listing ? [st.listing.path] : [];
      const inside = newFiles.filter((f) => visible.includes(dirOf(f)));
      const outside = newFiles.filter((f) => !visible.includes(dirOf(f)));
      if (inside.length) await st.refreshFolder().catch(() => undefined);
      if (outside.length && typeof document !== "undefined") showPhoneNote(outside[0], outside.length, store);
    }
  })();
  return () => {
    live = false;
  };
}

/** A different folder stamp than the remembered one refreshes the folder. */
export function startFolderWatch(store: typeof useStore = useStore, stamp: (paths: string[]) => Promise<unknown> = (p) => api.folderStamp(p), every = 2000): Stop {
  let key = "";
  let seen: unknown = undefined;
  let busy = false;
  const tick = async () => {
    if (busy || (typeof document !== "undefined" && document.visibilityState === "hidden")) return;
    const s = store.getState();
    const folders = s.catalog ? s.catalog.folders : s.listing ? [s.listing.path] : [];
    if (!folders.length) return;
    busy = true;
    try {
      const k = folders.join("\n");
      const v = await stamp(folders);
      if (k !== key) {
        key = k;
        seen = v;
      } else if (JSON.stringify(v) !== JSON.stringify(seen)) {
        seen = v;
        await store.getState().refreshFolder();
      }
    } catch {
      /* the next tick asks again */
    } finally {
      busy = false;
    }
  };
  const t = setInterval(() => void tick(), every);
  return () => clearInterval(t);
}

/** Export progress as one keyed toast. */
export function showExportProgress(p: { name: string; done: number; total: number } | null): void {
  if (!p) endToast("export");
  else upsertToast("export", `내보내는 중 ${p.name} (${p.done + 1}/${p.total})`, { kind: "info", ms: 0 });
}

/** Every 3 s the next visible photo becomes current, wrapping. */
export function startSlideshow(store: typeof useStore = useStore, next: () => void): Stop {
  let timer: ReturnType<typeof setInterval> | null = null;
  let restore: { hideTools: boolean; hideBrowser: boolean } | null = null;
  const apply = (on: boolean) => {
    if (on && !timer) {
      const s = store.getState();
      restore = { hideTools: s.hideTools, hideBrowser: s.hideBrowser };
      store.getState().setView({ hideTools: true, hideBrowser: true, grid: false, zoom: "fit" });
      timer = setInterval(next, 3000);
    } else if (!on && timer) {
      clearInterval(timer);
      timer = null;
      if (restore) store.getState().setView(restore);
    }
  };
  apply(store.getState().slideshow);
  const unsub = store.subscribe((s) => s.slideshow, apply);
  return () => {
    unsub();
    apply(false);
  };
}

/** While a folder is open, the tethered camera's saved files refresh it. */
export function startTetherWatch(store: typeof useStore = useStore): Stop {
  let busy = false;
  let saved = -1;
  let lastRefresh = 0;
  const t = setInterval(async () => {
    const s = store.getState();
    if (busy || !s.listing) return;
    busy = true;
    try {
      const st = (await api.tetherStatus()) as { running?: boolean; saved?: number; files?: unknown; savedAt?: unknown } | null;
      if (st?.running) {
        if (Array.isArray(st.files) && Array.isArray(st.savedAt)) noteSaveTimes(st.files, st.savedAt);
        const n = typeof st.saved === "number" ? st.saved : 0;
        if (n !== saved || Date.now() - lastRefresh > 6000) {
          saved = n;
          lastRefresh = Date.now();
          await store.getState().refreshFolder();
        }
      }
    } catch {
      /* no camera: nothing to follow */
    } finally {
      busy = false;
    }
  }, 400);
  return () => clearInterval(t);
}

export type Job = () => Stop | void;
/** Every registered job, with its stopper while it runs. */
const standing = new Map<Job, Stop | null>();
let running = false;

const start = (job: Job) => {
  const stop = job();
  standing.set(job, typeof stop === "function" ? stop : null);
};

/**
 * Lets a screen run a job for the life of the main root (camera watches, feeds…). A job
 * registered while the root runs starts at once; the remover stops it.
 */
export function addStandingJob(job: Job): () => void {
  if (standing.has(job)) return () => undefined;
  standing.set(job, null);
  if (running) start(job);
  return () => {
    const stop = standing.get(job);
    standing.delete(job);
    stop?.();
  };
}

/** Starts every registered job (and later ones as they come); the stopper stops them all. */
export function startStandingJobs(): Stop {
  running = true;
  for (const job of [...standing.keys()]) start(job);
  return () => {
    running = false;
    for (const [job, stop] of [...standing]) {
      standing.set(job, null);
      stop?.();
    }
  };
}
