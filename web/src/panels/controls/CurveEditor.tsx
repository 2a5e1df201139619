// The curve editor: the channel's histogram, a grid, the curve and its points.

import { useRef } from "react";
import type { Point } from "../../develop/adjust";
import { evalCurve } from "../../develop/curve";
import type { Histogram } from "../../develop/renderer";
import { histScale, localAt, useDrawn } from "./canvas";
import { deletePoint, dragPoint, grabPoint } from "./editMath";

export type CurveChannel = "master" | "luma" | "r" | "g" | "b";

const COLOURS: Record<CurveChannel, string> = { master: "#ddd", r: "#ff5a5a", g: "#5ad16a", b: "#5a8cff", luma: "#f0e3a0" };
const HIST_OF: Record<CurveChannel, keyof Histogram> = { master: "l", luma: "l", r: "r", g: "g", b: "b" };

export interface CurveEditorProps {
  points: Point[];
  channel: CurveChannel;
  onChange: (points: Point[]) => void;
  onCommit: () => void;
  hist?: Histogram | null;
  /** Under the master channel, the red, green and blue histograms drawn as lines. */
  rgb?: boolean;
  mark?: number | null;
  pchip?: boolean;
  onHover?: (at: { x: number; y: number } | null) => void;
  size?: number;
}

function drawBins(g: CanvasRenderingContext2D, bins: readonly number[], s: number, fill: string | null, stroke: string | null) {
  const scale = histScale(bins);
  g.beginPath();
  g.moveTo(0, s);
  for (let i = 0; i < 256; i++) g.lineTo((i / 255) * s, s - (Math.sqrt(bins[i] ?? 0) / scale) * s * 0.9);
  g.lineTo(s, s);
  if (fill) {
    g.fillStyle = fill;
    g.fill();
  }
  if (stroke) {
    g.strokeStyle = stroke;
    g.stroke();
  }
}

export function CurveEditor({ points, channel, onChange, onCommit, hist, rgb, mark, onHover, size = 232 }: CurveEditorProps) {
  const drag = useRef<{ index: number; points: Point[] } | null>(null);
  const ref = useDrawn(
    size,
    size,
    (g, s) => {
      g.fillStyle = "#161616";
      g.fillRect(0, 0, s, s);
      if (hist) {
        drawBins(g, hist[HIST_OF[channel]], s, "rgba(255,255,255,0.12)", null);
        if (channel === "master" && rgb) {
          drawBins(g, hist.r, s, null, "rgba(255,90,90,0.5)");
          drawBins(g, hist.g, s, null, "rgba(90,209,106,0.5)");
          drawBins(g, hist.b, s, null, "rgba(90,140,255,0.5)");
        }
      }
      g.strokeStyle = "rgba(255,255,255,0.1)";
      g.lineWidth = 1;
      g.beginPath();
      for (let i = 1; i < 4; i++) {
        g.moveTo((i * s) / 4, 0);
        g.lineTo((i * s) / 4, s);
        g.moveTo(0, (i * s) / 4);
        g.lineTo(s, (i * s) / 4);
      }
      g.moveTo(0, s);
      g.lineTo(s, 0);
      g.stroke();
      if (mark != null) {
        g.strokeStyle = "rgba(255,255,255,0.5)";
        g.beginPath();
        g.moveTo(mark * s, 0);
        g.lineTo(mark * s, s);
        g.stroke();
      }
      const f = evalCurve(points);
      g.strokeStyle = COLOURS[channel];
      g.lineWidth = 1.5;
      g.beginPath();
      for (let i = 0; i <= s; i++) {
        const y = f(i / s);
        if (i === 0) g.moveTo(i, s - y * s);
        else g.lineTo(i, s - y * s);
      }
      g.stroke();
      g.fillStyle = COLOURS[channel];
      for (const p of points) {
        g.beginPath();
        g.arc(p.x * s, s - p.y * s, 4, 0, Math.PI * 2);
        g.fill();
      }
    },
    [points, channel, hist, rgb, mark],
  );
  const unit = (e: React.PointerEvent | React.MouseEvent) => {
    const at = localAt(e);
    return { x: at.x / size, y: 1 - at.y / size };
  };
  return (
    <canvas
      ref={ref}
      className="hv-curve"
      style={{ width: size, height: size, touchAction: "none" }}
      onPointerDown={(e) => {
        if (e.button !== 0 || e.detail > 1) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const u = unit(e);
        const got = grabPoint(points, u.x, u.y);
        drag.current = got;
        if (got.points.length !== points.length) onChange(got.points);
      }}
      onPointerMove={(e) => {
        const u = unit(e);
        const d = drag.current;
        if (d) {
          d.points = dragPoint(d.points, d.index, u.x, u.y);
          onChange(d.points);
        }
        onHover?.({ x: Math.min(1, Math.max(0, u.x)), y: evalCurve(d ? d.points : points)(Math.min(1, Math.max(0, u.x))) });
      }}
      onPointerUp={() => {
        if (drag.current) {
          drag.current = null;
          onCommit();
        }
      }}
      onPointerLeave={() => onHover?.(null)}
      onDoubleClick={(e) => {
        const u = unit(e);
        const got = grabPoint(points, u.x, u.y);
        if (got.points.length !== points.length) return; // not on a point
        const next = deletePoint(points, got.index);
        if (!next) return; // end points stay
        onChange(next);
        onCommit();
      }}
    />
  );
}
