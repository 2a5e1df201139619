// The "Layers & Mask" summary of the adjust tab and the Layers section of the Layers &
// Retouch tab: the layer list with its menu, the new-layer buttons, the AI row and the style brushes.

import { useEffect, useState, type MouseEvent } from "react";
import { onSubjectMaskSupport, subjectMaskSupport } from "../../core/api";
import type { Layer, MaskType } from "../../develop/adjust";
import { openContextMenu, shortcutOf } from "../../frame/contextMenu";
import { useLang } from "../../i18n";
import { useStore } from "../../store";
import { Slider } from "../controls/Slider";
import { Section } from "../Section";
import { useShown } from "../sections/common";
import { reported, toggleFade } from "./actions";
import { layers, useStyleBrushes } from "./index";
import type { StyleBrush } from "./ops";

const MASK_LABEL: Readonly<Record<MaskType, string>> = { full: "Full", brush: "Brush", linear: "Linear", radial: "Radial" };
const NO_LAYERS: readonly Layer[] = [];

export const useLayerList = (): readonly Layer[] => useShown((a) => a.layers) ?? NO_LAYERS;
export const useActiveLayer = (): Layer | null => {
  const list = useLayerList();
  const id = useStore((s) => s.activeLayer);
  return list.find((l) => l.id === id) ?? null;
};

function LayerCheck({ layer }: { layer: Layer }) {
  return (
    <input
      type="checkbox"
      checked={layer.enabled}
      title="레이어 켜기/끄기"
      onClick={(e) => e.stopPropagation()}
      onChange={() => layers.toggleLayer(layer.id)}
    />
  );
}

export function LayersMiniSection() {
  useLang((s) => s.lang);
  const list = useLayerList();
  const active = useStore((s) => s.activeLayer);
  const open = () => useStore.getState().showTab("local");
  return (
    <Section title="Layers & Mask" id="layersmini" defaultOpen={list.length > 0}>
      <div className="ly-list">
        <div className={`ly-row${active === null ? " on" : ""}`} onClick={() => layers.selectLayer(null)}>
          <span className="ly-name">배경</span>
        </div>
        {list.map((l) => (
          <div
            key={l.id}
            className={`ly-row${active === l.id ? " on" : ""}`}
            title="더블클릭: 레이어 도구 열기"
            onClick={() => layers.selectLayer(l.id)}
            onDoubleClick={() => {
              layers.selectLayer(l.id);
              open();
            }}
          >
            <LayerCheck layer={l} />
            <span className="ly-name" data-notr>
              {l.name}
            </span>
          </div>
        ))}
      </div>
      <div className="sec-row">
        <button title="새 조정 레이어 (전체 마스크)" onClick={() => layers.addKind("full")}>
          +
        </button>
        <button title="선택한 레이어 삭제" onClick={() => layers.deleteLayer()}>
          −
        </button>
        <button title="마스크 그리기·그라데이션·AI 마스크와 레이어 조정" onClick={open}>
          레이어 도구
        </button>
      </div>
    </Section>
  );
}

/** A layer's name, renamed in place on double-click: Enter or leaving stores it, Escape cancels. */
function LayerName({ layer, draft, setDraft }: { layer: Layer; draft: string | null; setDraft: (v: string | null) => void }) {
  if (draft === null)
    return (
      <span
        className="ly-name"
        data-notr
        onDoubleClick={(e) => {
          e.stopPropagation();
          setDraft(layer.name);
        }}
      >
        {layer.name}
      </span>
    );
  const done = (keep: boolean) => {
    if (keep && draft.trim()) layers.renameLayer(layer.id, draft);
    setDraft(null);
  };
  return (
    <input
      className="ly-rename"
      autoFocus
      value={draft}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => done(true)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") done(true);
        else if (e.key === "Escape") done(false);
      }}
    />
  );
}

function layerMenu(e: MouseEvent, layer: Layer, rename: () => void) {
  e.preventDefault();
  layers.selectLayer(layer.id);
  const showMask = useStore.getState().showMask;
  openContextMenu(e, [
    { heading: layer.name },
    { label: "이름 바꾸기", run: rename },
    { label: "레이어 복제", run: () => layers.duplicateLayer(), shortcut: shortcutOf("layer.duplicate") },
    { label: "선택한 사진에 복사", run: () => reported(() => layers.copyLayerToSelected(layer.id)) },
    "sep",
    { label: layer.mask.invert ? "마스크 반전 해제" : "마스크 반전", run: () => layers.invertMask(), shortcut: shortcutOf("mask.invert") },
    { label: "마스크 보기", checked: showMask, run: () => useStore.getState().toggleView("showMask"), shortcut: shortcutOf("view.mask") },
    { label: layer.enabled ? "레이어 끄기" : "레이어 켜기", run: () => layers.toggleLayer(layer.id), shortcut: shortcutOf("layer.toggle") },
    "sep",
    { label: "레이어 삭제", danger: true, run: () => layers.deleteLayer(layer.id), shortcut: shortcutOf("layer.delete") },
  ]);
}

function LayerRow({ layer, active }: { layer: Layer; active: boolean }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <div
      className={`ly-row${active ? " on" : ""}`}
      onClick={() => layers.selectLayer(layer.id)}
      onContextMenu={(e) => layerMenu(e, layer, () => setDraft(layer.name))}
    >
      <LayerCheck layer={layer} />
      <LayerName layer={layer} draft={draft} setDraft={setDraft} />
      {layer.mask.ai ? <span className="ly-badge">AI</span> : null}
      <span className="ly-type">{MASK_LABEL[layer.mask.type]}</span>
      <button
        className="ly-del"
        title="레이어 삭제"
        onClick={(e) => {
          e.stopPropagation();
          layers.deleteLayer(layer.id);
        }}
      >
        ×
      </button>
    </div>
  );
}

function useNoSubject(): boolean {
  const [, bump] = useState(0);
  useEffect(() => onSubjectMaskSupport(() => bump((n) => n + 1)), []);
  return subjectMaskSupport() === "no";
}

const AI_BUTTONS = [
  { kind: "subject", label: "피사체", title: "주요 피사체를 자동으로 선택" },
  { kind: "person", label: "사람", title: "사람(머리카락 포함)을 자동으로 선택" },
  { kind: "background", label: "배경", title: "피사체를 뺀 나머지" },
  { kind: "sky", label: "하늘", title: "하늘을 자동으로 선택" },
] as const;

/** The AI row: AI-mask layers, skin smoothing, dark circles and the magic brush. */
function AiRow() {
  const noSubject = useNoSubject();
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const magicTol = useStore((s) => s.magicTol);
  const magicOn = useStore((s) => s.tool === "magic");
  const run = (key: string, job: () => Promise<unknown>) => {
    if (running) return;
    setRunning(key);
    setError(null);
    job()
      .catch((e: unknown) => setError(e instanceof Error ? e.message : String(e)))
      .finally(() => setRunning(null));
  };
  return (
    <div className="ly-ai">
      <div className="sec-head">AI 마스크 (기기 안에서 처리)</div>
      <div className="sec-row ly-buttons">
        {AI_BUTTONS.map((b) => (
          <button
            key={b.kind}
            
            disabled={!!running}
            title={b.title + (noSubject && (b.kind === "subject" || b.kind === "background") ? " · 이 컴퓨터에서는 사람만 찾아요" : "")}
            onClick={() => run(b.kind, () => layers.addAiLayer(b.kind))}
          >
            {running === b.kind ? "분석 중…" : b.label}
          </button>
        ))}
      </div>
      <div className="sec-row ly-buttons">
        <button disabled={!!running} title="AI가 찾은 피부에 피부결을 부드럽게 하는 레이어를 만들어요" onClick={() => run("skin", () => layers.addSkinSmoothLayer())}>
          {running === "skin" ? "분석 중…" : "✨ 피부 보정"}
        </button>
        <button disabled={!!running} onClick={() => run("dark", () => layers.addDarkCircleLayer())}>
          {running === "dark" ? "분석 중…" : "👁 다크서클"}
        </button>
        <button className={magicOn ? "on" : undefined} title="클릭한 곳과 비슷한 색의 이어진 영역을 마스크로 만들어요" onClick={() => layers.setTool(magicOn ? "hand" : "magic")}>
          <span>{"🪄 "}</span>
          <span>매직 브러시</span>
        </button>
      </div>
      {magicOn ? <div className="sec-note">영역을 클릭하세요</div> : null}
      <Slider
        label="허용 범위"
        value={magicTol}
        min={4}
        max={60}
        def={18}
        onChange={(v) => useStore.setState({ magicTol: Math.round(v) })}
      />
      {error ? <div className="sec-note ly-error">{error}</div> : null}
      <div className="sec-text">만든 뒤 브러시(B)로 더하고 지우개(E)로 빼서 다듬을 수 있어요.</div>
    </div>
  );
}

function StyleBrushes({ active }: { active: Layer | null }) {
  const list = useStyleBrushes((s) => s.list);
  return (
    <div className="ly-brushes">
      <div className="sec-head">Style brushes</div>
      <div className="sec-row ly-buttons">
        {list.map((b: StyleBrush) => (
          <span key={b.name} className="ly-chip">
            <button title={`"${b.name}" 보정으로 새 브러시 레이어를 만들어 칠해요`} onClick={() => layers.applyStyleBrush(b)}>
              <span data-notr>{"🖌 " + b.name}</span>
            </button>
            <button className="ly-del" title="삭제" onClick={() => layers.deleteStyleBrush(b.name)}>
              ×
            </button>
          </span>
        ))}
      </div>
      {active ? (
        <div className="sec-row">
          <button onClick={() => reported(() => layers.saveStyleBrush())}>+ 이 레이어를 스타일 브러시로</button>
        </div>
      ) : null}
    </div>
  );
}

export function LayersSection() {
  useLang((s) => s.lang);
  const list = useLayerList();
  const active = useActiveLayer();
  const top = [...list].reverse();
  return (
    <Section title="Layers">
      <div className="ly-list">
        {top.map((l) => (
          <LayerRow key={l.id} layer={l} active={active?.id === l.id} />
        ))}
        <div className={`ly-row${active === null ? " on" : ""}`} onClick={() => layers.selectLayer(null)}>
          <span className="ly-name">Background</span>
        </div>
      </div>
      <div className="sec-row ly-buttons">
        <button onClick={() => layers.addKind("brush")}>
          + Brush
        </button>
        <button onClick={() => layers.addKind("linear")}>
          + Linear
        </button>
        <button onClick={() => layers.addKind("radial")}>
          + Radial
        </button>
        <button onClick={() => layers.addKind("full")}>
          + Fill
        </button>
      </div>
      {active ? (
        <div className="sec-row ly-buttons">
          <button onClick={() => layers.duplicateLayer()}>
            복제
          </button>
          <button onClick={() => reported(() => layers.copyLayerToSelected())}>
            선택한 사진에 복사
          </button>
        </div>
      ) : null}
      <AiRow />
      <StyleBrushes active={active} />
    </Section>
  );
}

export { toggleFade };
