// The tool panel and the editors as the Chromium check mounts them: the page's own store with
// one photo in it, no host behind it.

import { createRoot } from "react-dom/client";
import { useState } from "react";
import "../src/page.css";
import { ContextMenuHost } from "../src/frame/contextMenu";
import { ToastHost } from "../src/frame/toasts";
import { BalanceWheel, CurveEditor, HueWheel, LevelsEditor, RangeWheel, registerPanelSections, ToolPanel } from "../src/panels";
import { LEVELS_ID, type Levels, type Point } from "../src/develop/adjust";
import { useStore } from "../src/store";
import { freshRecord } from "../src/store/record";
import { setKeyValueStore } from "../src/store/local";
import { setLang, startTranslator, type LangId } from "../src/i18n";
import { noteDetection, type Detection } from "../src/portrait/people";
import { setPortraitEngine } from "../src/portrait/retouch";

const PHOTO = "/photos/a.dng";

export function mountPanel(): void {
  // No sidecar writes leave this page: the store keeps its records in memory.
  setKeyValueStore(window.localStorage);
  registerPanelSections();
  useStore.setState({ current: PHOTO, selected: [PHOTO], sidecars: { [PHOTO]: freshRecord() }, tab: "exposure" });
  createRoot(document.getElementById("root")!).render(
    <>
      <div style={{ display: "flex", height: "100vh" }}>
        <ToolPanel />
      </div>
      <ContextMenuHost />
      <ToastHost />
    </>,
  );
}

/** A raw photo's Info as the decoder reports it (a daylight balance and a camera matrix). */
export function giveRawInfo(): void {
  const info = {
    width: 6000, height: 4000, rawWidth: 6000, rawHeight: 4000, flip: 0, camMul: [2.1, 1, 1.45, 1], preMul: [2, 1, 1.5, 0],
    rgbCam: [[1.7, -0.6, -0.1], [-0.2, 1.5, -0.3], [0.05, -0.5, 1.45]],
    camXyz: [[0.69, -0.25, -0.05], [-0.39, 1.2, 0.16], [-0.09, 0.2, 0.58]],
    iso: 200, shutter: 0.01, aperture: 4, focalLen: 35, timestamp: 0, make: "Blackmagic", model: "Pocket Cinema Camera 4K", lens: "", kind: "raw",
  };
  useStore.setState({ infos: { [PHOTO]: info as never } });
}

/** Two people found on the photo, for the Portrait Retouch tab, and the page in `lang`. */
export function givePeople(lang: LangId): void {
  const detection: Detection = { faces: [{ x: 0.3, y: 0.4, size: 0.18 }, { x: 0.7, y: 0.45, size: 0.16 }], bodies: [{}, {}], hands: [], aspect: 1.5 };
  noteDetection(PHOTO, detection);
  setPortraitEngine({ ensureDetection: async () => detection, detectionSummary: () => "얼굴 2 · 사람 2 · 손 0" });
  setLang(lang);
  startTranslator();
}

export const state = () => useStore.getState();
export const setState = (p: Record<string, unknown>) => useStore.setState(p);

function Editors() {
  const [pts, setPts] = useState<Point[]>([
    { x: 0, y: 0 },
    { x: 0.5, y: 0.6 },
    { x: 1, y: 1 },
  ]);
  const [lv, setLv] = useState<Levels>({ ...LEVELS_ID });
  const [w, setW] = useState({ hue: 30, amount: 60, lum: 20 });
  const [r, setR] = useState({ hue: 200, width: 40, smooth: 0.5, satLo: 20, satHi: 90 });
  (window as unknown as { editors: unknown }).editors = { pts, lv, w, r };
  return (
    <div style={{ display: "flex", gap: 16, padding: 16, background: "#232325", alignItems: "flex-start" }}>
      <div id="curve">
        <CurveEditor points={pts} channel="master" onChange={setPts} onCommit={() => undefined} />
      </div>
      <div id="levels">
        <LevelsEditor value={lv} onChange={setLv} onCommit={() => undefined} />
      </div>
      <div id="wheels" style={{ display: "flex", gap: 12, alignItems: "center" }}>
        <HueWheel hue={w.hue} amount={w.amount} onChange={(v) => setW({ ...w, ...v })} onCommit={() => undefined} />
        <BalanceWheel hue={w.hue} amount={w.amount} lum={w.lum} onChange={(v) => setW({ ...w, ...v })} onLum={(lum) => setW({ ...w, lum })} onCommit={() => undefined} size={94} />
        <RangeWheel {...r} onChange={(v) => setR({ ...r, ...v })} onCommit={() => undefined} />
      </div>
    </div>
  );
}

export function mountEditors(): void {
  createRoot(document.getElementById("root")!).render(<Editors />);
}
