// The colour wheels: hue and amount, the colour-balance wheel with its saturation and
// lightness arcs, and the hue-range wheel of the colour editor.

import { useRef, useState } from "react";
import { localAt, useDrawn } from "./canvas";
import { angleDiff, angleOf, arcPosition, wheelPick } from "./editMath";

const rad = (deg: number) => (deg * Math.PI) / 180;
/** Canvas angle (clockwise from the right) of a hue (counter-clockwise). */
const canvasAngle = (hue: number) => -rad(hue);

function hueDisc(g: CanvasRenderingContext2D, cx: number, cy: number, r: number) {
  for (let a = 0; a < 360; a += 5) {
    g.beginPath();
    g.moveTo(cx, cy);
    g.arc(cx, cy, r, canvasAngle(a + 5), canvasAngle(a));
    g.closePath();
    const grad = g.createRadialGradient(cx, cy, 0, cx, cy, r);
    grad.addColorStop(0, "hsl(0,0%,55%)");
    grad.addColorStop(1, `hsl(${a + 2.5},80%,50%)`);
    g.fillStyle = grad;
    g.fill();
  }
}

function dot(g: CanvasRenderingContext2D, x: number, y: number, r = 4) {
  g.beginPath();
  g.arc(x, y, r, 0, Math.PI * 2);
  g.fillStyle = "#fff";
  g.fill();
  g.strokeStyle = "#000";
  g.stroke();
}

export interface HueWheelProps {
  hue: number;
  amount: number;
  onChange: (v: { hue: number; amount: number }) => void;
  onCommit: () => void;
  size?: number;
}

export function HueWheel({ hue, amount, onChange, onCommit, size = 72 }: HueWheelProps) {
  const r = size / 2 - 2;
  const held = useRef(false);
  const ref = useDrawn(
    size,
    size,
    (g) => {
      hueDisc(g, size / 2, size / 2, r);
      const d = (amount / 100) * r;
      dot(g, size / 2 + Math.cos(canvasAngle(hue)) * d, size / 2 + Math.sin(canvasAngle(hue)) * d);
    },
    [hue, amount],
  );
  const pick = (e: React.PointerEvent) => {
    const at = localAt(e);
    onChange(wheelPick(at.x - size / 2, at.y - size / 2, r));
  };
  return (
    <canvas
      ref={ref}
      className="hv-huewheel"
      style={{ width: size, height: size, touchAction: "none" }}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        held.current = true;
        pick(e);
      }}
      onPointerMove={(e) => held.current && pick(e)}
      onPointerUp={() => {
        if (!held.current) return;
        held.current = false;
        onCommit();
      }}
      onDoubleClick={() => {
        onChange({ hue, amount: 0 });
        onCommit();
      }}
    />
  );
}

export interface BalanceWheelProps {
  hue: number;
  amount: number;
  lum: number;
  onChange: (v: { hue: number; amount: number }) => void;
  onLum: (lum: number) => void;
  onCommit: () => void;
  size?: number;
}

const ARC_GAP = 10;

export function BalanceWheel({ hue, amount, lum, onChange, onLum, onCommit, size = 72 }: BalanceWheelProps) {
  const full = size + 2 * ARC_GAP + 8;
  const c = full / 2;
  const disc = size / 2 - 6;
  const ring = size / 2;
  const arcR = size / 2 + ARC_GAP;
  const mode = useRef<"disc" | "left" | "right" | null>(null);
  const ref = useDrawn(
    full,
    full,
    (g) => {
      for (let a = 0; a < 360; a += 5) {
        g.beginPath();
        g.arc(c, c, ring - 2, canvasAngle(a + 5), canvasAngle(a));
        g.strokeStyle = `hsl(${a + 2.5},80%,50%)`;
        g.lineWidth = 4;
        g.stroke();
      }
      g.lineWidth = 1;
      g.beginPath();
      g.arc(c, c, disc, 0, Math.PI * 2);
      g.fillStyle = "#2a2a2a";
      g.fill();
      const d = (amount / 100) * (disc - 4);
      dot(g, c + Math.cos(canvasAngle(hue)) * d, c + Math.sin(canvasAngle(hue)) * d);
      // The side arcs: saturation on the left, lightness on the right, each ±50 degrees.
      g.lineWidth = 3;
      g.strokeStyle = "#555";
      g.beginPath();
      g.arc(c, c, arcR, rad(130), rad(230));
      g.stroke();
      g.beginPath();
      g.arc(c, c, arcR, rad(-50), rad(50));
      g.stroke();
      g.lineWidth = 1;
      const satA = rad(180 + 50 - (amount / 100) * 100);
      dot(g, c + Math.cos(satA) * arcR, c + Math.sin(satA) * arcR, 3);
      const lumA = rad(50 - ((lum + 100) / 200) * 100);
      dot(g, c + Math.cos(lumA) * arcR, c + Math.sin(lumA) * arcR, 3);
    },
    [hue, amount, lum, size],
  );
  const apply = (x: number, y: number) => {
    const dx = x - c;
    const dy = y - c;
    if (mode.current === "disc") onChange(wheelPick(dx, dy, disc - 4));
    else if (mode.current === "left") onChange({ hue, amount: Math.round(arcPosition(dx, dy, true) * 100) });
    else if (mode.current === "right") onLum(Math.round(arcPosition(dx, dy, false) * 200 - 100));
  };
  const where = (x: number, y: number) => (Math.hypot(x - c, y - c) <= disc ? "disc" : x < c ? "left" : "right");
  return (
    <canvas
      ref={ref}
      className="hv-balwheel"
      style={{ width: full, height: full, touchAction: "none" }}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const at = localAt(e);
        mode.current = where(at.x, at.y);
        apply(at.x, at.y);
      }}
      onPointerMove={(e) => {
        if (!mode.current) return;
        const at = localAt(e);
        apply(at.x, at.y);
      }}
      onPointerUp={() => {
        if (!mode.current) return;
        mode.current = null;
        onCommit();
      }}
      onDoubleClick={(e) => {
        const at = localAt(e);
        if (where(at.x, at.y) === "right") onLum(0);
        else onChange({ hue, amount: 0 });
        onCommit();
      }}
    />
  );
}

export interface RangeValue {
  hue: number;
  width: number;
  smooth: number;
  satLo: number;
  satHi: number;
}

export interface RangeWheelProps extends RangeValue {
  onChange: (v: Partial<RangeValue>) => void;
  onCommit: () => void;
  size?: number;
}

type RangeHandle = "move" | "width" | "satHi" | "satLo";
const HANDLE_TIPS: Record<RangeHandle, string> = { move: "끌어서 색 옮기기", width: "끌어서 범위 넓히기", satHi: "끌어서 채도 최대", satLo: "끌어서 채도 최소" };
const HANDLE_PX = 12;

/** Handle positions of a range on a wheel of radius r around (c, c). */
export function rangeHandles(v: RangeValue, c: number, r: number): Record<RangeHandle, { x: number; y: number }> {
  const at = (hue: number, sat: number) => ({ x: c + Math.cos(canvasAngle(hue)) * (sat / 100) * r, y: c + Math.sin(canvasAngle(hue)) * (sat / 100) * r });
  return {
    move: at(v.hue, (v.satLo + v.satHi) / 2),
    width: at(v.hue + Math.max(v.width, 16), 100),
    satHi: at(v.hue, v.satHi),
    satLo: at(v.hue, v.satLo),
  };
}

export function RangeWheel({ hue, width, smooth, satLo, satHi, onChange, onCommit, size = 150 }: RangeWheelProps) {
  const v: RangeValue = { hue, width, smooth, satLo, satHi };
  const c = size / 2;
  const r = size / 2 - 3;
  const drag = useRef<{ h: RangeHandle; angle: number; hue: number } | null>(null);
  const [tip, setTip] = useState("");
  const ref = useDrawn(
    size,
    size,
    (g) => {
      hueDisc(g, c, c, r);
      const sector = (half: number, fill: string) => {
        g.beginPath();
        g.arc(c, c, (satHi / 100) * r, canvasAngle(hue + half), canvasAngle(hue - half));
        g.arc(c, c, (satLo / 100) * r, canvasAngle(hue - half), canvasAngle(hue + half), true);
        g.closePath();
        g.fillStyle = fill;
        g.fill();
        g.strokeStyle = "#fff";
        g.stroke();
      };
      sector(width / 2, "rgba(255,255,255,0.18)");
      sector(Math.max(1, (width / 2) * (1 - smooth)), "rgba(255,255,255,0.3)");
      const hs = rangeHandles(v, c, r);
      for (const k of Object.keys(hs) as RangeHandle[]) dot(g, hs[k].x, hs[k].y, 4);
    },
    [hue, width, smooth, satLo, satHi, size],
  );
  const nearest = (x: number, y: number): RangeHandle | null => {
    const hs = rangeHandles(v, c, r);
    let best: RangeHandle | null = null;
    let bestD = HANDLE_PX;
    for (const k of Object.keys(hs) as RangeHandle[]) {
      const d = Math.hypot(hs[k].x - x, hs[k].y - y);
      if (d <= bestD) {
        best = k;
        bestD = d;
      }
    }
    return best;
  };
  return (
    <canvas
      ref={ref}
      className="hv-rangewheel"
      title={tip}
      style={{ width: size, height: size, touchAction: "none" }}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const at = localAt(e);
        const a = angleOf(at.x - c, at.y - c);
        const h = nearest(at.x, at.y);
        if (h) {
          drag.current = { h, angle: a, hue };
          return;
        }
        const sat = (Math.hypot(at.x - c, at.y - c) / r) * 100;
        const inside = Math.abs(angleDiff(hue, a)) <= width / 2 && sat >= satLo && sat <= satHi;
        if (!inside) {
          onChange({ hue: Math.round(a) % 360 });
          drag.current = { h: "move", angle: a, hue: Math.round(a) % 360 };
        }
      }}
      onPointerMove={(e) => {
        const at = localAt(e);
        const d = drag.current;
        if (!d) {
          const h = nearest(at.x, at.y);
          setTip(h ? HANDLE_TIPS[h] : "");
          return;
        }
        const a = angleOf(at.x - c, at.y - c);
        const sat = Math.min(1, Math.hypot(at.x - c, at.y - c) / r) * 100;
        if (d.h === "move") onChange({ hue: Math.round((((d.hue + angleDiff(d.angle, a)) % 360) + 360) % 360) });
        else if (d.h === "width") onChange({ width: Math.round(Math.min(90, Math.max(5, Math.abs(angleDiff(hue, a))))) });
        else if (d.h === "satHi") onChange({ satHi: Math.round(Math.min(100, Math.max(satLo + 5, sat))) });
        else onChange({ satLo: Math.round(Math.min(satHi - 5, Math.max(0, sat))) });
      }}
      onPointerUp={() => {
        if (!drag.current) return;
        drag.current = null;
        onCommit();
      }}
    />
  );
}
