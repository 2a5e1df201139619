// View memory: each folder's selection, zoom, viewer centre and browser scroll, kept in local
// storage so a folder reopens the way it was left.

import type { StoreApi } from "zustand";
import { settings } from "./settings";
import type { StoreState } from "./state";

export const VIEW_SAVE_DELAY_MS = 400;
export const VIEW_SELECTION_MAX = 2000;

export interface Point {
  x: number;
  y: number;
}

export interface FolderView {
  selected: string[];
  zoom: "fit" | number;
  current: string | null;
  center?: Point;
  scroll?: number;
}

/** What the viewer and the browser list lend the memory; all optional until they are drawn. */
export interface ViewHooks {
  center: () => Point | null;
  panTo: (center: Point) => void;
  scrollTop: () => number | null;
  /** Scrolls the browser list; false while the list is not yet tall enough. */
  scrollTo: (top: number) => boolean;
  frame: (fn: () => void) => void;
}

export function viewKey(folder: string): string {
  return settings.folderView(folder).key;
}

const defaultFrame = (fn: () => void) => {
  const raf = (globalThis as { requestAnimationFrame?: (cb: () => void) => number }).requestAnimationFrame;
  if (typeof raf === "function") raf(fn);
  else setTimeout(fn, 16);
};

const frames = (hooks: ViewHooks, n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) => (left <= 0 ? resolve() : hooks.frame(() => step(left - 1)));
    step(n);
  });

export function snapshotView(s: StoreState, hooks: Pick<ViewHooks, "center" | "scrollTop">): FolderView {
  const zoomed = !!s.current && s.zoom !== "fit";
  const view: FolderView = {
    selected: s.selected.length <= VIEW_SELECTION_MAX ? s.selected : s.current ? [s.current] : [],
    zoom: zoomed ? s.zoom : "fit",
    current: s.current,
  };
  const center = zoomed ? hooks.center() : null;
  if (center) view.center = center;
  const scroll = hooks.scrollTop();
  if (typeof scroll === "number" && Number.isFinite(scroll)) view.scroll = Math.round(scroll);
  return view;
}

export function createViewMemory(store: StoreApi<StoreState>) {
  const hooks: ViewHooks = {
    center: () => null,
    panTo: () => {},
    scrollTop: () => null,
    scrollTo: () => true,
    frame: defaultFrame,
  };
  let timer: ReturnType<typeof setTimeout> | null = null;
  let restoring = false;
  let installed = false;

  const write = (folder: string, s: StoreState) => {
    const view = snapshotView(s, hooks);
    if (store.getState().listing?.path !== folder) {
      // The viewer and list now show another folder: keep what was stored for this one.
      const before = settings.folderView(folder).read() as Partial<FolderView> | null;
      delete view.center;
      delete view.scroll;
      if (before?.center) view.center = before.center;
      if (typeof before?.scroll === "number") view.scroll = before.scroll;
    }
    settings.folderView(folder).write(view as unknown as Record<string, unknown>);
    settings.view.write({ grid: s.grid });
  };

  let pending: { folder: string } | null = null;
  const saveNow = (s: StoreState = store.getState()) => {
    if (timer) clearTimeout(timer);
    timer = null;
    const p = pending;
    pending = null;
    if (p && !restoring) write(p.folder, s);
  };
  const schedule = () => {
    if (restoring) return;
    const folder = store.getState().listing?.path;
    if (!folder) return;
    pending = { folder };
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => saveNow(), VIEW_SAVE_DELAY_MS);
  };

  const onChange = (s: StoreState, prev: StoreState) => {
    if (s.listing?.path !== prev.listing?.path) {
      if (pending) saveNow(prev);
      return;
    }
    if (s.selected !== prev.selected || s.zoom !== prev.zoom || s.grid !== prev.grid || s.current !== prev.current) schedule();
  };

  return {
    hooks,
    /** Lends the memory the viewer's and browser's positions. */
    setHooks(partial: Partial<ViewHooks>) {
      Object.assign(hooks, partial);
    },
    /** Watches the store and the page once; later calls do nothing. */
    install(target: EventTarget | null = (globalThis as { addEventListener?: unknown }).addEventListener ? (globalThis as unknown as EventTarget) : null) {
      if (installed) return;
      installed = true;
      store.subscribe(onChange);
      if (!target) return;
      for (const ev of ["pointerup", "wheel"]) target.addEventListener(ev, schedule, { passive: true } as AddEventListenerOptions);
      target.addEventListener("pagehide", () => saveNow());
      const doc = (globalThis as { document?: Document }).document;
      doc?.addEventListener("visibilitychange", () => {
        if (doc.visibilityState === "hidden") saveNow();
      });
    },
    /** The browser list scrolled. */
    scrolled: schedule,
    saveNow: () => saveNow(),
    async restore(folder: string) {
      const mem = settings.folderView(folder).read() as Partial<FolderView> | null;
      if (!mem || typeof mem !== "object") return;
      restoring = true;
      try {
        const s = store.getState();
        const present = new Set(s.images.map((i) => i.path));
        const sel = Array.isArray(mem.selected) ? mem.selected.filter((a) => typeof a === "string" && present.has(a)) : [];
        if (sel.length > 1 && s.current && sel.includes(s.current)) store.setState({ selected: sel });
        const c = mem.center;
        if (mem.zoom !== undefined && mem.zoom !== "fit" && mem.current === s.current && c && typeof c.x === "number") {
          store.setState({ zoom: mem.zoom });
          await frames(hooks, 2);
          hooks.panTo(c);
        }
        if (typeof mem.scroll === "number" && mem.scroll > 0) {
          const top = mem.scroll;
          for (let i = 0; i < 90 && !hooks.scrollTo(top); i++) await frames(hooks, 1);
        }
      } finally {
        restoring = false;
      }
    },
  };
}

export type ViewMemory = ReturnType<typeof createViewMemory>;
