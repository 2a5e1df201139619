// The Crop, Orientation and Keystone sections of the Lens & Crop tab.

import { useState } from "react";
import { ask } from "../../frame/dialogs";
import { useLang } from "../../i18n";
import { useStore } from "../../store";
import { settings } from "../../store/settings";
import { BoundSlider } from "../controls/BoundSlider";
import { Slider } from "../controls/Slider";
import { beginGesture, endGesture, liveEdit } from "../edit";
import { aspectEntries, parseAspect } from "../cropMath";
import { angleCrop, flip, resetCrop, runAiCrop, runAutoLevel, setAspect, turn } from "../cropActions";
import { Section } from "../Section";
import { useShown } from "./common";

const AI_TIP = "AI가 주 피사체를 찾아 구도에 맞게 잘라요 (인물은 눈을 위쪽 1/3에). 비율은 아래 설정을 따라요";
const LEVEL_TIP = "사진에서 수평(또는 수직)이어야 할 선을 따라 끌면 그만큼 돌려요";
const AUTO_TIP = "비전 도구로 수평선을 찾아 자동으로 돌려요";

function toggleTool(tool: string, status?: string): void {
  const s = useStore.getState();
  if (s.tool === tool) return s.setTool("hand");
  s.setTool(tool, "crop");
  if (status) s.say(status);
}

async function askAspect(): Promise<void> {
  const answer = await ask("비율 (가로:세로, 예: 7:5, 2.35:1)", "7:5");
  const got = answer === null ? null : parseAspect(answer);
  if (!got) return;
  if ("error" in got) return useStore.getState().say(got.error);
  setAspect(got.aspect);
}

export function CropSection() {
  useLang((s) => s.lang);
  const tool = useStore((s) => s.tool);
  const aspect = useShown((a) => a.crop.aspect) ?? "free";
  const angle = useShown((a) => a.crop.angle) ?? 0;
  const [busy, setBusy] = useState<"ai" | "level" | null>(null);
  const run = (what: "ai" | "level", job: () => Promise<void>) => {
    setBusy(what);
    void job().finally(() => setBusy(null));
  };
  return (
    <Section title="Crop">
      <div className="sec-row">
        <button className={tool === "crop" ? "on" : undefined} onClick={() => toggleTool("crop")}>
          {tool === "crop" ? "Done (Enter)" : "Crop tool (C)"}
        </button>
        <button onClick={resetCrop}>Reset</button>
        <button title={AI_TIP} disabled={busy === "ai"} onClick={() => run("ai", runAiCrop)}>
          ✨ AI 크롭
        </button>
      </div>
      <div className="hv-method">
        <span>Aspect</span>
        <select value={aspect} onChange={(e) => (e.target.value === "custom" ? void askAspect() : setAspect(e.target.value))}>
          {aspectEntries(aspect).map((o) => (
            <option key={o.v} value={o.v}>
              {o.label}
            </option>
          ))}
        </select>
      </div>
      <Slider
        label="Straighten"
        value={angle}
        min={-45}
        max={45}
        step={0.05}
        def={0}
        fmt={(v) => `${v.toFixed(2)}°`}
        onBegin={beginGesture}
        onChange={(v) => {
          const crop = angleCrop(v);
          if (crop) liveEdit((a) => void (a.crop = crop));
        }}
        onCommit={endGesture}
      />
      <div className="sec-row">
        <button className={tool === "level" ? "on" : undefined} title={LEVEL_TIP} onClick={() => toggleTool("level")}>
          {tool === "level" ? "선을 그으세요…" : "⟋ 수평선 긋기"}
        </button>
        <button title={AUTO_TIP} disabled={busy === "level"} onClick={() => run("level", runAutoLevel)}>
          {busy === "level" ? "찾는 중…" : "자동 수평"}
        </button>
      </div>
    </Section>
  );
}

export function OrientationSection() {
  useLang((s) => s.lang);
  return (
    <Section title="Orientation">
      <div className="sec-row">
        <button onClick={() => turn(-1)}>⟲ Left</button>
        <button onClick={() => turn(1)}>⟳ Right</button>
        <button onClick={flip}>⇋ Flip</button>
      </div>
    </Section>
  );
}

const GUIDES = [
  { v: "grid", label: "격자" },
  { v: "thirds", label: "3분할" },
  { v: "golden", label: "황금비" },
  { v: "diagonal", label: "대각선" },
  { v: "spiral", label: "황금 나선" },
] as const;

export function KeystoneSection() {
  useLang((s) => s.lang);
  const guides = useStore((s) => s.guides);
  const guideType = useStore((s) => s.guideType);
  const tool = useStore((s) => s.tool);
  const right = (
    <>
      <select
        className="sec-select"
        title="가이드 종류"
        value={guideType}
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => {
          settings.guideType.write(e.target.value);
          useStore.setState({ guideType: e.target.value, guides: true });
        }}
      >
        {GUIDES.map((g) => (
          <option key={g.v} value={g.v}>
            {g.label}
          </option>
        ))}
      </select>
      <button
        className={`sec-btn${guides ? " on" : ""}`}
        title="Grid"
        onClick={(e) => {
          e.stopPropagation();
          useStore.setState({ guides: !guides });
        }}
      >
        #
      </button>
    </>
  );
  return (
    <Section title="Keystone" id="keystone" reset={["keystone"]} right={right}>
      <BoundSlider k="keystone.v" />
      <BoundSlider k="keystone.h" />
      <div className="sec-row">
        <button
          className={tool === "keyline" ? "on" : undefined}
          title="건물 기둥·문틀처럼 평행해야 할 가장자리 두 곳을 따라 선을 그으면 자동으로 맞춰요"
          onClick={() => toggleTool("keyline", "평행해야 할 가장자리를 따라 선을 두 개 그으세요")}
        >
          📐 선 두 개로 맞추기
        </button>
      </div>
      <BoundSlider k="keystone.amount" />
      <BoundSlider k="keystone.aspect" />
      <div className="sec-text">건물 세로선이 위로 모이면 Vertical을 + 쪽으로. 격자선에 맞춰 조절하세요. 빈 가장자리는 자동으로 잘라내요.</div>
    </Section>
  );
}
