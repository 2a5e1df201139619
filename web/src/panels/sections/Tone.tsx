// The High Dynamic Range, Clarity and Dehaze sections.

import { useState } from "react";
import { settings } from "../../store/settings";
import { clarityModeOf, type ClarityMode } from "../../develop/adjust";
import { useLang } from "../../i18n";
import { lsGet, lsSet } from "../../store/local";
import { BoundSlider } from "../controls/BoundSlider";
import { MethodSelect, Toggle } from "../controls/Small";
import { commitEdit } from "../edit";
import { Section } from "../Section";
import { hazeSwatch } from "../toneMath";
import { PickButton, Undrawn, useShown } from "./common";

const HDR_EXTRA_KEY = settings.hdrExtra.key;
const RECOVER = "하이라이트 복원 (날아간 채널 재구성)";

export function HdrSection() {
  useLang((s) => s.lang);
  const [extra, setExtra] = useState(() => lsGet(HDR_EXTRA_KEY) === "1");
  const recover = useShown((a) => a.hlRecover !== false) ?? true;
  const setRecover = (v: boolean) => commitEdit((a) => void (a.hlRecover = v));
  return (
    <Section
      title="High Dynamic Range"
      id="hdr"
      reset={["highlights", "shadows", "whites", "blacks", "hlRecover"]}
      more={() => [
        { label: RECOVER, checked: recover, run: () => setRecover(!recover) },
        {
          label: "하이라이트 복원 스위치를 도구에 표시",
          run: () => {
            lsSet(HDR_EXTRA_KEY, extra ? "0" : "1");
            setExtra(!extra);
          },
        },
      ]}
    >
      <BoundSlider k="highlights" />
      <BoundSlider k="shadows" />
      <BoundSlider k="whites" />
      <BoundSlider k="blacks" />
      {extra ? <Toggle label={RECOVER} value={recover} onChange={setRecover} /> : null}
    </Section>
  );
}

const CLARITY_MODES = [
  { v: "natural", label: "Natural", title: "자연스러운 국소 대비 (채도 변화 적음)" },
  { v: "punch", label: "Punch", title: "더 강한 대비와 채도" },
  { v: "neutral", label: "Neutral", title: "채도를 건드리지 않는 대비" },
  { v: "classic", label: "Classic", title: "가장 강한 국소 대비" },
] as const;

export function ClaritySection() {
  useLang((s) => s.lang);
  const mode = useShown((a) => clarityModeOf(a)) ?? "natural";
  return (
    <Section title="Clarity" id="clarity" reset={["clarity", "structure", "clarityMode"]}>
      <Undrawn fields={["clarity", "structure", "clarityMode"]} />
      <MethodSelect<ClarityMode> value={mode} options={CLARITY_MODES} onChange={(v) => commitEdit((a) => void (a.clarityMode = v))} />
      <BoundSlider k="clarity" />
      <BoundSlider k="structure" />
    </Section>
  );
}

export function DehazeSection() {
  useLang((s) => s.lang);
  const tone = useShown((a) => a.dehazeTone ?? null);
  return (
    <Section title="Dehaze" id="dehaze" reset={["dehaze", "dehazeTone"]}>
      <Undrawn fields={["dehaze", "dehazeTone"]} />
      <BoundSlider k="dehaze" />
      <div className="sec-row">
        <span className="sec-label">섀도우 톤</span>
        <span className="sec-swatch" style={{ background: hazeSwatch(tone) }} title={tone ? "고른 안개 색" : "중립 (회색 안개)"} />
        <PickButton target="hazeTone" title="안개가 낀 곳(먼 산, 뿌연 하늘 가장자리)을 클릭해 안개 색을 골라요" status="안개가 낀 곳을 클릭하세요">
          {" 고르기"}
        </PickButton>
        <button className="sec-btn" title="중립으로" onClick={() => commitEdit((a) => void (a.dehazeTone = null))}>
          ↺
        </button>
      </div>
    </Section>
  );
}
