// The histogram section's graph: RGB or luminance, the clipping buttons and the shot line.

import { settings } from "../../store/settings";
import { useState } from "react";
import type { Histogram as HistData } from "../../develop/renderer";
import { currentInfo, lsGet, lsSet, useStore } from "../../store";
import { useWantHistogram } from "../histogramFeed";
import { histScale, localAt, useDrawn } from "./canvas";
import { clipColour, clipShare, hoverText, shotParts } from "./histogramMath";

export const HIST_MODE_KEY = settings.histogramMode.key;
const H = 90;

export function Histogram({ data, width = 300 }: { data: HistData | null; width?: number }) {
  useWantHistogram();
  const [mode, setMode] = useState<"rgb" | "luma">(() => (lsGet(HIST_MODE_KEY) === "luma" ? "luma" : "rgb"));
  const [tip, setTip] = useState("");
  const clip = useStore((s) => s.clip);
  const info = useStore(currentInfo);
  const ref = useDrawn(
    width,
    H,
    (g, w, h) => {
      g.fillStyle = "#141414";
      g.fillRect(0, 0, w, h);
      g.strokeStyle = "rgba(255,255,255,0.08)";
      g.beginPath();
      for (const q of [0.25, 0.5, 0.75]) {
        g.moveTo(q * w, 0);
        g.lineTo(q * w, h);
      }
      g.stroke();
      if (!data) return;
      const area = (bins: readonly number[], scale: number, fill: string) => {
        g.beginPath();
        g.moveTo(0, h);
        for (let i = 0; i < 256; i++) g.lineTo((i / 255) * w, h - Math.min(1, Math.sqrt(bins[i] ?? 0) / scale) * h);
        g.lineTo(w, h);
        g.fillStyle = fill;
        g.fill();
      };
      if (mode === "luma") area(data.l, histScale(data.l), "rgba(220,220,220,0.8)");
      else {
        const scale = Math.max(histScale(data.r), histScale(data.g), histScale(data.b));
        g.globalCompositeOperation = "lighter";
        area(data.r, scale, "rgba(200,40,40,0.9)");
        area(data.g, scale, "rgba(40,170,40,0.9)");
        area(data.b, scale, "rgba(40,80,220,0.9)");
        g.globalCompositeOperation = "source-over";
      }
    },
    [data, mode],
  );
  const shot = shotParts(info);
  const toggle = () => {
    const next = mode === "rgb" ? "luma" : "rgb";
    lsSet(HIST_MODE_KEY, next);
    setMode(next);
  };
  return (
    <div className="hist" data-testid="histogram">
      <div className="hist-graph">
        <canvas
          ref={ref}
          title={tip}
          style={{ width: "100%", height: H }}
          onClick={toggle}
          onPointerMove={(e) => {
            if (!data) return;
            const at = localAt(e);
            const w = e.currentTarget.getBoundingClientRect().width || width;
            setTip(hoverText(data, Math.max(0, Math.min(255, Math.round((at.x / w) * 255))), mode));
          }}
        />
        {data ? (
          <>
            <button
              className={`hist-clip lo${clip ? " on" : ""}`}
              title={`섀도 클리핑 ${clipShare(data, 0)} · 클릭: 노출 경고`}
              style={{ color: clipColour(data, 0) }}
              onClick={() => useStore.getState().toggleView("clip")}
            >
              ▲
            </button>
            <button
              className={`hist-clip hi${clip ? " on" : ""}`}
              title={`하이라이트 클리핑 ${clipShare(data, 255)} · 클릭: 노출 경고`}
              style={{ color: clipColour(data, 255) }}
              onClick={() => useStore.getState().toggleView("clip")}
            >
              ▲
            </button>
          </>
        ) : null}
      </div>
      <div className="hist-shot" data-notr="">
        <span>{shot[0]}</span>
        <span>{shot[1]}</span>
        <span>{shot[2]}</span>
      </div>
    </div>
  );
}
