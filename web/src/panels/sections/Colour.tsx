// The Calibration, Color Balance and Black & White sections, and the note shown on records
// made in the older colour model.

import { useState } from "react";
import { shownText } from "../../frame/keys";
import { useLang } from "../../i18n";
import { settings } from "../../store/settings";
import type { Adjust, Wheel } from "../../develop/adjust";
import { BoundSlider } from "../controls/BoundSlider";
import { Toggle } from "../controls/Small";
import { BalanceWheel } from "../controls/Wheels";
import { commitEdit } from "../edit";
import { Section } from "../Section";
import { ChannelButtons, useEditorGesture, useShown } from "./common";

const MODEL_TIP = "컬러 에디터·바이브런스·컬러 밸런스를 밝기를 지키는 새 방식(Oklab)으로 계산해요. 보이는 색이 조금 바뀔 수 있어요 (⌘Z로 되돌리기)";

/** Shown on a record in the older colour model, with the switch to the new one. */
export function ColourModelNote() {
  const old = useShown((a) => a.colorModel === "hsv") ?? false;
  if (!old) return null;
  return (
    <div className="sec-note">
      <span>이전 색 계산 방식으로 보정한 사진이에요 (채도를 바꾸면 밝기도 변하는 방식).</span>
      <button title={shownText(MODEL_TIP)} onClick={() => commitEdit((a) => void (a.colorModel = "oklab"))}>
        새 방식으로
      </button>
    </div>
  );
}

const anyCalib = (a: Adjust) => Object.values(a.calib ?? {}).some((v) => typeof v === "number" && v !== 0);

export function CalibSection() {
  useLang((s) => s.lang);
  const open = useShown(anyCalib) ?? false;
  return (
    <Section title="Calibration" id="calib" defaultOpen={open} reset={["calib"]}>
      <div className="sec-text">카메라의 빨강·초록·파랑 원색을 돌리거나 진하게·옅게 해요. 사진 전체의 색이 함께 자연스럽게 움직여요 (Lightroom Calibration).</div>
      {(
        [
          ["Red Primary", "r"],
          ["Green Primary", "g"],
          ["Blue Primary", "b"],
        ] as const
      ).map(([title, c]) => (
        <div key={c}>
          <div className="sec-head">{title}</div>
          <BoundSlider k={`calib.${c}Hue`} />
          <BoundSlider k={`calib.${c}Sat`} />
        </div>
      ))}
      <BoundSlider k="calib.shadowTint" />
    </Section>
  );
}

type WheelKey = "master" | "shadows" | "mids" | "highs";
type BalanceMode = "master" | "3way" | "shadows" | "mids" | "highs";
const MODES: readonly { v: BalanceMode; label: string }[] = [
  { v: "master", label: "마스터" },
  { v: "3way", label: "3-Way" },
  { v: "shadows", label: "섀도우" },
  { v: "mids", label: "중간 톤" },
  { v: "highs", label: "하이라이트" },
];
const WHEEL_LABEL: Record<WheelKey, string> = { master: "마스터", shadows: "섀도우", mids: "중간 톤", highs: "하이라이트" };

function BalanceWheelOf({ k, size }: { k: WheelKey; size: number }) {
  const w = useShown((a) => a.balance?.[k]) ?? { hue: 0, amount: 0, lum: 0 };
  const drag = useEditorGesture();
  const set = (patch: Partial<Wheel>) => drag.change((a) => void (a.balance = { ...a.balance, [k]: { ...a.balance[k], ...patch } }));
  return (
    <div className="cb-wheel">
      <BalanceWheel hue={w.hue} amount={w.amount} lum={w.lum} size={size} onChange={(v) => set(v)} onLum={(lum) => set({ lum })} onCommit={drag.end} />
      <span className="cb-label">{WHEEL_LABEL[k]}</span>
    </div>
  );
}

export function BalanceSection() {
  useLang((s) => s.lang);
  const [mode, setModeState] = useState<BalanceMode>(() => settings.balanceTab.read() as BalanceMode);
  const [extra, setExtra] = useState(() => settings.balanceExtra.read() === "1");
  const blendShown = useShown((a) => a.gradeBlend !== 50 || a.gradeBias !== 0) ?? false;
  const oklab = useShown((a) => a.colorModel !== "hsv") ?? true;
  const setMode = (m: BalanceMode) => {
    settings.balanceTab.write(m);
    setModeState(m);
  };
  return (
    <Section
      title="Color Balance"
      id="balance"
      reset={["balance", "gradeBlend", "gradeBias"]}
      more={() => [
        {
          label: "블렌딩·밸런스 슬라이더 보기 (Halvane Studio)",
          checked: extra,
          run: () => {
            settings.balanceExtra.write(extra ? "0" : "1");
            setExtra(!extra);
          },
        },
      ]}
    >
      <ColourModelNote />
      <ChannelButtons options={MODES} value={mode} onChange={setMode} />
      {mode === "3way" ? (
        <div className="cb-3way">
          <div className="cb-top">
            <BalanceWheelOf k="mids" size={94} />
          </div>
          <div className="cb-pair">
            <BalanceWheelOf k="shadows" size={94} />
            <BalanceWheelOf k="highs" size={94} />
          </div>
        </div>
      ) : (
        <>
          <div className="cb-top">
            <BalanceWheelOf k={mode} size={96} />
          </div>
          <BoundSlider k={`balance.${mode}.hue`} />
          <BoundSlider k={`balance.${mode}.amount`} />
          <BoundSlider k={`balance.${mode}.lum`} />
        </>
      )}
      {oklab && (extra || blendShown) ? (
        <>
          <BoundSlider k="gradeBlend" />
          <BoundSlider k="gradeBias" />
        </>
      ) : null}
    </Section>
  );
}

export function BwSection() {
  useLang((s) => s.lang);
  const on = useShown((a) => a.bw) ?? false;
  return (
    <Section title="Black & White" id="bw" defaultOpen={false} reset={["bw", "bwMix", "split"]}>
      <Toggle label="Enable black & white" value={on} onChange={(v) => commitEdit((a) => void (a.bw = v))} />
      {on ? (
        <>
          <div className="sec-head">Color Sensitivity</div>
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <BoundSlider key={i} k={`bwMix.${i}`} />
          ))}
          <div className="sec-head">Split Tones</div>
          <BoundSlider k="split.highHue" />
          <BoundSlider k="split.highSat" />
          <BoundSlider k="split.shadowHue" />
          <BoundSlider k="split.shadowSat" />
          <BoundSlider k="split.balance" />
        </>
      ) : null}
    </Section>
  );
}
