// The camera-matching controls of the Base Characteristics section (raw photos): learning the
// camera's colour from this folder's camera JPEGs, the stored result, automatic learning, and
// the per-photo camera-JPEG match.

import { useState } from "react";
import { AUTO_MATCH_KEY, cameraMatchFor, learnForCamera, type MatchRecord } from "../../colour/cameraMatch";
import { lookKey } from "../../develop/adjust";
import { isRaw } from "../../develop/renderer/colour";
import { tr, useLang } from "../../i18n";
import { currentInfo, lsGet, lsSet, shownAdjust, useStore } from "../../store";
import { Toggle } from "../controls/Small";
import { useLoaded } from "./common";
import { useProfilesChanged } from "./WhiteBalance";

const one = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(1) : "?");

function useMatchRecord(key: string | null): MatchRecord | null {
  return useLoaded(key, cameraMatchFor, useProfilesChanged());
}

export function MatchControls() {
  useLang((s) => s.lang);
  const info = useStore((s) => currentInfo(s));
  const matched = useStore((s) => !!shownAdjust(s)?.jpegMatch);
  const status = useStore((s) => s.status);
  const [running, setRunning] = useState(false);
  const [auto, setAuto] = useState(() => lsGet(AUTO_MATCH_KEY) !== "0");
  const key = info && isRaw(info) ? lookKey(info) : null;
  const rec = useMatchRecord(key);
  if (!key || !info) return null;
  const t = rec?.trained;
  const label = rec ? "카메라 색 다시 학습" : info.look ? `🎨 ${info.look} ${tr("색 학습 (카메라 JPEG 색에 맞추기)")}` : "🎨 카메라 색 학습 (카메라 JPEG 색에 맞추기)";
  const learn = () => {
    setRunning(true);
    void learnForCamera(key).finally(() => setRunning(false));
  };
  const setMatch = async (on: boolean) => {
    const ok = await useStore.getState().setJpegMatch(on);
    if (on && !ok) useStore.getState().say("이 사진에는 맞출 카메라 JPEG가 없어요");
  };
  return (
    <div className="match-controls">
      <button
        className={rec ? undefined : "primary"}
        disabled={running}
        data-testid="match-learn"
        title="이 폴더의 같은 카메라 RAW에 들어 있는 카메라 JPEG의 색을 배워, 이 카메라 전용 색 프로파일을 만들어요"
        onClick={learn}
      >
        {running ? <span data-notr="">{status}</span> : label}
      </button>
      {t ? <div className="sec-note match-summary" data-notr="">{`${tr("카메라 JPEG와의 색 차이(ΔE)")} ${one(t.dE0)} → ${one(t.dE)} · ${t.files}${tr("장")}`}</div> : null}
      <Toggle
        label="새 카메라는 자동으로 학습"
        value={auto}
        onChange={(v) => {
          lsSet(AUTO_MATCH_KEY, v ? "1" : "0");
          setAuto(v);
        }}
      />
      {info.hdr ? null : <Toggle label="카메라 JPEG에 맞추기 (밝기·색)" value={matched} onChange={(v) => void setMatch(v)} />}
    </div>
  );
}
