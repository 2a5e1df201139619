// The colour-checker controls of the Base Characteristics section (raw photos): the button that
// starts picking the chart's corners, and the stored chart profile of the camera with its
// per-patch differences.

import { useState } from "react";
import { beginChart, cancelChart, CHART_SWATCHES, chartProfileFor, type ChartRecord } from "../../colour/chart";
import { isRaw } from "../../develop/renderer/colour";
import { tr, useLang } from "../../i18n";
import { currentInfo, useStore } from "../../store";
import { useLoaded } from "./common";
import { useProfilesChanged } from "./WhiteBalance";

const one = (v: number) => (Number.isFinite(v) ? v.toFixed(1) : "?");

function useChartRecord(camera: string | null): ChartRecord | null {
  return useLoaded(camera, chartProfileFor, useProfilesChanged());
}

export function ChartControls() {
  useLang((s) => s.lang);
  const info = useStore((s) => currentInfo(s));
  const picking = useStore((s) => s.tool === "chart");
  const [grid, setGrid] = useState(false);
  const camera = info && isRaw(info) ? `${info.make ?? ""} ${info.model ?? ""}` : null;
  const rec = useChartRecord(camera);
  if (!camera) return null;
  const c = rec?.chart;
  return (
    <div className="chart-controls">
      <button
        className={picking ? "on" : undefined}
        data-testid="chart-begin"
        title="컬러체커(24색) 사진에서 네 모서리 패치를 찍으면, 기준값과 비교해 이 카메라·조명에 맞는 정확한 색 프로파일을 만들어요"
        onClick={() => (picking ? cancelChart() : beginChart())}
      >
        {picking ? "모서리 찍는 중… (누르면 취소)" : "🎯 컬러체커로 정확한 색 보정"}
      </button>
      {c ? (
        <div className="sec-note chart-summary">
          <span data-notr="">{`${tr("기준값과의 색 차이(ΔE2000)")} ${one(c.dE0)} → ${one(c.dE)} ${tr("· 최대")} ${one(c.max)} · ${c.source}`}</span>{" "}
          <a href="#" onClick={(e) => (e.preventDefault(), setGrid(!grid))}>
            {grid ? "패치 숨기기" : "패치별 보기"}
          </a>
        </div>
      ) : null}
      {c && grid ? (
        <div className="chart-grid">
          {c.patches.map((p, i) => (
            <div key={i} className={`chart-patch${p.dE > 3 ? " bad" : p.dE > 1.5 ? " mid" : ""}`} title={`${p.name}: ${one(p.dE0)} → ${one(p.dE)}`} data-notr="">
              <span className="chart-swatch" style={{ background: CHART_SWATCHES[i] }} />
              <span>{one(p.dE)}</span>
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}
