// The two window roots: the main window's frame and the viewer window.

import { memo, useEffect, useState } from "react";
import type { Entry } from "../core/types";
import { useLang } from "../i18n";
import { api } from "../core/api";
import { registerPanelSections, ToolPanel } from "../panels";
import { ViewerColumn } from "../screens/develop";
import { lsStrings, setThumb, useStore } from "../store";
import { pingHost } from "../boot";
import { ContextMenuHost } from "./contextMenu";
import { DialogHost } from "./dialogs";
import { CommandPalette } from "./palette";
import { sendMenu } from "./menu";
import { flashHud, installSpeedEdit, useSpeedHud } from "./speed";
import { installKeyboard, dispatchKey } from "./keyboard";
import { startFolderWatch, startPhoneArrivals, startPhoneStatus, startSlideshow, startStandingJobs, startTetherWatch, usePhoneStatus } from "./jobs";
import { startStatusLog } from "./statusLog";
import { TopBar } from "./TopBar";
import { ToastHost } from "./toasts";
import { applyStoredSize } from "./uiScale";
import { runStartup, startLeavingHome } from "./startup";
import { home, onHome, startTitleKeeper, startViewerFeed, startViewerFollower, toggleFullScreen } from "./windowProtocol";
import { listenDrops, listenMenu, registerFrameActions, useDropOverlay } from "./wiring";
import { inShell } from "./shellOps";
import { performAction } from "./actions";
import { OPEN_FAILED, reported } from "./report";

function Ping() {
  const [ping, setPing] = useState("");
  useEffect(() => {
    let live = true;
    void pingHost().then((t) => live && setPing(t));
    return () => {
      live = false;
    };
  }, []);
  return (
    <span data-testid="ping" className="ping">
      {ping}
    </span>
  );
}

const nameOf = (p: string) => p.replace(/\/+$/, "").split("/").pop() ?? p;

function TitleBar() {
  const s = { session: useStore((st) => st.session), catalog: useStore((st) => st.catalog), listing: useStore((st) => st.listing) };
  const sess = s.session as { name?: unknown; kind?: unknown } | null;
  const text = sess && typeof sess.name === "string"
    ? `${sess.name}.${sess.kind === "captureone" ? "cosessiondb" : "hvs"}`
    : s.catalog ? s.catalog.name : s.listing ? nameOf(s.listing.path) : "Halvane Studio";
  return (
    <div className="titlebar" data-testid="titlebar">
      <span className="doc-icon">▣</span> <span>{text}</span>
    </div>
  );
}

function HomeScreen() {
  const recent = lsStrings("halvane.recent");
  return (
    <div className="sessions-home" data-testid="home">
      <h2>세션</h2>
      {recent.map((p) => (
        <button key={p} onClick={() => void reported(OPEN_FAILED, () => useStore.getState().openFolder(p))}>
          {nameOf(p)}
        </button>
      ))}
    </div>
  );
}

const THUMB_SIZE = 400;
const THUMB_JOBS = 4;
const thumbWanted = new Set<string>();
let thumbRunning = 0;
const thumbQueue: string[] = [];

/** Fetches thumbnails a few at a time, each once (one that fails waits for the next start). */
function wantThumb(path: string): void {
  if (thumbWanted.has(path)) return;
  thumbWanted.add(path);
  thumbQueue.push(path);
  pumpThumbs();
}

function pumpThumbs(): void {
  while (thumbRunning < THUMB_JOBS && thumbQueue.length) {
    const path = thumbQueue.shift()!;
    thumbRunning++;
    api
      .thumbUrl(path, THUMB_SIZE)
      .then((url) => setThumb(path, url))
      .catch(() => undefined)
      .finally(() => {
        thumbRunning--;
        pumpThumbs();
      });
  }
}

/** The selection as a set, made once per selection list (each browser cell asks it). */
const selectionSets = new WeakMap<readonly string[], ReadonlySet<string>>();
export function selectionSet(selected: readonly string[]): ReadonlySet<string> {
  let set = selectionSets.get(selected);
  if (!set) selectionSets.set(selected, (set = new Set(selected)));
  return set;
}

/** One cell: it follows only whether its own photo is current or selected, and its thumbnail. */
const BrowserCell = memo(function BrowserCell({ entry }: { entry: Entry }) {
  const path = entry.path;
  const current = useStore((s) => s.current === path);
  const selected = useStore((s) => selectionSet(s.selected).has(path));
  const thumb = useStore((s) => s.thumbs[path]);
  return (
    <div
      data-path={path}
      className={`cell${current ? " current" : ""}${selected ? " selected" : ""}`}
      onClick={(e) => void useStore.getState().setCurrent(path, e.shiftKey ? "range" : e.metaKey || e.ctrlKey ? "toggle" : undefined)}
    >
      {thumb ? <img src={thumb} alt="" draggable={false} /> : <div className="cell-ph" />}
      <span className="cell-name" data-notr="">
        {entry.name}
      </span>
    </div>
  );
});

function Browser() {
  const images = useStore((s) => s.images);
  useEffect(() => {
    const thumbs = useStore.getState().thumbs;
    for (const i of images) if (!thumbs[i.path]) wantThumb(i.path);
  }, [images]);
  return (
    <div className="browser" data-testid="browser">
      {images.map((i) => (
        <BrowserCell key={i.path} entry={i} />
      ))}
    </div>
  );
}

function Hud() {
  const text = useSpeedHud((s) => s.text);
  return text ? <div className="speed-hud">{text}</div> : null;
}

/** The main area's classes: the tool pane's side and, unless at the bottom or in grid mode, the browser's. */
export function mainClass(toolsSide: string, browserPos: string, grid: boolean): string {
  let c = "main";
  if (toolsSide === "right") c += " tools-right";
  if (browserPos !== "bottom" && !grid) c += " browser-" + browserPos;
  return c;
}

export function MainRoot() {
  useLang((s) => s.lang);
  const [homeShown, setHome] = useState(home.get());
  const listing = useStore((s) => s.listing);
  const phone = usePhoneStatus((s) => s.text);
  const drop = useDropOverlay((s) => s.on);
  const hideTools = useStore((s) => s.hideTools);
  const hideBrowser = useStore((s) => s.hideBrowser);
  const toolsSide = useStore((s) => s.toolsSide);
  const browserPos = useStore((s) => s.browserPos);
  const grid = useStore((s) => s.grid);
  const [started, setStarted] = useState(false);
  useEffect(() => {
    registerPanelSections();
    applyStoredSize();
    const stops = [
      startStatusLog(),
      startTitleKeeper(useStore, flashHud),
      onHome(setHome),
      startLeavingHome(),
      registerFrameActions(),
    ];
    void runStartup().finally(() => setStarted(true));
    stops.push(
      startPhoneStatus(),
      startPhoneArrivals(),
      startFolderWatch(),
      startTetherWatch(),
      startSlideshow(useStore, () => performAction("nav.next")),
      startViewerFeed(),
      startStandingJobs(),
    );
    if (inShell) {
      void sendMenu();
      stops.push(listenMenu(), listenDrops(), useLang.subscribe((s, p) => s.lang !== p.lang && void sendMenu()));
    }
    installKeyboard();
    installSpeedEdit((e) => dispatchKey(e));
    return () => stops.forEach((s) => s());
  }, []);
  return (
    <div id="main-root" data-started={started ? "1" : "0"}>
      <TitleBar />
      <TopBar phone={phone} />
      <div className={mainClass(toolsSide, browserPos, grid)}>
        {homeShown || !listing ? (
          <HomeScreen />
        ) : (
          <>
            {hideTools ? null : <ToolPanel />}
            <div className="center">
              <div className="viewer-col">
                <ViewerColumn />
              </div>
              {hideBrowser ? null : <Browser />}
            </div>
          </>
        )}
      </div>
      <DialogHost />
      <ContextMenuHost />
      <CommandPalette />
      <ToastHost />
      <Hud />
      {drop ? <div className="finder-drop">놓으면 열어요 · 폴더 또는 사진</div> : null}
      <Ping />
    </div>
  );
}

export function ViewerRoot() {
  useLang((s) => s.lang);
  const current = useStore((s) => s.current);
  const entry = useStore((s) => (s.current ? s.images.find((i) => i.path === s.current) : undefined));
  useEffect(() => {
    const off = startViewerFollower();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "f" || e.key === "F") void toggleFullScreen();
      else if (e.key === "Escape" && document.fullscreenElement) void toggleFullScreen();
      else if (e.key === "z" || e.key === "Z") {
        const z = useStore.getState().zoom;
        useStore.setState({ zoom: z === "fit" ? 1 : "fit" });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      off();
      window.removeEventListener("keydown", onKey);
    };
  }, []);
  return (
    <div id="viewer-root">
      <div className="viewer-col">
        <ViewerColumn main={false} />
      </div>
      <div className="viewer-bar">
        <span data-testid="viewer-name">{current ? (entry?.name ?? nameOf(current)) : "메인 창에서 사진을 고르세요"}</span>
        <span className="viewer-hint">F 전체 화면 · Z 맞춤/100%</span>
      </div>
      <DialogHost />
      <ToastHost />
      <Ping />
    </div>
  );
}
