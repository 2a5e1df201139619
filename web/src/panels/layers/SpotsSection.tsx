// The Spot Removal section: the heal tool, automatic blemish removal, the AI eraser's fills
// and the settings of the active spot or of new spots.

import { useEffect, useState } from "react";
import { useStore as useVanilla } from "zustand";
import { useLang } from "../../i18n";
import { currentAdjust, realPath, useStore } from "../../store";
import { Slider } from "../controls/Slider";
import { Segmented } from "../controls/Small";
import { beginGesture, endGesture } from "../edit";
import { Section } from "../Section";
import { useShown } from "../sections/common";
import { spots } from "./index";
import { prepareSpotPicture } from "../../portrait/spotSource";
import { eraseStatus } from "../../portrait/erase";
import { spotOf, type Spot } from "./spots";

const MODES = [
  { v: "heal", label: "Heal", title: "주변 밝기·색에 맞춰 질감만 가져오기" },
  { v: "clone", label: "Clone", title: "그대로 복사" },
] as const;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function SpotsSection() {
  useLang((s) => s.lang);
  const list = useShown((a) => a.spots) ?? [];
  const fills = useShown((a) => a.fills.length) ?? 0;
  const tool = useStore((s) => s.tool);
  const heal = useStore((s) => s.heal);
  const activeAt = useStore((s) => s.activeSpot);
  const active: Spot | null = typeof activeAt === "number" ? spotOf(list[activeAt]) : null;
  const [sens, setSens] = useState(100);
  const [finding, setFinding] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const setTool = (t: string) => useStore.getState().setTool(tool === t ? "hand" : t);
  const current = useStore((s) => s.current);
  const erasing = useVanilla(eraseStatus, (s) => s.busy);
  const eraseError = useVanilla(eraseStatus, (s) => s.error);
  // New spots take their sources from a small render of the photo, made once the heal tool is
  // taken up (not merely when the section shows: the render is work the page need not do).
  const healing = tool === "heal";
  useEffect(() => {
    const rec = current && healing ? currentAdjust() : null;
    if (current && rec) void prepareSpotPicture(realPath(current), rec);
  }, [current, healing]);

  const autoRun = () => {
    if (finding) return;
    setFinding(true);
    setResult(null);
    spots
      .autoBlemishes(sens / 100)
      .then((n) => setResult(n ? `잡티 ${n}개를 찾아 지웠어요. 잘못 잡힌 건 클릭 후 ⌫로 지우세요.` : "지울 잡티를 찾지 못했어요"))
      .catch((e: unknown) => setResult(message(e)))
      .finally(() => {
        setFinding(false);
        useStore.getState().setTool("heal");
      });
  };

  const setMode = (mode: "heal" | "clone") => {
    useStore.getState().setBrushes({ heal: { mode } });
    if (typeof activeAt === "number" && active) spots.changeSpot(activeAt, { mode }, true);
  };

  const spotSlider = (label: string, key: "r" | "feather" | "opacity", min: number, max: number, step: number, def: number) =>
    active && typeof activeAt === "number" ? (
      <Slider
        label={label}
        value={active[key] * 100}
        min={min}
        max={max}
        step={step}
        def={def}
        onBegin={beginGesture}
        onChange={(v) => spots.changeSpot(activeAt, { [key]: v / 100 })}
        onCommit={endGesture}
      />
    ) : null;

  return (
    <Section title="Spot Removal" id="spots" right={list.length ? <span className="sec-count">{list.length}</span> : null}>
      <div className="sec-row ly-buttons">
        <button className={tool === "heal" ? "on" : undefined} title="O (힐 브러시 Q, 클론 S)" onClick={() => setTool("heal")}>
          {tool === "heal" ? "잡티 제거 중" : <><span>{"✚ "}</span><span>잡티 제거</span></>}
        </button>
        <button title="AI가 얼굴의 피부에서 점·여드름 같은 잡티를 찾아 자동으로 지워요" disabled={finding} onClick={autoRun}>
          {finding ? "찾는 중…" : "✨ AI 잡티 자동 제거"}
        </button>
        <button
          className={tool === "aierase" ? "on" : undefined}
          title="지우고 싶은 물체·사람·전선 등을 칠하면 주변 질감으로 자연스럽게 채워요 (브러시 크기: [ ])"
          onClick={() => setTool("aierase")}
        >
          {tool === "aierase" ? "지울 곳을 칠하세요" : <><span>{"🧽 "}</span><span>AI 지우개</span></>}
        </button>
      </div>
      {fills ? (
        <div className="sec-row">
          <button title="AI 지우개로 지운 것 모두 되돌리기" onClick={() => spots.clearFills()}>
            {`지운 것 ${fills}개 되돌리기`}
          </button>
        </div>
      ) : null}
      {erasing ? <div className="sec-note">지우는 중…</div> : null}
      {eraseError ? <div className="sec-note ly-error">{eraseError}</div> : null}
      {result ? <div className="sec-note">{result}</div> : null}
      <Slider label="AI 민감도" value={sens} min={50} max={200} def={100} fmt={(v) => `${Math.round(v)}%`} onChange={(v) => setSens(Math.round(v))} />
      <div className="sec-row">
        <Segmented value={(active?.mode ?? heal.mode) as "heal" | "clone"} options={MODES} onChange={setMode} />
      </div>
      {active ? (
        <>
          {spotSlider("Size", "r", 0.2, 20, 0.05, 1.2)}
          {spotSlider("Feather", "feather", 0, 100, 1, 50)}
          {spotSlider("Opacity", "opacity", 0, 100, 1, 100)}
          <div className="sec-row">
            <button onClick={() => spots.deleteSpot()}>Delete spot (⌫)</button>
          </div>
        </>
      ) : (
        <>
          <Slider label="Size" value={heal.size * 100} min={0.2} max={20} step={0.05} def={1.2} onChange={(v) => useStore.getState().setBrushes({ heal: { size: v / 100 } })} />
          <Slider label="Feather" value={heal.feather * 100} min={0} max={100} def={50} onChange={(v) => useStore.getState().setBrushes({ heal: { feather: v / 100 } })} />
        </>
      )}
      <div className="sec-text">클릭하면 깨끗한 주변을 자동으로 골라 지워요. 점선 원(소스)을 끌거나 ⌥클릭으로 소스를 바꿀 수 있어요. [ ] 로 크기 조절.</div>
      {list.length ? (
        <div className="sec-row">
          <button onClick={() => spots.clearSpots()}>{`Clear all (${list.length})`}</button>
        </div>
      ) : null}
    </Section>
  );
}
