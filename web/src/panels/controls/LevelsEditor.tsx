// The levels editor: histogram, input black, midtone and white handles, and the output
// handles under a gradient bar.

import { useRef } from "react";
import { LEVELS_ID, type Levels } from "../../develop/adjust";
import { histScale, localAt, useDrawn } from "./canvas";
import { dragLevels, midOf, nearestHandle, type LevelsHandle } from "./editMath";

const W = 232;
const H = 104;
const HIST_H = 66;
const INPUT_ROW_END = 82;

function tri(g: CanvasRenderingContext2D, x: number, y: number, fill: string) {
  g.beginPath();
  g.moveTo(x, y);
  g.lineTo(x - 5, y + 8);
  g.lineTo(x + 5, y + 8);
  g.closePath();
  g.fillStyle = fill;
  g.fill();
  g.strokeStyle = "#888";
  g.stroke();
}

export function LevelsEditor({ value, hist, onChange, onCommit }: { value: Levels; hist?: readonly number[] | null; onChange: (l: Levels) => void; onCommit: () => void }) {
  const drag = useRef<LevelsHandle | null>(null);
  const ref = useDrawn(
    W,
    H,
    (g) => {
      g.fillStyle = "#161616";
      g.fillRect(0, 0, W, HIST_H);
      if (hist) {
        const scale = histScale(hist);
        g.fillStyle = "rgba(255,255,255,0.35)";
        g.beginPath();
        g.moveTo(0, HIST_H);
        for (let i = 0; i < 256; i++) g.lineTo((i / 255) * W, HIST_H - (Math.sqrt(hist[i] ?? 0) / scale) * HIST_H * 0.95);
        g.lineTo(W, HIST_H);
        g.fill();
      }
      // What falls outside the input range is clipped: darkened.
      g.fillStyle = "rgba(0,0,0,0.55)";
      g.fillRect(0, 0, value.inB * W, HIST_H);
      g.fillRect(value.inW * W, 0, W - value.inW * W, HIST_H);
      tri(g, value.inB * W, HIST_H + 2, "#111");
      tri(g, midOf(value) * W, HIST_H + 2, "#888");
      tri(g, value.inW * W, HIST_H + 2, "#eee");
      const grad = g.createLinearGradient(0, 0, W, 0);
      grad.addColorStop(0, "#000");
      grad.addColorStop(1, "#fff");
      g.fillStyle = grad;
      g.fillRect(0, INPUT_ROW_END + 2, W, 8);
      tri(g, value.outB * W, INPUT_ROW_END + 11, "#111");
      tri(g, value.outW * W, INPUT_ROW_END + 11, "#eee");
    },
    [value, hist],
  );
  return (
    <canvas
      ref={ref}
      className="hv-levels"
      style={{ width: W, height: H, touchAction: "none" }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const at = localAt(e);
        const h = nearestHandle(value, at.x / W, at.y > INPUT_ROW_END);
        drag.current = h;
        onChange(dragLevels(value, h, at.x / W));
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        onChange(dragLevels(value, drag.current, localAt(e).x / W));
      }}
      onPointerUp={() => {
        if (!drag.current) return;
        drag.current = null;
        onCommit();
      }}
      onDoubleClick={() => {
        onChange({ ...LEVELS_ID });
        onCommit();
      }}
    />
  );
}
