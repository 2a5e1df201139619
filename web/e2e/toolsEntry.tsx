// The styles, metadata and shortcut pieces as the Chromium check mounts them: the page's own
// store with photos in it and no host behind it, plus a lone token field.

import { createRoot } from "react-dom/client";
import { useState } from "react";
import "../src/page.css";
import { TokenField } from "../src/panels/TokenField";
import { setLang } from "../src/i18n";
import { ContextMenuHost } from "../src/frame/contextMenu";
import { DialogHost } from "../src/frame/dialogs";
import { ToastHost } from "../src/frame/toasts";
import { registerPanelSections, ToolPanel } from "../src/panels";
import { useStore } from "../src/store";
import { freshRecord } from "../src/store/record";
import { setKeyValueStore } from "../src/store/local";
import { TopBar } from "../src/frame/TopBar";
import { ViewerBar } from "../src/screens/develop/ViewerBar";
import { openShortcuts, ShortcutsDialog } from "../src/frame/ShortcutsDialog";
import { performAction } from "../src/frame/actions";
import { setAccent } from "../src/frame/viewerControls";

const PHOTOS = ["/photos/a.dng", "/photos/b.dng", "/photos/c.dng"];

/** The tool panel over three photos held in memory (no sidecar writes leave this page). */
export function mountPanel(tab: string): void {
  setLang("ko");
  setKeyValueStore(window.localStorage);
  registerPanelSections();
  const sidecars = Object.fromEntries(PHOTOS.map((p) => [p, freshRecord()]));
  useStore.setState({ current: PHOTOS[0], selected: [PHOTOS[0]], sidecars, tab, images: PHOTOS.map((path) => ({ path, name: path.slice(8), size: 1, mtime: 0, ext: "dng", isDir: false })) as never });
  createRoot(document.getElementById("root")!).render(
    <>
      <div style={{ display: "flex", height: "100vh" }}>
        <ToolPanel />
      </div>
      <ContextMenuHost />
      <DialogHost />
      <ToastHost />
    </>,
  );
}

/** The top bar, the viewer bar and the shortcuts dialog over one photo. */
export function mountBars(): void {
  setLang("ko");
  setKeyValueStore(window.localStorage);
  useStore.setState({ current: PHOTOS[0], selected: [PHOTOS[0]], sidecars: { [PHOTOS[0]]: freshRecord() } });
  createRoot(document.getElementById("root")!).render(
    <>
      <TopBar phone="" />
      <div className="viewer-col" style={{ height: 200 }}>
        <ViewerBar />
      </div>
      <ShortcutsDialog />
      <ContextMenuHost />
      <DialogHost />
      <ToastHost />
    </>,
  );
}

/** The first photo after one exposure change, so undo has a step to name. */
export function oneStep(): void {
  const before = freshRecord().adjust;
  const rec = freshRecord();
  useStore.setState({ sidecars: { [PHOTOS[0]]: { ...rec, adjust: { ...rec.adjust, exposure: 1 } } }, history: { [PHOTOS[0]]: { past: [before], future: [] } } });
}

export { openShortcuts, performAction, setAccent, setLang };

export const state = () => useStore.getState();
export { useStore };

function Fields() {
  const [v, setV] = useState("{session}_{seq}");
  (window as unknown as { fieldValue: string }).fieldValue = v;
  return (
    <div style={{ width: 420, padding: 16, background: "#232325" }}>
      <TokenField value={v} onChange={setV} tokens={["session", "name", "seq", "seq4", "date", "camera"]} placeholder="파일 이름" />
    </div>
  );
}

export function mountField(): void {
  setLang("ko");
  createRoot(document.getElementById("root")!).render(<Fields />);
}
