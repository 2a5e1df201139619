// The page's side of the window protocol: the close button of the main window, the paths
// the system opened, the viewer window kept in step, and the window title.

import { api } from "../core/api";
import { flushSaves, settings, useStore, type StoreState } from "../store";
import type { SidecarRecord } from "../store";
import type { Entry, Info } from "../core/types";
import { openDropped } from "./drop";
import { shallow } from "zustand/shallow";
import { inShell, listen, SHELL_EVENTS, shellOps } from "./shellOps";

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

type Store = { getState: () => StoreState; setState: (p: Partial<StoreState>) => void };

/** Whether the sessions home screen shows. */
export const home = {
  get: (): boolean => settings.home.read(),
  set: (on: boolean): void => {
    settings.home.write(on);
    homeListeners.forEach((fn) => fn(on));
  },
};
const homeListeners = new Set<(on: boolean) => void>();
export const onHome = (fn: (on: boolean) => void): (() => void) => {
  homeListeners.add(fn);
  return () => homeListeners.delete(fn);
};

/** Leaves the open folder for the sessions home screen, after pending saves are written. */
export async function leaveFolder(store: Store = useStore, flush: () => Promise<unknown> = flushSaves): Promise<void> {
  await flush();
  store.getState().closeFolder();
  home.set(true);
}

export interface CloseDeps {
  ack: (seq: number) => Promise<unknown>;
  hide: () => Promise<unknown>;
  log: (text: string) => unknown;
  leave: () => Promise<void>;
  folderOpen: () => boolean;
}

/** One press of the close button: acknowledge first, then decide. */
export async function answerClose(seq: unknown, d: CloseDeps): Promise<void> {
  await d.ack(typeof seq === "number" ? seq : Number(seq)).catch(() => undefined);
  try {
    if (home.get() || !d.folderOpen()) {
      void d.log("close button: window closes");
      await d.hide();
    } else {
      void d.log("close button: session closes, Sessions screen");
      await d.leave();
    }
  } catch (e) {
    void d.log(`close button: ${errText(e)}`);
  }
}

let closeHooked = false;
export function installCloseHook(store: Store = useStore): void {
  if (closeHooked || !inShell) return;
  closeHooked = true;
  listen(SHELL_EVENTS.close, (seq) =>
    void answerClose(seq, {
      ack: shellOps.closeAck,
      hide: shellOps.hideMainWindow,
      log: (t) => api.log(t),
      leave: () => leaveFolder(store),
      folderOpen: () => !!store.getState().listing || !!store.getState().catalog,
    }),
  );
  shellOps.closeToPage(true).catch((e) => void api.log(`close button: the page could not take it: ${errText(e)}`));
}

// ---- opened paths

let startupDone = false;
export const markStartupDone = (): void => {
  startupDone = true;
};

/** Deep links are handed to the gallery screen when it registers. */
let galleryLink: ((link: string) => Promise<unknown>) | null = null;
export const setGalleryLinkHandler = (fn: (link: string) => Promise<unknown>): void => {
  galleryLink = fn;
};

export async function handleOpened(store: Store = useStore, fetch: () => Promise<string[]> = shellOps.openedPaths): Promise<void> {
  if (!startupDone) return;
  const items = await fetch().catch(() => [] as string[]);
  const links = items.filter((x) => x.startsWith("halvane:"));
  const paths = items.filter((x) => !x.startsWith("halvane:"));
  if (paths.length) await openDropped(paths, store);
  for (const link of links) {
    try {
      if (!galleryLink) throw new Error("no gallery");
      await galleryLink(link);
    } catch (e) {
      store.getState().say(`세션을 연결하지 못했어요: ${errText(e)}`);
    }
  }
}

let openedHooked = false;
export function installOpenedListener(store: Store = useStore): void {
  if (openedHooked || !inShell) return;
  openedHooked = true;
  listen(SHELL_EVENTS.opened, () => void handleOpened(store));
}

// ---- the viewer window

export interface ViewerState {
  kind: "state";
  current: string | null;
  entry: Entry | null;
  sidecar: SidecarRecord | null;
  info: Info | null;
  before: boolean;
}
type ViewerMessage = ViewerState | { kind: "hello" };

let channel: BroadcastChannel | null = null;
function viewerChannel(): BroadcastChannel | null {
  if (!channel && typeof BroadcastChannel !== "undefined") channel = new BroadcastChannel(SHELL_EVENTS.viewer);
  return channel;
}

export function sendViewer(msg: ViewerMessage): void {
  if (inShell) shellOps.emit(SHELL_EVENTS.viewer, msg).catch(() => undefined);
  else viewerChannel()?.postMessage(msg);
}

export function onViewer(fn: (msg: ViewerMessage) => void): () => void {
  const check = (m: unknown) => {
    if (m && typeof m === "object" && ((m as ViewerMessage).kind === "state" || (m as ViewerMessage).kind === "hello")) fn(m as ViewerMessage);
  };
  if (inShell) return listen(SHELL_EVENTS.viewer, check);
  const ch = viewerChannel();
  if (!ch) return () => {};
  const h = (e: MessageEvent) => check(e.data);
  ch.addEventListener("message", h);
  return () => ch.removeEventListener("message", h);
}

export function viewerState(s: StoreState): ViewerState {
  const cur = s.current;
  return {
    kind: "state",
    current: cur,
    entry: cur ? (s.images.find((i) => i.path === cur) ?? null) : null,
    sidecar: cur ? (s.sidecars[cur] ?? null) : null,
    info: cur ? (s.infos[cur] ?? s.infos[cur.split("#")[0]] ?? null) : null,
    before: s.before,
  };
}

/** Main window: sends the current photo to the viewer 120 ms after the last change. */
export function startViewerFeed(store: typeof useStore = useStore, send: (m: ViewerMessage) => void = sendViewer, delay = 120): () => void {
  // Records are never changed in place, so an unchanged message is one whose parts are the same objects.
  let last: ViewerState | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const msg = viewerState(store.getState());
      if (last && shallow(msg, last)) return;
      last = msg;
      send(msg);
    }, delay);
  };
  const unsub = store.subscribe(viewerState, schedule, { equalityFn: shallow });
  const unhello = onViewer((m) => {
    if (m.kind === "hello") {
      last = null;
      schedule();
    }
  });
  return () => {
    unsub();
    unhello();
    if (timer) clearTimeout(timer);
  };
}

/** Viewer window: follows the main window's current photo. */
export function startViewerFollower(store: Store = useStore): () => void {
  store.getState().setView({ hideTools: true, hideBrowser: true });
  const off = onViewer((m) => {
    if (m.kind === "state") store.getState().mirrorMain(m);
  });
  sendViewer({ kind: "hello" });
  return off;
}

export async function openViewerWindow(): Promise<void> {
  if (inShell) {
    // The shell opens "index.html?viewer=1" as "Halvane Studio Viewer", 1200 x 800, at least 400 x 300.
    await shellOps.openViewerWindow();
    return;
  }
  const url = new URL(location.href);
  url.searchParams.set("viewer", "1");
  window.open(url.toString(), "halvane-viewer", "width=1200,height=800");
}

export async function toggleFullScreen(): Promise<void> {
  if (inShell) {
    await shellOps.toggleFullScreen().catch(() => undefined);
    return;
  }
  if (document.fullscreenElement) await document.exitFullscreen().catch(() => undefined);
  else await document.documentElement.requestFullscreen().catch(() => undefined);
}

// ---- title

const nameOf = (p: string) => p.replace(/\/+$/, "").split("/").pop() ?? p;

export function titleOf(s: Pick<StoreState, "current" | "images" | "listing" | "catalog">): string {
  if (!s.current) {
    const folder = s.listing?.path;
    return folder ? `${nameOf(folder)} — Halvane Studio` : "Halvane Studio";
  }
  const at = s.images.findIndex((i) => i.path === s.current);
  const entry = at >= 0 ? s.images[at] : null;
  const name = entry?.name ?? nameOf(s.current.split("#")[0]);
  return `${name} — ${at + 1}/${s.images.length} — Halvane Studio`;
}

/** Keeps the document and window titles; flashes a heads-up on photo changes with no browser. */
export function startTitleKeeper(store: typeof useStore = useStore, flash?: (text: string, ms: number) => void): () => void {
  let last = "";
  const apply = (s: StoreState) => {
    const t = titleOf(s);
    if (t === last) return;
    last = t;
    document.title = t;
    if (inShell) shellOps.setTitle(t).catch(() => undefined);
  };
  apply(store.getState());
  const offTitle = store.subscribe(titleOf, () => apply(store.getState()));
  const offFlash = store.subscribe(
    (s) => s.current,
    (current) => {
      const s = store.getState();
      if (!flash || !current || !s.hideBrowser || s.grid) return;
      const at = s.images.findIndex((i) => i.path === current);
      const rating = s.sidecars[current]?.meta?.rating ?? 0;
      flash(`${s.images[at]?.name ?? ""}  ${"★".repeat(rating)}  ${at + 1}/${s.images.length}`, 1200);
    },
  );
  return () => {
    offTitle();
    offFlash();
  };
}
