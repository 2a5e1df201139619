// The sections of the active layer: its mask, its adjustments, levels, curve, colour
// balance, colour editor, skin tone and detail.

import { useState, type ReactNode } from "react";
import { HSL_NAMES, LEVELS_ID, type Adjust, type Curves, type Layer, type LayerMask, type Wheel } from "../../develop/adjust";
import { useLang } from "../../i18n";
import { useStore } from "../../store";
import { CurveEditor, type CurveChannel } from "../controls/CurveEditor";
import { LevelsEditor } from "../controls/LevelsEditor";
import { Slider } from "../controls/Slider";
import { Segmented, Toggle } from "../controls/Small";
import { BalanceWheel, RangeWheel } from "../controls/Wheels";
import { beginGesture, commitEdit, endGesture, liveEdit } from "../edit";
import { useHistogramFeed, useWantHistogram } from "../histogramFeed";
import { Section } from "../Section";
import { ChannelButtons, PickButton, useWidth } from "../sections/common";
import { toggleFade } from "./actions";
import { layers } from "./index";
import { useActiveLayer } from "./LayersSections";

/** An edit of the active layer of a record (nothing when it is gone). */
const onActive = (edit: (l: Layer) => void) => (a: Adjust) => {
  const id = useStore.getState().activeLayer;
  const l = a.layers.find((x) => x.id === id);
  if (l) edit(l);
};
const live = (edit: (l: Layer) => void) => liveEdit(onActive(edit));
const commit = (edit: (l: Layer) => void) => commitEdit(onActive(edit));
const setMask = (patch: Partial<LayerMask>) => commit((l) => void (l.mask = { ...l.mask, ...patch }));

/** Live edits from an editor that reports changes and an end but no start: one undo step per drag. */
let dragging = false;
const layerDrag = {
  change(edit: (l: Layer) => void) {
    if (!dragging) {
      dragging = true;
      beginGesture();
    }
    live(edit);
  },
  end() {
    if (!dragging) return;
    dragging = false;
    endGesture();
  },
};

interface LSliderProps {
  label: string;
  value: number;
  set: (l: Layer, v: number) => void;
  min: number;
  max: number;
  step?: number;
  def?: number;
  /** Shown value = stored value x scale. */
  scale?: number;
  fmt?: (v: number) => string;
}

/** A slider over a value of the active layer: live while it moves, one undo step at the end. */
function LSlider({ label, value, set, min, max, step, def = 0, scale = 1, fmt }: LSliderProps) {
  return (
    <Slider
      label={label}
      value={value * scale}
      min={min}
      max={max}
      step={step}
      def={def}
      fmt={fmt}
      onBegin={beginGesture}
      onChange={(v) => live((l) => set(l, v / scale))}
      onCommit={endGesture}
    />
  );
}

/** An adjustment of the layer block, -100..100 unless told. */
function AdjSlider({ layer, k, label, min = -100, max = 100, step }: { layer: Layer; k: keyof Layer["adj"]; label: string; min?: number; max?: number; step?: number }) {
  const v = layer.adj[k];
  return (
    <LSlider
      label={label}
      value={typeof v === "number" ? v : 0}
      min={min}
      max={max}
      step={step}
      set={(l, x) => void ((l.adj as unknown as Record<string, number>)[k] = x)}
    />
  );
}

function ResetButton({ title, run }: { title: string; run: () => void }) {
  return (
    <button
      className="sec-btn ly-reset"
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        run();
      }}
    >
      ↺
    </button>
  );
}

/** A section shown only while a layer is active. */
function LayerOnly({ children }: { children: (l: Layer) => ReactNode }) {
  useLang((s) => s.lang);
  const layer = useActiveLayer();
  return layer ? <>{children(layer)}</> : null;
}

const PRESSURE = [
  { v: "size", label: "크기" },
  { v: "flow", label: "흐름" },
  { v: "both", label: "크기와 흐름" },
  { v: "off", label: "끔" },
] as const;

function BrushSettings() {
  const brush = useStore((s) => s.brush);
  const set = (patch: Partial<typeof brush>) => useStore.getState().setBrushes({ brush: patch });
  return (
    <>
      <Slider label="Size" value={brush.size * 100} min={0.3} max={25} step={0.1} def={3} onChange={(v) => set({ size: v / 100 })} />
      <Slider label="Hardness" value={brush.hardness * 100} min={0} max={100} def={30} onChange={(v) => set({ hardness: v / 100 })} />
      <Slider label="Flow" value={brush.flow * 100} min={1} max={100} def={80} onChange={(v) => set({ flow: v / 100 })} />
      <div className="sec-row" title="태블릿 펜으로 그릴 때 누르는 힘을 무엇에 쓸지 정해요. 마우스로 그린 선에는 영향이 없어요.">
        <span className="sec-label">펜 압력</span>
        <Segmented value={brush.pressure as (typeof PRESSURE)[number]["v"]} options={PRESSURE} onChange={(v) => set({ pressure: v })} />
      </div>
    </>
  );
}

function ToolButton({ tool, label, title }: { tool: string; label: string; title?: string }) {
  const on = useStore((s) => s.tool === tool);
  return (
    <button className={on ? "on" : undefined} title={title} onClick={() => useStore.getState().setTool(on ? "hand" : tool)}>
      {label}
    </button>
  );
}

function MaskBody({ layer }: { layer: Layer }) {
  const m = layer.mask;
  const showMask = useStore((s) => s.showMask);
  const brush = m.type === "brush";
  const gradient = m.type === "linear" || m.type === "radial";
  const edge = m.ai?.edge ?? 0;
  const fadeOn = !!m.limit?.enabled;
  const fadeTool = useStore((s) => s.tool === "fade");
  const color = m.color;
  return (
    <>
      {brush ? (
        <div className="sec-row ly-buttons">
          <ToolButton tool="brush" label="Draw (B)" />
          <ToolButton tool="erase" label="Erase (E)" />
          <button onClick={() => layers.clearMask()}>
            Clear
          </button>
          <button title="마스크 전체를 채워요 — 그 다음 Erase로 빼고 싶은 곳만 지우세요" onClick={() => layers.fillMask()}>
            Fill
          </button>
        </div>
      ) : null}
      {gradient ? (
        <>
          <div className="sec-row ly-buttons">
            <ToolButton tool={m.type} label="Edit gradient" />
            <ToolButton tool="brush" label="Draw (B)" />
            <ToolButton tool="erase" label="Erase (E)" />
          </div>
          <div className="sec-note">
            브러시(B)로 그라디언트에 더하고, 지우개(E)로 빼낼 수 있어요
            {m.strokes.length ? ` · 획 ${m.strokes.length}개` : ""}
            {m.strokes.length ? (
              <button onClick={() => layers.clearMask()}>
                획 지우기
              </button>
            ) : null}
          </div>
        </>
      ) : null}
      <Toggle label="Show mask (M)" value={showMask} onChange={() => useStore.getState().toggleView("showMask")} />
      <Toggle label="Invert" value={m.invert} onChange={(v) => setMask({ invert: v })} />
      {brush || gradient ? <BrushSettings /> : null}
      {m.type === "radial" ? <LSlider label="Feather" value={m.feather} scale={100} min={1} max={100} def={50} set={(l, v) => void (l.mask.feather = v)} /> : null}
      {m.ai ? (
        <>
          <LSlider
            label="Mask edge"
            value={edge}
            min={-100}
            max={100}
            fmt={(v) => (v < 0 ? `줄임 ${Math.round(-v)}` : v > 0 ? `넓힘 ${Math.round(v)}` : "0")}
            set={(l, v) => void (l.mask.ai = { ...l.mask.ai!, edge: v })}
          />
          <Toggle label="경계 다듬기 (머리카락·털)" value={!!m.ai.refine} onChange={(v) => setMask({ ai: { ...m.ai!, refine: v } })} />
        </>
      ) : null}
      {brush && !m.ai ? (
        <>
          <Toggle label="가장자리 다듬기 (사진의 경계를 따라가요)" value={!!m.refineEdges} onChange={(v) => setMask({ refineEdges: v })} />
          <LSlider label="Mask feather" value={m.blur ?? 0} min={0} max={100} set={(l, v) => void (l.mask.blur = v)} />
        </>
      ) : null}
      <LSlider label="Opacity" value={layer.opacity} scale={100} min={0} max={100} def={100} set={(l, v) => void (l.opacity = v)} />
      {brush ? (
        <>
          <Toggle label="그라디언트로 페이드 (하늘 마스크를 지평선 쪽으로 흐리게 등)" value={fadeOn} onChange={(v) => toggleFade(v)} />
          {fadeOn ? (
            <>
              <div className="sec-row">
                <button className={fadeTool ? "on" : undefined} onClick={() => useStore.getState().setTool(fadeTool ? "hand" : "fade")}>
                  {fadeTool ? "사진에서 끌어 그리세요" : "페이드 선 편집"}
                </button>
              </div>
              <div className="sec-note">실선 = 그대로, 점선 = 사라짐</div>
            </>
          ) : null}
        </>
      ) : null}
      <Toggle label="Luma range" value={m.luma.enabled} onChange={(v) => setMask({ luma: { ...m.luma, enabled: v } })} />
      {m.luma.enabled ? (
        <>
          <LSlider label="Low" value={m.luma.low} scale={100} min={0} max={100} set={(l, v) => void (l.mask.luma = { ...l.mask.luma, low: v })} />
          <LSlider label="High" value={m.luma.high} scale={100} min={0} max={100} def={100} set={(l, v) => void (l.mask.luma = { ...l.mask.luma, high: v })} />
          <LSlider label="Falloff" value={m.luma.feather} scale={100} min={0} max={50} def={10} set={(l, v) => void (l.mask.luma = { ...l.mask.luma, feather: v })} />
          <LSlider label="Radius" value={m.luma.radius ?? 0} min={0} max={100} set={(l, v) => void (l.mask.luma = { ...l.mask.luma, radius: v })} />
        </>
      ) : null}
      <Toggle
        label="Color range"
        value={color.enabled}
        onChange={(v) => setMask({ color: { ...color, hue: color.hue ?? 25, width: color.width ?? 25, smooth: color.smooth ?? 0.5, enabled: v } })}
      />
      {color.enabled ? <ColorRange layer={layer} /> : null}
    </>
  );
}

const hueColour = (h: number) => `hsl(${h}, 80%, 55%)`;

function HueStrip({ hue }: { hue: number }) {
  return (
    <div className="ly-huestrip">
      <span style={{ left: `${(hue / 360) * 100}%`, background: hueColour(hue) }} />
    </div>
  );
}

function ColorRange({ layer }: { layer: Layer }) {
  const c = layer.mask.color;
  const lumLo = c.lumLo ?? 0;
  const lumHi = c.lumHi ?? 1;
  return (
    <>
      <div className="sec-row">
        <PickButton target="layer" title="마스크로 쓸 색을 사진에서 클릭" activeLabel="이미지를 클릭하세요">
          색 고르기
        </PickButton>
      </div>
      <HueStrip hue={c.hue} />
      <LSlider label="Color" value={c.hue} min={0} max={360} def={25} fmt={(v) => `${Math.round(v)}°`} set={(l, v) => void (l.mask.color = { ...l.mask.color, hue: v })} />
      <LSlider label="Range" value={c.width} min={5} max={90} def={25} set={(l, v) => void (l.mask.color = { ...l.mask.color, width: v })} />
      <LSlider label="Smoothness" value={c.smooth} scale={100} min={0} max={100} def={50} set={(l, v) => void (l.mask.color = { ...l.mask.color, smooth: v })} />
      <div className="sec-editor">
        <RangeWheel
          hue={c.hue}
          width={c.width}
          smooth={c.smooth}
          satLo={(c.satLo ?? 0) * 100}
          satHi={(c.satHi ?? 1) * 100}
          size={130}
          onChange={(v) => {
            const patch: Partial<LayerMask["color"]> = { ...v };
            if (v.satLo !== undefined) patch.satLo = v.satLo / 100;
            if (v.satHi !== undefined) patch.satHi = v.satHi / 100;
            layerDrag.change((l) => void (l.mask.color = { ...l.mask.color, ...patch }));
          }}
          onCommit={layerDrag.end}
        />
      </div>
      <LSlider label="밝기 최소" value={lumLo} scale={100} min={0} max={100} set={(l, v) => void (l.mask.color = { ...l.mask.color, lumLo: Math.min(v, (l.mask.color.lumHi ?? 1) - 0.05) })} />
      <LSlider label="밝기 최대" value={lumHi} scale={100} min={0} max={100} def={100} set={(l, v) => void (l.mask.color = { ...l.mask.color, lumHi: Math.max(v, (l.mask.color.lumLo ?? 0) + 0.05) })} />
      <Toggle label="반전 (이 색을 뺀 나머지)" value={!!c.invert} onChange={(v) => setMask({ color: { ...c, invert: v } })} />
    </>
  );
}

export function MaskSection() {
  return <LayerOnly>{(l) => <Section title="Mask">{<MaskBody layer={l} />}</Section>}</LayerOnly>;
}

export function LayerAdjustSection() {
  return (
    <LayerOnly>
      {(l) => (
        <Section title="Layer Adjustments">
          <input className="ly-title" key={l.id + l.name} defaultValue={l.name} data-notr onBlur={(e) => layers.renameLayer(l.id, e.target.value)} />
          <LSlider label="Exposure" value={l.adj.exposure} min={-4} max={4} step={0.01} set={(x, v) => void (x.adj.exposure = v)} />
          <div className="sec-row">
          <PickButton
            target="layerWb"
            title="이 레이어 안의 회색(흰색)이어야 할 곳을 클릭 — 레이어의 따뜻함·색조로 중립을 맞춰요"
            status="레이어 마스크 안에서 회색이어야 할 곳을 클릭하세요"
          >
            {" 레이어 화이트 밸런스"}
          </PickButton>
          </div>
          <AdjSlider layer={l} k="temp" label="Warmth" min={-200} max={200} />
          <AdjSlider layer={l} k="tint" label="Tint" min={-200} max={200} />
          <AdjSlider layer={l} k="contrast" label="Contrast" />
          <AdjSlider layer={l} k="brightness" label="Brightness" />
          <AdjSlider layer={l} k="saturation" label="Saturation" />
          <AdjSlider layer={l} k="clarity" label="Clarity" />
          <AdjSlider layer={l} k="highlights" label="Highlight" />
          <AdjSlider layer={l} k="shadows" label="Shadow" />
          <AdjSlider layer={l} k="hue" label="Hue" min={-180} max={180} />
          <AdjSlider layer={l} k="dehaze" label="Dehaze" />
        </Section>
      )}
    </LayerOnly>
  );
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const ID_CURVE = [
  { x: 0, y: 0 },
  { x: 1, y: 1 },
];

function LevelsBody({ layer }: { layer: Layer }) {
  useWantHistogram();
  const hist = useHistogramFeed((s) => s.data);
  const lv = layer.adj.levels;
  const drag = layerDrag;
  const px = (v: number) => Math.round(v * 255);
  return (
    <>
      <div className="sec-editor">
        <LevelsEditor value={lv} hist={hist?.l ?? null} onChange={(v) => drag.change((l) => void (l.adj.levels = v))} onCommit={drag.end} />
      </div>
      <div className="sec-row sec-readout">
        <span>{`입력 ${px(lv.inB)}`}</span>
        <span>{`감마 ${lv.gamma.toFixed(2)}`}</span>
        <span>{px(lv.inW)}</span>
        <span>{`출력 ${px(lv.outB)}–${px(lv.outW)}`}</span>
      </div>
    </>
  );
}

export function LayerLevelsSection() {
  return (
    <LayerOnly>
      {(l) => (
        <Section
          title="Layer Levels"
          defaultOpen={!sameJson(l.adj.levels, LEVELS_ID)}
          right={<ResetButton title="레이어 레벨 초기화" run={() => commit((x) => void (x.adj.levels = { ...LEVELS_ID }))} />}
        >
          <LevelsBody layer={l} />
        </Section>
      )}
    </LayerOnly>
  );
}

const CHANNELS: readonly { v: CurveChannel; label: string }[] = [
  { v: "master", label: "RGB" },
  { v: "luma", label: "Luma" },
  { v: "r", label: "R" },
  { v: "g", label: "G" },
  { v: "b", label: "B" },
];

function CurveBody({ layer }: { layer: Layer }) {
  const [ch, setCh] = useState<CurveChannel>("master");
  const [box, width] = useWidth();
  const drag = layerDrag;
  const size = Math.max(160, Math.floor((width || 300) - 8));
  return (
    <>
      <div className="sec-row">
        <ChannelButtons<CurveChannel> options={CHANNELS} value={ch} onChange={setCh} />
        <PickButton target="layerCurve" channel={ch} title="사진에서 레이어 커브 점 찍기 — 마스크 안을 클릭하세요">
          ⊕
        </PickButton>
      </div>
      <div className="sec-editor" ref={box}>
        <CurveEditor
          points={layer.adj.curves[ch] ?? ID_CURVE}
          channel={ch}
          size={size}
          onChange={(p) => drag.change((l) => void (l.adj.curves = { ...l.adj.curves, [ch]: p } as Curves))}
          onCommit={drag.end}
        />
      </div>
    </>
  );
}

const curvesChanged = (c: Curves) => Object.values(c).some((pts) => !sameJson(pts, ID_CURVE));

export function LayerCurveSection() {
  return (
    <LayerOnly>
      {(l) => (
        <Section
          title="Layer Curve"
          defaultOpen={curvesChanged(l.adj.curves)}
          right={<ResetButton title="레이어 커브 초기화" run={() => commit((x) => void (x.adj.curves = { master: ID_CURVE, r: ID_CURVE, g: ID_CURVE, b: ID_CURVE, luma: ID_CURVE }))} />}
        >
          <CurveBody layer={l} />
        </Section>
      )}
    </LayerOnly>
  );
}

type WheelKey = "master" | "shadows" | "mids" | "highs";
const WHEELS: readonly [WheelKey, string][] = [
  ["master", "Master"],
  ["shadows", "Shadow"],
  ["mids", "Midtone"],
  ["highs", "Highlight"],
];

function BalanceBody({ layer }: { layer: Layer }) {
  const drag = layerDrag;
  const set = (k: WheelKey, patch: Partial<Wheel>) => drag.change((l) => void (l.adj.balance = { ...l.adj.balance, [k]: { ...l.adj.balance[k], ...patch } }));
  return (
    <div className="ly-wheels">
      {WHEELS.map(([k, label]) => {
        const w = layer.adj.balance[k];
        return (
          <div key={k} className="cb-wheel">
            <BalanceWheel hue={w.hue} amount={w.amount} lum={w.lum} size={60} onChange={(v) => set(k, v)} onLum={(lum) => set(k, { lum })} onCommit={drag.end} />
            <input
              type="range"
              min={-100}
              max={100}
              value={w.lum}
              onChange={(e) => set(k, { lum: Number(e.target.value) })}
              onPointerUp={drag.end}
              onKeyUp={drag.end}
              onDoubleClick={() => commit((l) => void (l.adj.balance = { ...l.adj.balance, [k]: { ...l.adj.balance[k], lum: 0 } }))}
            />
            <span className="cb-label">{label}</span>
          </div>
        );
      })}
    </div>
  );
}

export function LayerBalanceSection() {
  return (
    <LayerOnly>
      {(l) => {
        const b = l.adj.balance;
        const open = (["master", "shadows", "mids", "highs"] as const).some((k) => b[k].amount !== 0 || b[k].lum !== 0);
        return (
          <Section
            title="Layer Color Balance"
            defaultOpen={open}
            right={
              <ResetButton
                title="레이어 컬러 밸런스 초기화"
                run={() => commit((x) => void (x.adj.balance = { ...x.adj.balance, ...Object.fromEntries((["master", "shadows", "mids", "highs"] as const).map((k) => [k, { ...x.adj.balance[k], amount: 0, lum: 0 }])) }))}
              />
            }
          >
            <BalanceBody layer={l} />
          </Section>
        );
      }}
    </LayerOnly>
  );
}

function ColorEditorBody({ layer }: { layer: Layer }) {
  const [mode, setMode] = useState<"basic" | "advanced">(layer.adj.colorEdit.enabled ? "advanced" : "basic");
  const ce = layer.adj.colorEdit;
  return (
    <>
      <div className="sec-row">
      <Segmented
        value={mode}
        options={[
          { v: "basic", label: "Basic" },
          { v: "advanced", label: "Advanced" },
        ]}
        onChange={setMode}
      />
      </div>
      {mode === "basic"
        ? layer.adj.hsl.map((b, i) => (
            <div key={i}>
              <div className="sec-head">{HSL_NAMES[i]}</div>
              <LSlider label="Hue" value={b.hue} min={-30} max={30} step={0.5} set={(l, v) => void (l.adj.hsl[i] = { ...l.adj.hsl[i], hue: v })} />
              <LSlider label="Saturation" value={b.sat} min={-100} max={100} set={(l, v) => void (l.adj.hsl[i] = { ...l.adj.hsl[i], sat: v })} />
              <LSlider label="Lightness" value={b.lum} min={-100} max={100} set={(l, v) => void (l.adj.hsl[i] = { ...l.adj.hsl[i], lum: v })} />
            </div>
          ))
        : null}
      {mode === "advanced" ? (
        <>
          <Toggle label="Edit a color" value={ce.enabled} onChange={(v) => commit((l) => void (l.adj.colorEdit = { ...l.adj.colorEdit, enabled: v }))} />
          <div className="sec-row">
            <PickButton target="layerColor" title="이 레이어 안에서 바꿀 색을 사진에서 클릭" activeLabel="이미지를 클릭하세요">
              색 고르기
            </PickButton>
          </div>
          {ce.enabled ? (
            <>
              <HueStrip hue={ce.hue} />
              <LSlider label="Target color" value={ce.hue} min={0} max={360} def={25} fmt={(v) => `${Math.round(v)}°`} set={(l, v) => void (l.adj.colorEdit = { ...l.adj.colorEdit, hue: v })} />
              <LSlider label="Range" value={ce.width} min={5} max={90} def={25} set={(l, v) => void (l.adj.colorEdit = { ...l.adj.colorEdit, width: v })} />
              <LSlider label="Smoothness" value={ce.smooth} scale={100} min={0} max={100} def={50} set={(l, v) => void (l.adj.colorEdit = { ...l.adj.colorEdit, smooth: v })} />
              <LSlider label="Hue" value={ce.dHue} min={-30} max={30} set={(l, v) => void (l.adj.colorEdit = { ...l.adj.colorEdit, dHue: v })} />
              <LSlider label="Saturation" value={ce.dSat} min={-100} max={100} set={(l, v) => void (l.adj.colorEdit = { ...l.adj.colorEdit, dSat: v })} />
              <LSlider label="Lightness" value={ce.dLum} min={-100} max={100} set={(l, v) => void (l.adj.colorEdit = { ...l.adj.colorEdit, dLum: v })} />
            </>
          ) : null}
        </>
      ) : null}
    </>
  );
}

export function LayerColorEditorSection() {
  return (
    <LayerOnly>
      {(l) => (
        <Section title="Layer Color Editor" defaultOpen={l.adj.colorEdit.enabled || l.adj.hsl.some((b) => b.hue || b.sat || b.lum)}>
          <ColorEditorBody layer={l} />
        </Section>
      )}
    </LayerOnly>
  );
}

export function LayerSkinSection() {
  return (
    <LayerOnly>
      {(l) => {
        const u = l.adj.skinUni;
        return (
          <Section title="Layer Skin Tone" defaultOpen={!!(u.hue || u.sat || u.lum)}>
            <div className="sec-text">피부색 범위는 컬러 탭의 피부톤 설정을 따라요. 얼굴 마스크 안에서만 얼룩을 고르게 펴요.</div>
            <LSlider label="Hue" value={u.hue} min={0} max={100} set={(x, v) => void (x.adj.skinUni = { ...x.adj.skinUni, hue: v })} />
            <LSlider label="Saturation" value={u.sat} min={0} max={100} set={(x, v) => void (x.adj.skinUni = { ...x.adj.skinUni, sat: v })} />
            <LSlider label="Lightness" value={u.lum} min={0} max={100} set={(x, v) => void (x.adj.skinUni = { ...x.adj.skinUni, lum: v })} />
          </Section>
        );
      }}
    </LayerOnly>
  );
}

export function LayerDetailSection() {
  return (
    <LayerOnly>
      {(l) => (
        <Section title="Layer Detail" defaultOpen={!!(l.adj.sharpen || l.adj.noise || l.adj.structure || l.adj.moire)}>
          <AdjSlider layer={l} k="sharpen" label="Sharpening" min={-100} max={200} />
          <AdjSlider layer={l} k="noise" label="Noise Reduction" />
          <AdjSlider layer={l} k="structure" label="Structure" />
          <AdjSlider layer={l} k="moire" label="Moiré" min={0} max={100} />
        </Section>
      )}
    </LayerOnly>
  );
}
