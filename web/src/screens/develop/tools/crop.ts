// The crop tool: the viewer shows the whole keystoned frame (the record's crop set aside while
// the tool is on) with the crop rectangle, its handles and the chosen guides. A drag inside
// moves the rectangle, a handle resizes it (keeping a fixed aspect), outside turns it; every
// change goes through `constrainCrop`, and the release commits it.

import type { Crop } from "../../../develop/adjust";
import { constrainCrop } from "../../../develop/geometry";
import type { OverlayFrame, ToolGesture, ToolHandlers, ToolPoint } from "../../../develop/renderer";
import { frames, ratioOf } from "../../../panels/cropMath";
import { beginGesture, endGesture, liveEdit } from "../../../panels/edit";
import { currentAdjust, currentInfo, useStore } from "../../../store";
import { drawGuides } from "./guides";

const HANDLE_PX = 10;
const MIN_PX = 16;
const rad = (d: number) => (d * Math.PI) / 180;

type Grab = { kind: "move" } | { kind: "turn"; at: number } | { kind: "size"; sx: -1 | 0 | 1; sy: -1 | 0 | 1 };

interface Frame {
  kw: number;
  kh: number;
  ratio: number | null;
}

/** The crop rectangle in keystoned-frame pixels: centre, half sizes and angle. */
function rectOf(c: Crop, f: Frame) {
  return { cx: c.cx * f.kw, cy: c.cy * f.kh, hw: (c.w * f.kw) / 2, hh: (c.h * f.kh) / 2, t: rad(c.angle) };
}

/** A keystoned-frame point in the rectangle's own axes (centre origin, turned with it). */
function local(r: ReturnType<typeof rectOf>, x: number, y: number): [number, number] {
  const dx = x - r.cx;
  const dy = y - r.cy;
  return [Math.cos(r.t) * dx + Math.sin(r.t) * dy, -Math.sin(r.t) * dx + Math.cos(r.t) * dy];
}

const HANDLES: [-1 | 0 | 1, -1 | 0 | 1][] = [
  [-1, -1], [0, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [0, 1], [1, 1],
];

/** What a press at keystoned-frame (x, y) takes, `tol` pixels of slack for the handles. */
export function grabAt(c: Crop, f: Frame, x: number, y: number, tol: number): Grab {
  const r = rectOf(c, f);
  const [lx, ly] = local(r, x, y);
  for (const [sx, sy] of HANDLES) if (Math.hypot(lx - sx * r.hw, ly - sy * r.hh) <= tol) return { kind: "size", sx, sy };
  if (Math.abs(lx) <= r.hw && Math.abs(ly) <= r.hh) return { kind: "move" };
  return { kind: "turn", at: Math.atan2(y - r.cy, x - r.cx) };
}

/** The crop after dragging `grab` from (x0, y0) to (x, y), keystoned-frame pixels. */
export function dragCrop(start: Crop, f: Frame, grab: Grab, x0: number, y0: number, x: number, y: number): Crop {
  const r = rectOf(start, f);
  if (grab.kind === "move") return constrainCrop({ ...start, cx: (r.cx + x - x0) / f.kw, cy: (r.cy + y - y0) / f.kh }, f.kw, f.kh);
  if (grab.kind === "turn") {
    const d = ((Math.atan2(y - r.cy, x - r.cx) - grab.at) * 180) / Math.PI;
    const turned = ((start.angle + d + 540) % 360) - 180;
    return constrainCrop({ ...start, angle: Math.round(Math.min(45, Math.max(-45, turned)) * 100) / 100 }, f.kw, f.kh);
  }
  const { sx, sy } = grab;
  const [lx, ly] = local(r, x, y);
  // The opposite side or corner stays where it is.
  const ax = -sx * r.hw;
  const ay = -sy * r.hh;
  let w = sx ? Math.max(MIN_PX, Math.abs(lx - ax)) : 2 * r.hw;
  let h = sy ? Math.max(MIN_PX, Math.abs(ly - ay)) : 2 * r.hh;
  if (f.ratio) {
    if (sx && sy) {
      if (w / f.ratio > h) h = w / f.ratio;
      else w = h * f.ratio;
    } else if (sx) h = w / f.ratio;
    else w = h * f.ratio;
  }
  const mx = sx ? ax + (sx * w) / 2 : 0;
  const my = sy ? ay + (sy * h) / 2 : 0;
  const cx = r.cx + Math.cos(r.t) * mx - Math.sin(r.t) * my;
  const cy = r.cy + Math.sin(r.t) * mx + Math.cos(r.t) * my;
  return constrainCrop({ ...start, cx: cx / f.kw, cy: cy / f.kh, w: Math.min(1, w / f.kw), h: Math.min(1, h / f.kh) }, f.kw, f.kh);
}

function currentFrame(): (Frame & { crop: Crop }) | null {
  const s = useStore.getState();
  const a = currentAdjust();
  const info = currentInfo(s);
  if (!a || !info) return null;
  const { kw, kh } = frames(a, info.width, info.height);
  return { kw, kh, ratio: ratioOf(a, a.crop.aspect, info.width, info.height), crop: a.crop };
}

export class CropTool implements ToolGesture {
  private drag: { grab: Grab; start: Crop; f: Frame; x0: number; y0: number } | null = null;

  press(p: ToolPoint): boolean | void {
    const f = currentFrame();
    if (!f) return true;
    const scale = p.viewer.view.scale || 1;
    // The drawn frame is the keystoned frame at the output's size: one output pixel per frame pixel.
    const out = p.renderer.outputSize();
    const k = out ? f.kw / out.w : 1;
    const x = p.x * f.kw;
    const y = p.y * f.kh;
    this.drag = { grab: grabAt(f.crop, f, x, y, (HANDLE_PX * k) / scale), start: f.crop, f, x0: x, y0: y };
    beginGesture();
  }

  move(p: ToolPoint): void {
    const d = this.drag;
    if (!d) return;
    const crop = dragCrop(d.start, d.f, d.grab, d.x0, d.y0, p.x * d.f.kw, p.y * d.f.kh);
    liveEdit((a) => void (a.crop = crop));
  }

  release(): boolean | void {
    if (!this.drag) return;
    this.drag = null;
    endGesture();
  }

  draw(o: OverlayFrame): void {
    if (o.tool !== "crop") return;
    const f = currentFrame();
    if (!f) return;
    const r = rectOf(f.crop, f);
    const g = o.g;
    const corner = (lx: number, ly: number) => {
      const x = r.cx + Math.cos(r.t) * lx - Math.sin(r.t) * ly;
      const y = r.cy + Math.sin(r.t) * lx + Math.cos(r.t) * ly;
      return o.toCanvas(x / f.kw, y / f.kh);
    };
    const pts = [corner(-r.hw, -r.hh), corner(r.hw, -r.hh), corner(r.hw, r.hh), corner(-r.hw, r.hh)];
    const tl = o.toCanvas(0, 0);
    const br = o.toCanvas(1, 1);
    // Darken what the crop leaves out.
    g.beginPath();
    g.rect(tl.x, tl.y, br.x - tl.x, br.y - tl.y);
    g.moveTo(pts[0].x, pts[0].y);
    for (const q of [pts[3], pts[2], pts[1]]) g.lineTo(q.x, q.y);
    g.closePath();
    g.fillStyle = "rgba(0,0,0,0.55)";
    g.fill("evenodd");
    const s = useStore.getState();
    if (s.guides) drawGuides(g, s.guideType, pts);
    g.strokeStyle = "#fff";
    g.lineWidth = 1;
    g.beginPath();
    pts.forEach((q, i) => (i ? g.lineTo(q.x, q.y) : g.moveTo(q.x, q.y)));
    g.closePath();
    g.stroke();
    g.fillStyle = "#fff";
    for (const [sx, sy] of HANDLES) {
      const q = corner(sx * r.hw, sy * r.hh);
      g.fillRect(q.x - 4, q.y - 4, 8, 8);
    }
  }
}

/** The guides over the whole photo while the Lens & Crop tab is shown (keystone work lines up on them). */
function drawTabGuides(o: OverlayFrame): void {
  const s = useStore.getState();
  if (o.tool === "crop" || s.tab !== "crop" || !s.guides) return;
  drawGuides(o.g, s.guideType, [o.toCanvas(0, 0), o.toCanvas(1, 0), o.toCanvas(1, 1), o.toCanvas(0, 1)]);
}

export function installCrop(h: ToolHandlers): () => void {
  const tool = new CropTool();
  const offs = [h.registerDrag("crop", tool), h.registerOverlay((f) => tool.draw(f)), h.registerOverlay(drawTabGuides)];
  return () => offs.forEach((f) => f());
}
