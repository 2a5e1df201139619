// The Color Editor section (basic bands, advanced colour ranges, skin tone) and the Skin Tone
// section.

import { useState } from "react";
import { HSL_NAMES, HSL_SWATCH, MAX_LAYERS, newLayer, type Adjust, type ColorRange } from "../../develop/adjust";
import { shownText } from "../../frame/keys";
import { useLang } from "../../i18n";
import { useStore } from "../../store";
import { BoundSlider } from "../controls/BoundSlider";
import { Slider } from "../controls/Slider";
import { Toggle } from "../controls/Small";
import { RangeWheel, type RangeValue } from "../controls/Wheels";
import { beginGesture, commitEdit, endGesture, liveEdit } from "../edit";
import { Section } from "../Section";
import { keepApart, layerFromRange } from "../toneMath";
import { autoSkinHue } from "../skinAuto";
import { ColourModelNote } from "./Colour";
import { ChannelButtons, PickButton, togglePick, Undrawn, useEditorGesture, useShown } from "./common";

type Mode = "basic" | "advanced" | "skin";
const MODES: readonly { v: Mode; label: string }[] = [
  { v: "basic", label: "기본" },
  { v: "advanced", label: "고급" },
  { v: "skin", label: "스킨톤" },
];

const bandChanged = (a: Adjust, i: number) => {
  const b = a.hsl?.[i];
  return !!b && (b.hue !== 0 || b.sat !== 0 || b.lum !== 0);
};

function Basic({ toAdvanced }: { toAdvanced: () => void }) {
  const [band, setBand] = useState(0);
  // One text of flags, so the selector's answer compares equal while nothing changed.
  const changed = useShown((a) => HSL_NAMES.map((_, i) => (bandChanged(a, i) ? "1" : "0")).join("")) ?? "";
  const tat = useStore((s) => s.tool === "tat");
  return (
    <>
      <div className="ce-swatches">
        {HSL_SWATCH.map((c, i) => (
          <button key={i} className={`ce-swatch${i === band ? " on" : ""}${changed[i] === "1" ? " mod" : ""}`} style={{ background: c }} title={HSL_NAMES[i]} onClick={() => setBand(i)} />
        ))}
      </div>
      <div className="sec-row">
        <span className="sec-label">{HSL_NAMES[band]}</span>
        <button
          className={`sec-pick${tat ? " on" : ""}`}
          title={shownText("사진에서 바꿀 색을 누르고 위아래로 끌어요: 채도 (⌥ 색조, ⇧ 밝기) · ⇧T")}
          onClick={() => {
            const s = useStore.getState();
            if (tat) return s.setTool("hand");
            s.setTool("tat");
            s.say("사진에서 색을 누르고 위아래로 끄세요 (⌥ 색조, ⇧ 밝기)");
          }}
        >
          ↕
        </button>
        <button
          className="sec-pick"
          title="사진에서 색 고르기 → 고급 탭에서 그 색 범위만 조절"
          onClick={() => {
            toAdvanced();
            togglePick("editor");
          }}
        >
          ⊕
        </button>
      </div>
      <BoundSlider k={`hsl.${band}.hue`} />
      <BoundSlider k={`hsl.${band}.sat`} />
      <BoundSlider k={`hsl.${band}.lum`} />
    </>
  );
}

const NO_RANGES: readonly ColorRange[] = [];
const rangeColour = (hue: number) => `hsl(${hue}, 65%, 52%)`;

function PairSliders({ label, lo, hi, at, lowKey, highKey }: { label: [string, string]; lo: number; hi: number; at: number; lowKey: "satLo" | "lumLo"; highKey: "satHi" | "lumHi" }) {
  const set = (which: "lo" | "hi", v: number) =>
    liveEdit((a) => {
      const r = a.colorRanges[at];
      if (!r) return;
      const next = keepApart(r[lowKey] ?? 0, r[highKey] ?? 1, which, v / 100);
      a.colorRanges = a.colorRanges.map((x, i) => (i === at ? { ...x, [lowKey]: next.lo, [highKey]: next.hi } : x));
    });
  return (
    <>
      <Slider label={label[0]} value={Math.round(lo * 100)} min={0} max={100} def={0} onBegin={beginGesture} onChange={(v) => set("lo", v)} onCommit={endGesture} />
      <Slider label={label[1]} value={Math.round(hi * 100)} min={0} max={100} def={100} onBegin={beginGesture} onChange={(v) => set("hi", v)} onCommit={endGesture} />
    </>
  );
}

function Advanced() {
  const ranges = useShown((a) => a.colorRanges ?? NO_RANGES) ?? NO_RANGES;
  const active = useStore((s) => s.activeRange);
  const viewRange = useStore((s) => s.viewRange);
  const drag = useEditorGesture();
  const r: ColorRange | undefined = active !== null ? ranges[active] : undefined;
  const editRange = (patch: Partial<ColorRange>) =>
    drag.change((a) => void (a.colorRanges = a.colorRanges.map((x, i) => (i === active ? { ...x, ...patch } : x))));
  const toLayer = () => {
    if (!r) return;
    const made: { id?: string; error?: string } = {};
    commitEdit((a) => Object.assign(made, layerFromRange(a, r, MAX_LAYERS, (name) => newLayer("full", name))));
    if (made.error) useStore.getState().say(made.error);
    if (made.id) {
      useStore.setState({ activeLayer: made.id, viewRange: false });
      useStore.getState().showTab("local");
    }
  };
  return (
    <>
      <div className="sec-row">
        <PickButton target="editor" title="이미지에서 바꿀 색을 클릭" activeLabel="이미지를 클릭하세요">
          색 고르기
        </PickButton>
        {ranges.map((x, i) => (
          <button key={i} className={`ce-swatch${i === active ? " on" : ""}`} style={{ background: rangeColour(x.hue) }} title={`${Math.round(x.hue)}°`} onClick={() => useStore.setState({ activeRange: i })} />
        ))}
      </div>
      {r && active !== null ? (
        <>
          <div className="sec-editor">
            <RangeWheel
              hue={r.hue}
              width={r.width}
              smooth={r.smooth}
              satLo={(r.satLo ?? 0) * 100}
              satHi={(r.satHi ?? 1) * 100}
              onChange={(v: Partial<RangeValue>) => {
                const patch: Partial<ColorRange> = { ...v };
                if (v.satLo !== undefined) patch.satLo = v.satLo / 100;
                if (v.satHi !== undefined) patch.satHi = v.satHi / 100;
                editRange(patch);
              }}
              onCommit={drag.end}
            />
          </div>
          <PairSliders label={["채도 최소", "채도 최대"]} lo={r.satLo ?? 0} hi={r.satHi ?? 1} at={active} lowKey="satLo" highKey="satHi" />
          <PairSliders label={["밝기 최소", "밝기 최대"]} lo={r.lumLo ?? 0} hi={r.lumHi ?? 1} at={active} lowKey="lumLo" highKey="lumHi" />
          <Toggle label="반전 (이 범위를 뺀 나머지 색)" value={!!r.invert} onChange={(v) => commitEdit((a) => void (a.colorRanges = a.colorRanges.map((x, i) => (i === active ? { ...x, invert: v } : x))))} />
          <div className="sec-row">
            <button className={viewRange ? "on" : undefined} title="고른 색 범위만 색으로, 나머지는 회색으로 보여요" onClick={() => useStore.setState({ viewRange: !viewRange, viewSkin: false })}>
              범위 보기
            </button>
            <button title="이 색 범위를 마스크로 쓰는 새 레이어를 만들어요 (그 색에만 아무 도구나 쓸 수 있어요)" onClick={toLayer}>
              레이어로 만들기
            </button>
            <button
              onClick={() => {
                commitEdit((a) => void (a.colorRanges = a.colorRanges.filter((_, i) => i !== active)));
                useStore.setState({ activeRange: null });
              }}
            >
              Delete range
            </button>
          </div>
        </>
      ) : (
        <div className="sec-text">"색 고르기"로 사진에서 바꾸고 싶은 색(피부, 하늘, 옷…)을 클릭하면 그 색 범위만 조절할 수 있어요. 최대 6개.</div>
      )}
    </>
  );
}

/** The skin-tone controls, shared by the Skin Tone section and the editor's 스킨톤 mode. */
function SkinControls() {
  const hue = useShown((a) => a.skin?.hue ?? 25) ?? 25;
  const viewSkin = useStore((s) => s.viewSkin);
  const [busy, setBusy] = useState(false);
  return (
    <>
      <Undrawn fields={["skin"]} />
      <div className="sec-row">
        <span className="sec-swatch" style={{ background: `hsl(${hue}, 55%, 60%)` }} />
        <PickButton target="skin" title="사진에서 피부를 클릭해 피부색 범위를 맞춰요" activeLabel="피부를 클릭하세요">
          피부색 고르기
        </PickButton>
        <button
          title="얼굴을 찾아 피부색을 자동으로 맞춰요"
          disabled={busy}
          onClick={() => {
            setBusy(true);
            void autoSkinHue().finally(() => setBusy(false));
          }}
        >
          자동
        </button>
        <button className={viewSkin ? "on" : undefined} title="피부색 범위만 색으로, 나머지는 회색으로 보여요" onClick={() => useStore.setState({ viewSkin: !viewSkin, viewRange: false })}>
          범위 보기
        </button>
      </div>
      <BoundSlider k="skin.hue" />
      <BoundSlider k="skin.range" />
      <div className="sec-head">Amount</div>
      <BoundSlider k="skin.dHue" />
      <BoundSlider k="skin.dSat" />
      <BoundSlider k="skin.dLum" />
      <div className="sec-head">Uniformity</div>
      <BoundSlider k="skin.uniHue" />
      <BoundSlider k="skin.uniSat" />
      <BoundSlider k="skin.uniLum" />
      <div className="sec-text">Amount는 피부색 전체를 옮기고, Uniformity는 얼룩진 피부의 색·채도·밝기를 주변 평균 쪽으로 고르게 만들어요.</div>
    </>
  );
}

export function ColorEditorSection() {
  useLang((s) => s.lang);
  const [mode, setMode] = useState<Mode>("basic");
  return (
    <Section title="Color Editor" id="coloreditor" reset={["hsl", "colorRanges"]}>
      <ColourModelNote />
      <ChannelButtons options={MODES} value={mode} onChange={setMode} />
      {mode === "basic" ? <Basic toAdvanced={() => setMode("advanced")} /> : mode === "advanced" ? <Advanced /> : <SkinControls />}
    </Section>
  );
}

export function SkinSection() {
  useLang((s) => s.lang);
  return (
    <Section title="Skin Tone" id="skin" reset={["skin"]}>
      <SkinControls />
    </Section>
  );
}
