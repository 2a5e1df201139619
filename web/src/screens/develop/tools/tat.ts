// The targeted adjustment: press on a colour and drag up or down to change the colour-editor
// bands around its hue; with the command key the press takes a point of the master curve.

import { defaultAdjust, type Adjust, type HslBand, type Point } from "../../../develop/adjust";
import { evalCurve } from "../../../develop/curve";
import type { OverlayFrame, ToolGesture, ToolHandlers, ToolPoint } from "../../../develop/renderer";
import { beginGesture, endGesture, liveEdit } from "../../../panels/edit";
import { bandNames, hueOf, NEAR_GREY, spreadOf, TAT_MODE_TEXT, tatModeOf, tatValues, tatWeights, type TatBand, type TatMode } from "../../../panels/toneMath";
import { currentAdjust, useStore } from "../../../store";

export const TAT_GREY = "회색에 가까운 곳이에요. 색이 있는 곳을 눌러 주세요.";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const luma = (c: readonly number[]) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
const signed = (v: number) => (v > 0 ? `+${v}` : String(v));

type Drag =
  | { kind: "bands"; y: number; weights: TatBand[]; mode: TatMode; start: HslBand[] }
  | { kind: "curve"; y: number; index: number; start: number; input: number };

/** Takes the inner master-curve point within 0.03 of `level`, or inserts one on the curve there. */
export function curvePointAt(points: readonly Point[], level: number): { points: Point[]; index: number } {
  const pts = points.map((p) => ({ ...p }));
  const near = pts.findIndex((p, i) => i > 0 && i < pts.length - 1 && Math.abs(p.x - level) <= 0.03);
  if (near >= 0) return { points: pts, index: near };
  const y = evalCurve(pts)(level);
  const at = pts.findIndex((p) => p.x > level);
  const index = at < 0 ? pts.length : at;
  pts.splice(index, 0, { x: level, y: Math.round(y * 1000) / 1000 });
  return { points: pts, index };
}

export class TatTool implements ToolGesture {
  private drag: Drag | null = null;
  note = "";
  at: { x: number; y: number } | null = null;

  press(p: ToolPoint): boolean | void {
    const a = currentAdjust();
    if (!a) return true;
    this.note = "";
    this.at = { x: p.x, y: p.y };
    const s = useStore.getState();
    if (p.mods.cmd) {
      // Measured without any curve, so the level is where the curve takes it from.
      const rgb = p.renderer.probe(p.x, p.y, { ...a, curves: defaultAdjust().curves });
      if (!rgb) return true;
      const level = clamp(luma(rgb), 0.02, 0.98);
      const got = curvePointAt(a.curves.master, level);
      beginGesture();
      liveEdit((r) => void (r.curves = { ...r.curves, master: got.points }));
      this.drag = { kind: "curve", y: p.cy, index: got.index, start: got.points[got.index].y, input: got.points[got.index].x };
      s.say(`커브: 밝기 ${Math.round(level * 255)} 지점 — 위아래로 끄세요`);
      return;
    }
    const zeroed: Adjust = { ...a, hsl: a.hsl.map(() => ({ hue: 0, sat: 0, lum: 0 })) };
    const rgb = p.renderer.probe(p.x, p.y, zeroed);
    if (!rgb) return true;
    if (spreadOf(rgb) < NEAR_GREY) {
      s.say(TAT_GREY);
      return;
    }
    const weights = tatWeights(hueOf(rgb));
    const mode = tatModeOf(p.mods);
    beginGesture();
    this.drag = { kind: "bands", y: p.cy, weights, mode, start: a.hsl.map((b) => ({ ...b })) };
    s.say(`${bandNames(weights)} ${TAT_MODE_TEXT[mode]} — 위아래로 끄세요`);
  }

  move(p: ToolPoint): void {
    const d = this.drag;
    if (!d) return;
    this.at = { x: p.x, y: p.y };
    const up = d.y - p.cy;
    if (d.kind === "curve") {
      const out = Math.round(clamp(d.start + up / 400, 0, 1) * 1000) / 1000;
      liveEdit((r) => {
        const master = r.curves.master.map((q, i) => (i === d.index ? { ...q, y: out } : q));
        r.curves = { ...r.curves, master };
      });
      this.note = `커브  ${Math.round(d.input * 255)} → ${Math.round(out * 255)}`;
      return;
    }
    const values = tatValues(d.start, d.weights, d.mode, up);
    liveEdit((r) => {
      r.hsl = r.hsl.map((b, i) => {
        const v = values.find((x) => x.band === i);
        return v ? { ...b, [d.mode]: v.value } : b;
      });
    });
    this.note = `${bandNames(d.weights)} ${TAT_MODE_TEXT[d.mode]} ${values.map((v) => signed(v.value)).join(" / ")}`;
  }

  release(): boolean | void {
    const d = this.drag;
    this.drag = null;
    this.note = "";
    this.at = null;
    if (d) endGesture();
  }

  draw(f: OverlayFrame): void {
    if (f.tool !== "tat" || !this.note || !this.at) return;
    const p = f.toCanvas(this.at.x, this.at.y);
    f.g.font = "12px sans-serif";
    const w = f.g.measureText(this.note).width + 10;
    f.g.fillStyle = "rgba(0,0,0,0.7)";
    f.g.fillRect(p.x + 14, p.y - 24, w, 20);
    f.g.fillStyle = "#fff";
    f.g.fillText(this.note, p.x + 19, p.y - 10);
  }
}

export function installTat(h: ToolHandlers): () => void {
  const tool = new TatTool();
  const offs = [h.registerDrag("tat", tool), h.registerOverlay((f) => tool.draw(f))];
  return () => offs.forEach((f) => f());
}
