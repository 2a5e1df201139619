// The bar over the main viewer: view modes, the layer being edited, a new layer, the colour
// under the cursor and the zoom.

import { useEffect, useState } from "react";
import { MAX_LAYERS, type MaskType } from "../../develop/adjust";
import { useReadout, useViewer } from "../../develop/renderer";
import { performAction } from "../../frame/actions";
import { openContextMenu } from "../../frame/contextMenu";
import { withKeys } from "../../frame/keys";
import { brightnessOf, LAB_EVENT, labOf, labReadoutOn, sliderToZoom, toggleLabReadout, zoomStep, zoomText, zoomToSlider, ZOOM_MAX_LOG, ZOOM_MIN_LOG } from "../../frame/viewerControls";
import { tr, useLang } from "../../i18n";
import { layers as layerOps, LAYER_LIMIT_SHORT } from "../../panels/layers";
import { useStore } from "../../store";

const NEW_LAYERS: readonly { type: MaskType; label: string }[] = [
  { type: "full", label: "채워진 조정 레이어" },
  { type: "brush", label: "브러시 레이어" },
  { type: "linear", label: "선형 그라데이션" },
  { type: "radial", label: "원형 그라데이션" },
];

/** Adds a layer from the viewer bar: one step, made active, its tool on, the layers tab shown. */
export function addLayerFromBar(type: MaskType): void {
  const s = useStore.getState();
  const rec = s.current ? s.sidecars[s.current] : undefined;
  if (!rec) return;
  if (rec.adjust.layers.length >= MAX_LAYERS) return s.say(LAYER_LIMIT_SHORT);
  if (!layerOps.addKind(type)) return;
  useStore.getState().setView({ hideTools: false });
  useStore.getState().showTab("local");
}

function Modes() {
  const grid = useStore((s) => s.grid);
  const proof = useStore((s) => s.proof.on);
  return (
    <span className="vb-modes">
      <button className={grid ? "on" : ""} title={withKeys(tr("그리드"), ["view.viewer"])} onClick={() => useStore.getState().setView({ grid: true })}>
        ▦
      </button>
      <button
        className={!grid && !proof ? "on" : ""}
        title={tr("뷰어")}
        onClick={() => {
          const s = useStore.getState();
          s.setView({ grid: false, compare: false });
          if (s.proof.on) useStore.setState({ proof: { ...s.proof, on: false } });
        }}
      >
        ▭
      </button>
      <button className={proof ? "on" : ""} title={withKeys(tr("교정 보기 — 출력 색으로 미리보기"), ["view.proofing"])} onClick={() => performAction("view.proofing")}>
        ◐
      </button>
    </span>
  );
}

function LayerChooser() {
  const current = useStore((s) => s.current);
  const list = useStore((s) => (s.current ? s.sidecars[s.current]?.adjust.layers : undefined));
  const active = useStore((s) => s.activeLayer);
  return (
    <select
      className="vb-layer"
      title={tr("편집할 레이어")}
      disabled={!current}
      value={active && list?.some((l) => l.id === active) ? active : ""}
      onChange={(e) => {
        const id = e.target.value || null;
        useStore.setState({ activeLayer: id });
        if (id) {
          useStore.getState().setView({ hideTools: false });
          useStore.getState().showTab("local");
        }
      }}
    >
      <option value="">{tr("이미지 레이어")}</option>
      {(list ?? []).map((l) => (
        <option key={l.id} value={l.id}>
          {l.name}
        </option>
      ))}
    </select>
  );
}

function NewLayer() {
  const current = useStore((s) => s.current);
  return (
    <button
      className="vb-add"
      title={tr("새 레이어")}
      disabled={!current}
      onClick={(e) => openContextMenu(e, [{ heading: tr("새 레이어") }, ...NEW_LAYERS.map((n) => ({ label: tr(n.label), run: () => addLayerFromBar(n.type) }))])}
    >
      ＋ ▾
    </button>
  );
}

function ColourReadout() {
  const viewer = useViewer();
  const rgb = useReadout(viewer);
  const [lab, setLab] = useState(labReadoutOn);
  useEffect(() => {
    const on = () => setLab(labReadoutOn());
    window.addEventListener(LAB_EVENT, on);
    return () => window.removeEventListener(LAB_EVENT, on);
  }, []);
  if (!rgb) return <span className="vb-rgb" />;
  const [r, g, b] = [rgb.r, rgb.g, rgb.b].map((v) => Math.round(v));
  if (lab) {
    const v = labOf(r, g, b);
    return (
      <button className="vb-rgb lab" title={tr("커서 위치 색 (L* a* b*) — 클릭: RGB")} onClick={toggleLabReadout}>
        L {Math.round(v.L)} a {Math.round(v.a)} b {Math.round(v.b)}
      </button>
    );
  }
  return (
    <button className="vb-rgb" title={tr("커서 위치 색 (R G B · 밝기) — 클릭: Lab")} onClick={toggleLabReadout}>
      <span className="r">{r}</span> <span className="g">{g}</span> <span className="b">{b}</span> · {brightnessOf(r, g, b)}
    </button>
  );
}

function Zoom() {
  const zoom = useStore((s) => s.zoom);
  const set = (z: "fit" | number) => useStore.getState().setView({ zoom: z });
  return (
    <span className="vb-zoomer">
      <button className={`vb-fit${zoom === "fit" ? " on" : ""}`} title={withKeys(tr("맞춤 / 100%"), ["zoom.fit", "zoom.100"])} onClick={() => set(zoom === "fit" ? 1 : "fit")}>
        {tr(zoomText(zoom))}
      </button>
      <button title={tr("축소")} onClick={() => set(zoomStep(zoom, -0.5))}>
        −
      </button>
      <input
        className="vb-zoom"
        type="range"
        title={tr("확대")}
        min={ZOOM_MIN_LOG}
        max={ZOOM_MAX_LOG}
        step={0.05}
        value={zoomToSlider(zoom)}
        onChange={(e) => set(sliderToZoom(Number(e.target.value)))}
      />
      <button title={tr("확대")} onClick={() => set(zoomStep(zoom, 0.5))}>
        +
      </button>
    </span>
  );
}

export function ViewerBar() {
  useLang((s) => s.lang);
  return (
    <div className="viewer-bar dev-bar">
      <Modes />
      <LayerChooser />
      <NewLayer />
      <span className="vb-fill" />
      <ColourReadout />
      <Zoom />
    </div>
  );
}
