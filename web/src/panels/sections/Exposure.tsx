// The Exposure section: exposure, contrast, brightness, saturation and, when asked for,
// vibrance.

import { settings } from "../../store/settings";
import { useState } from "react";
import { shownText } from "../../frame/keys";
import { useLang } from "../../i18n";
import { shownAdjust, useStore } from "../../store";
import { lsGet, lsSet } from "../../store/local";
import { BoundSlider } from "../controls/BoundSlider";
import { commitEdit } from "../edit";
import { Section } from "../Section";

export const EXPOSURE_EXTRA_KEY = settings.exposureExtra.key;
const RESET = ["exposure", "contrast", "brightness", "saturation", "vibrance"] as const;
const TONE_TIP = "대비·밝기·채도·하이라이트·섀도·화이트·블랙을 Capture One과 같은 결과가 나오는 방식으로 계산해요. 보이는 톤이 바뀔 수 있어요 (⌘Z로 되돌리기)";

const twoDecimals = (v: number) => String(Math.round(v * 100) / 100);
/** Under the Capture One tone model, contrast and brightness read as half their stored value. */
const half = (v: number) => String(Math.round((v / 2) * 10) / 10);

export function ExposureSection() {
  useLang((s) => s.lang);
  const [extra, setExtra] = useState(() => lsGet(EXPOSURE_EXTRA_KEY) === "1");
  const vibrance = useStore((s) => shownAdjust(s)?.vibrance ?? 0);
  const ownTone = useStore((s) => shownAdjust(s)?.toneModel === "hv");
  const flip = () => {
    const next = !extra;
    lsSet(EXPOSURE_EXTRA_KEY, next ? "1" : "0");
    setExtra(next);
  };
  const fmt = ownTone ? undefined : half;
  return (
    <Section
      title="Exposure"
      id="exposure"
      reset={RESET}
      more={() => [{ label: "바이브런스 슬라이더 보기 (Halvane Studio)", checked: extra, run: flip }]}
    >
      {ownTone ? (
        <div className="sec-note">
          <span>이전 톤 계산 방식으로 보정한 사진이에요.</span>
          <button title={shownText(TONE_TIP)} onClick={() => commitEdit((a) => void (a.toneModel = "c1"))}>
            Capture One 방식으로
          </button>
        </div>
      ) : null}
      <BoundSlider k="exposure" fmt={twoDecimals} />
      <BoundSlider k="contrast" fmt={fmt} />
      <BoundSlider k="brightness" fmt={fmt} />
      <BoundSlider k="saturation" />
      {extra || vibrance !== 0 ? <BoundSlider k="vibrance" /> : null}
    </Section>
  );
}
