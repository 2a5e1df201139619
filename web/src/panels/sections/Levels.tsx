// The Levels section: output boxes and channel buttons above the levels editor, input boxes,
// the black- and white-point pickers and the midtone box below it.

import { useState } from "react";
import { LEVELS_ID, type Adjust, type Levels } from "../../develop/adjust";
import { runAutoLevels } from "../../colour/auto";
import { useLang } from "../../i18n";
import { LevelsEditor } from "../controls/LevelsEditor";
import { NumberBox } from "../controls/Small";
import { commitEdit } from "../edit";
import { useHistogramFeed, useWantHistogram } from "../histogramFeed";
import { Section } from "../Section";
import { gammaOfMidtone, levelOfBox, midtoneShown } from "../toneMath";
import { ChannelButtons, PickButton, useEditorGesture, useShown } from "./common";

type Channel = "rgb" | "r" | "g" | "b";
const CHANNELS = [
  { v: "rgb", label: "RGB" },
  { v: "r", label: "레드" },
  { v: "g", label: "그린" },
  { v: "b", label: "블루" },
] as const;

const levelsOf = (a: Adjust, ch: Channel): Levels => (ch === "rgb" ? a.levels : a.levelsRGB?.[ch]) ?? LEVELS_ID;

function setLevels(a: Adjust, ch: Channel, l: Levels): void {
  if (ch === "rgb") a.levels = { ...l };
  else a.levelsRGB = { ...a.levelsRGB, [ch]: { ...l } };
}

const box = (v: number) => String(Math.round(v * 255));

export function LevelsSection() {
  useLang((s) => s.lang);
  useWantHistogram();
  const [ch, setCh] = useState<Channel>("rgb");
  const lv = useShown((a) => levelsOf(a, ch)) ?? { ...LEVELS_ID };
  const hist = useHistogramFeed((s) => s.data);
  const bins = hist ? (ch === "rgb" ? hist.l : hist[ch]) : null;
  const drag = useEditorGesture();
  const set = (patch: Partial<Levels>) => commitEdit((a) => setLevels(a, ch, { ...levelsOf(a, ch), ...patch }));
  return (
    <Section
      title="Levels"
      id="levels"
      defaultOpen={false}
      reset={["levels", "levelsRGB"]}
      auto={{ title: "자동 레벨 (RGB 함께)", run: () => runAutoLevels(false) }}
      more={() => [{ label: "자동 레벨 — 채널별 (색 틀어짐도 잡아요)", run: () => runAutoLevels(true) }]}
    >
      <div className="sec-row levels-top">
        <NumberBox title="출력 섀도" value={lv.outB} fmt={box} onSet={(v) => set({ outB: levelOfBox(v) })} />
        <ChannelButtons<Channel> options={CHANNELS} value={ch} onChange={setCh} />
        <NumberBox title="출력 하이라이트" value={lv.outW} fmt={box} onSet={(v) => set({ outW: levelOfBox(v) })} />
      </div>
      <div className="sec-editor">
        <LevelsEditor
          value={lv}
          hist={bins}
          onChange={(l) => drag.change((a) => setLevels(a, ch, l))}
          onCommit={drag.end}
        />
      </div>
      <div className="sec-row levels-bottom">
        <NumberBox title="입력 섀도" value={lv.inB} fmt={box} onSet={(v) => set({ inB: levelOfBox(v) })} />
        <PickButton target="levelB" title="섀도 레벨 찍기 — 클릭한 곳이 검정이 돼요" channel={ch}>
          ◐
        </PickButton>
        <NumberBox title="미드톤 (Capture One 값)" value={lv.gamma} fmt={midtoneShown} onSet={(v) => set({ gamma: gammaOfMidtone(v) })} />
        <PickButton target="levelW" title="하이라이트 레벨 찍기 — 클릭한 곳이 흰색이 돼요" channel={ch}>
          ◑
        </PickButton>
        <NumberBox title="입력 하이라이트" value={lv.inW} fmt={box} onSet={(v) => set({ inW: levelOfBox(v) })} />
      </div>
    </Section>
  );
}

