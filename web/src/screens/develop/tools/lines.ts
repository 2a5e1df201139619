// Lines drawn over the photo: "level" turns the crop so that the line becomes level,
// "keyline" collects two edges that should be parallel and sets the keystone that makes them so.

import type { OverlayFrame, ToolGesture, ToolHandlers, ToolPoint } from "../../../develop/renderer";
import { frames, keystoneAxis, keystoneFromLines, levelAngle, outputToFrame, outputToOriented, type Line } from "../../../panels/cropMath";
import { commitEdit } from "../../../panels/edit";
import { constrainCrop } from "../../../develop/geometry";
import { currentAdjust, currentInfo, useStore } from "../../../store";

const MIN_DRAG_PX = 12;

type Pt = { x: number; y: number; cx: number; cy: number };

class LineTool implements ToolGesture {
  protected from: Pt | null = null;
  protected to: Pt | null = null;
  protected done: [Pt, Pt][] = [];

  constructor(private readonly tool: string) {}

  press(p: ToolPoint): boolean | void {
    this.from = { x: p.x, y: p.y, cx: p.cx, cy: p.cy };
    this.to = this.from;
  }

  move(p: ToolPoint): void {
    if (this.from) this.to = { x: p.x, y: p.y, cx: p.cx, cy: p.cy };
  }

  release(p: ToolPoint): boolean | void {
    const a = this.from;
    this.from = null;
    this.to = null;
    if (!a || Math.hypot(p.cx - a.cx, p.cy - a.cy) <= MIN_DRAG_PX) return;
    return this.line(a, { x: p.x, y: p.y, cx: p.cx, cy: p.cy });
  }

  /** A finished line (output fractions); true hands back to the hand tool. */
  protected line(_a: Pt, _b: Pt): boolean | void {
    return true;
  }

  reset(): void {
    this.done = [];
  }

  draw(f: OverlayFrame): void {
    if (f.tool !== this.tool) return;
    const g = f.g;
    g.strokeStyle = "#ffd24a";
    g.lineWidth = 2;
    g.beginPath();
    const all = [...this.done, ...(this.from && this.to ? [[this.from, this.to] as [Pt, Pt]] : [])];
    for (const [a, b] of all) {
      const pa = f.toCanvas(a.x, a.y);
      const pb = f.toCanvas(b.x, b.y);
      g.moveTo(pa.x, pa.y);
      g.lineTo(pb.x, pb.y);
    }
    g.stroke();
  }
}

function photo() {
  const a = currentAdjust();
  const info = currentInfo(useStore.getState());
  return a && info ? { a, W: info.width, H: info.height } : null;
}

export class LevelTool extends LineTool {
  constructor() {
    super("level");
  }

  protected override line(a: Pt, b: Pt): boolean {
    const p = photo();
    if (!p) return true;
    const toFrame = outputToFrame(p.a, p.W, p.H);
    const angle = levelAngle([toFrame(a.x, a.y), toFrame(b.x, b.y)], p.a.crop.angle);
    const { kw, kh } = frames(p.a, p.W, p.H);
    commitEdit((r) => void (r.crop = constrainCrop({ ...r.crop, angle }, kw, kh)));
    return true;
  }
}

export class KeylineTool extends LineTool {
  constructor() {
    super("keyline");
  }

  protected override line(a: Pt, b: Pt): boolean | void {
    const p = photo();
    if (!p) return true;
    this.done.push([a, b]);
    const s = useStore.getState();
    if (this.done.length < 2) {
      s.say("두 번째 선을 그으세요 (평행해야 할 다른 가장자리)");
      return;
    }
    const toOriented = outputToOriented(p.a, p.W, p.H);
    const lines = this.done.slice(0, 2).map(([u, v]) => [toOriented(u.x, u.y), toOriented(v.x, v.y)] as Line) as [Line, Line];
    this.done = [];
    const axis = keystoneAxis(lines);
    const { ow, oh } = frames(p.a, p.W, p.H);
    const value = keystoneFromLines(lines, axis, p.a.keystone, ow, oh);
    commitEdit((r) => void (r.keystone = { ...r.keystone, [axis]: value, amount: 100 }));
    s.say(axis === "v" ? `키스톤 세로 ${value} — 두 선을 평행하게 맞췄어요` : `키스톤 가로 ${value} — 두 선을 평행하게 맞췄어요`);
    return true;
  }
}

export function installLines(h: ToolHandlers): () => void {
  const level = new LevelTool();
  const keyline = new KeylineTool();
  // A keyline started and left half way begins again the next time the tool is picked.
  const stop = useStore.subscribe((s, prev) => {
    if (s.tool !== prev.tool && s.tool === "keyline") keyline.reset();
  });
  const offs = [h.registerDrag("level", level), h.registerDrag("keyline", keyline), h.registerOverlay((f) => level.draw(f)), h.registerOverlay((f) => keyline.draw(f)), stop];
  return () => offs.forEach((f) => f());
}
