// The two window roots: the main window's frame and the viewer window.

import { useEffect, useState } from "react";
import { useLang } from "../i18n";
import { registerPanelSections, ToolPanel } from "../panels";
import { registerColourActions } from "../colour";
import { PrintHost, registerExportActions } from "../export";
import { registerCaptureFeature } from "../capture";
import { registerFileActions } from "../library/fileActions";
import { registerLibraryPanel } from "../screens/library/LibraryPanel";
import { ViewerColumn } from "../screens/develop";
import { Browser, CompareView, compareShown, phonePreview } from "../screens/library";
import { ImportDialog, NewSessionDialog, registerSessionActions, SessionsHome } from "../screens/sessions";
import { useStore } from "../store";
import { pingHost } from "../boot";
import { ContextMenuHost } from "./contextMenu";
import { DialogHost } from "./dialogs";
import { PairPromptHost } from "./PairPrompt";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { CommandPalette } from "./palette";
import { sendMenu } from "./menu";
import { flashHud, installSpeedEdit, useSpeedHud } from "./speed";
import { installKeyboard, dispatchKey } from "./keyboard";
import { startFolderWatch, startPhoneArrivals, startPhoneStatus, startSlideshow, startStandingJobs, startTetherWatch, usePhoneStatus } from "./jobs";
import { startStatusLog } from "./statusLog";
import { TopBar } from "./TopBar";
import { ToastHost } from "./toasts";
import { applyStoredSize } from "./uiScale";
import { startLeavingHome, startupOnce } from "./startup";
import { home, onHome, startTitleKeeper, startViewerFeed, startViewerFollower, toggleFullScreen } from "./windowProtocol";
import { listenDrops, listenMenu, registerFrameActions, useDropOverlay } from "./wiring";
import { inShell } from "./shellOps";
import { performAction } from "./actions";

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
      <span className="doc-icon">▣</span> <span data-notr="">{text}</span>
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
  const compared = useStore(compareShown);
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
      registerColourActions(),
      registerExportActions(),
      registerSessionActions(),
      registerFileActions(),
      registerCaptureFeature(),
      registerLibraryPanel(),
      startPhoneStatus(),
      startPhoneArrivals(useStore, { preview: phonePreview }),
      startFolderWatch(),
      startTetherWatch(),
      startSlideshow(useStore, () => performAction("nav.next")),
      startViewerFeed(),
      startStandingJobs(),
      installKeyboard(),
      installSpeedEdit((e) => dispatchKey(e)),
    ];
    if (inShell) {
      void sendMenu();
      stops.push(listenMenu(), listenDrops(), useLang.subscribe((s, p) => s.lang !== p.lang && void sendMenu()));
    }
    return () => stops.forEach((s) => s());
  }, []);
  useEffect(() => {
    let live = true;
    void startupOnce().finally(() => live && setStarted(true));
    return () => {
      live = false;
    };
  }, []);
  return (
    <div id="main-root" data-started={started ? "1" : "0"}>
      <TitleBar />
      <TopBar phone={phone} />
      <div className={mainClass(toolsSide, browserPos, grid)}>
        {homeShown || !listing ? (
          <SessionsHome />
        ) : (
          <>
            {hideTools ? null : <ToolPanel />}
            <div className="center">
              {grid && !hideBrowser ? null : (
                <div className="viewer-col">
                  {compared ? <CompareView /> : <ViewerColumn />}
                </div>
              )}
              {hideBrowser ? null : <Browser />}
            </div>
          </>
        )}
      </div>
      <NewSessionDialog />
      <ImportDialog />
      <PairPromptHost />
      <DialogHost />
      <PrintHost />
      <ShortcutsDialog />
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
        useStore.getState().setView({ zoom: z === "fit" ? 1 : "fit" });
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
