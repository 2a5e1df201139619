// The viewer tools of local layers and spots: brush and erase strokes, the linear and radial
// gradient handles, the fade line, the layer colour picks and the heal spots. Masks and spots
// are kept in source fractions, so a crop or a turn of the photo leaves them where they were
// painted; every point the viewer gives (output fractions) goes through the output geometry.

import type { Layer, Point } from "../../../develop/adjust";
import { applyMat3, invert3, outputGeometry } from "../../../develop/geometry";
import type { OverlayFrame, ToolGesture, ToolHandlers, ToolPoint } from "../../../develop/renderer";
import { beginGesture, commitEdit, endGesture, liveEdit } from "../../../panels/edit";
import { NO_LAYER } from "../../../panels/layers/ops";
import { spotsOf } from "../../../panels/layers/spots";
import { layers, spots } from "../../../panels/layers";
import { hueOf } from "../../../panels/toneMath";
import { currentAdjust, currentInfo, useStore } from "../../../store";

const HANDLE_PX = 10;
/** Points of a stroke closer than this (source fraction of the width) to the last one are not kept. */
const MIN_STEP = 0.002;

export interface SourceMap {
  /** Source size in pixels. */
  w: number;
  h: number;
  toSource(x: number, y: number): Point;
  toOutput(x: number, y: number): Point;
}

/** The map between output fractions and source fractions of a record for a source of w x h. */
export function sourceMap(adjust: Parameters<typeof outputGeometry>[0], w: number, h: number): SourceMap {
  const g = outputGeometry(adjust, w, h);
  const inv = invert3(g.m);
  return {
    w,
    h,
    toSource: (x, y) => {
      const [sx, sy] = applyMat3(g.m, x * g.outW, y * g.outH);
      return { x: sx / w, y: sy / h };
    },
    toOutput: (x, y) => {
      const [ox, oy] = applyMat3(inv, x * w, y * h);
      return { x: ox / g.outW, y: oy / g.outH };
    },
  };
}

function currentMap(): SourceMap | null {
  const a = currentAdjust();
  const info = currentInfo(useStore.getState());
  return a && info ? sourceMap(a, info.width, info.height) : null;
}

function activeLayer(): Layer | null {
  const a = currentAdjust();
  const id = useStore.getState().activeLayer;
  return (a && id && a.layers.find((l) => l.id === id)) || null;
}

const onActive = (edit: (l: Layer) => void) => (a: Parameters<Parameters<typeof liveEdit>[0]>[0]) => {
  const id = useStore.getState().activeLayer;
  const l = a.layers.find((x) => x.id === id);
  if (l) edit(l);
};

/** Distance in source pixels between two source-fraction points. */
const pxDist = (m: SourceMap, a: Point, b: Point) => Math.hypot((a.x - b.x) * m.w, (a.y - b.y) * m.h);

/** Source pixels per canvas pixel around a point: how far a handle's slack reaches. */
function slack(m: SourceMap, p: ToolPoint): number {
  const out = p.renderer.outputSize();
  const scale = p.viewer.view.scale || 1;
  const a = m.toSource(p.x, p.y);
  const b = m.toSource(p.x + 1 / (out?.w ?? 1), p.y);
  return (pxDist(m, a, b) * HANDLE_PX) / scale;
}

// ---- brush and erase ------------------------------------------------------------------------

/** Pen pressure for a stroke: only a pen reports it, and only when the brush uses it. */
function pressureOf(p: ToolPoint): number | null {
  const mode = useStore.getState().brush.pressure;
  return mode !== "off" && typeof p.mods.pressure === "number" ? p.mods.pressure : null;
}

export class BrushTool implements ToolGesture {
  private last: Point | null = null;
  private map: SourceMap | null = null;

  press(p: ToolPoint): boolean | void {
    const s = useStore.getState();
    if (!activeLayer()) {
      s.say(NO_LAYER);
      return true;
    }
    const m = currentMap();
    if (!m) return true;
    const at = m.toSource(p.x, p.y);
    const pressure = pressureOf(p);
    const b = s.brush;
    const stroke = {
      pts: [at.x, at.y],
      size: b.size,
      hardness: b.hardness,
      flow: b.flow,
      ...(p.tool === "erase" ? { erase: true } : {}),
      ...(pressure !== null ? { pressure: [pressure], pressureUse: b.pressure } : {}),
    };
    this.map = m;
    this.last = at;
    beginGesture();
    liveEdit(onActive((l) => void l.mask.strokes.push(stroke)));
  }

  move(p: ToolPoint): void {
    const m = this.map;
    if (!m || !this.last) return;
    const at = m.toSource(p.x, p.y);
    if (Math.hypot(at.x - this.last.x, ((at.y - this.last.y) * m.h) / m.w) < MIN_STEP) return;
    this.last = at;
    const pressure = pressureOf(p);
    useStore.getState().appendStrokePts([at.x, at.y], pressure !== null ? [pressure] : undefined);
  }

  release(): boolean | void {
    if (!this.map) return;
    this.map = null;
    this.last = null;
    // The points were appended without saving: the closing edit saves the whole stroke.
    liveEdit(
      onActive((l) => {
        const last = l.mask.strokes.at(-1);
        if (last) last.pts = [...last.pts];
      }),
    );
    endGesture();
  }
}

// ---- gradients and the fade line ------------------------------------------------------------

type GradGrab = "a" | "b" | "rx" | "ry" | "new" | "move";

/** What a press at `at` takes of a gradient: a handle within `tol` source pixels, or a new one. */
export function gradientGrab(kind: "linear" | "radial" | "fade", a: Point, b: Point, r: Point, at: Point, m: SourceMap, tol: number): GradGrab {
  if (kind === "radial") {
    if (pxDist(m, at, { x: a.x + r.x, y: a.y }) <= tol) return "rx";
    if (pxDist(m, at, { x: a.x, y: a.y + r.y }) <= tol) return "ry";
    if (pxDist(m, at, a) <= tol) return "move";
    return "new";
  }
  if (pxDist(m, at, a) <= tol) return "a";
  if (pxDist(m, at, b) <= tol) return "b";
  return "new";
}

export class GradientTool implements ToolGesture {
  private drag: { grab: GradGrab; m: SourceMap; start: Point } | null = null;
  constructor(private readonly kind: "linear" | "radial" | "fade") {}

  private layer(): Layer | null {
    const l = activeLayer();
    if (!l) return null;
    if (this.kind === "fade") return l.mask.limit?.enabled ? l : null;
    return l.mask.type === this.kind ? l : null;
  }

  press(p: ToolPoint): boolean | void {
    const l = this.layer();
    const m = currentMap();
    if (!l) {
      useStore.getState().say(NO_LAYER);
      return true;
    }
    if (!m) return true;
    const at = m.toSource(p.x, p.y);
    const mask = l.mask;
    const line = this.kind === "fade" ? mask.limit! : { a: mask.a, b: mask.b };
    const grab = gradientGrab(this.kind, line.a, line.b, mask.r, at, m, slack(m, p));
    this.drag = { grab, m, start: at };
    beginGesture();
    if (grab === "new") this.set({ a: at, b: at });
  }

  private set(patch: { a?: Point; b?: Point; r?: Point }) {
    liveEdit(
      onActive((l) => {
        if (this.kind === "fade") l.mask.limit = { ...l.mask.limit!, ...(patch.a ? { a: patch.a } : {}), ...(patch.b ? { b: patch.b } : {}) };
        else l.mask = { ...l.mask, ...patch };
      }),
    );
  }

  move(p: ToolPoint): void {
    const d = this.drag;
    const l = this.layer();
    if (!d || !l) return;
    const at = d.m.toSource(p.x, p.y);
    const r = l.mask.r;
    const a = this.kind === "fade" ? l.mask.limit!.a : l.mask.a;
    if (this.kind === "radial") {
      if (d.grab === "move") this.set({ a: at });
      else if (d.grab === "rx") this.set({ r: { x: Math.abs(at.x - a.x), y: r.y } });
      else if (d.grab === "ry") this.set({ r: { x: r.x, y: Math.abs(at.y - a.y) } });
      else {
        // A new radial gradient is a circle on the photo: the same radius in pixels both ways.
        const px = pxDist(d.m, d.start, at);
        this.set({ a: d.start, r: { x: px / d.m.w, y: px / d.m.h } });
      }
      return;
    }
    if (d.grab === "a") this.set({ a: at });
    else this.set({ b: at });
  }

  release(): boolean | void {
    if (!this.drag) return;
    this.drag = null;
    endGesture();
  }
}

// ---- magic brush ----------------------------------------------------------------------------

/** A click makes a magic-brush layer of the region around it; the brush then refines it. */
export class MagicTool implements ToolGesture {
  press(p: ToolPoint): boolean | void {
    const m = currentMap();
    if (!m) return true;
    const at = m.toSource(p.x, p.y);
    const tol = useStore.getState().magicTol;
    void layers
      .magicSelect(at, tol)
      .then((made) => made && useStore.getState().setTool("brush"))
      .catch((e: unknown) => useStore.getState().say(`매직 브러시 실패: ${e instanceof Error ? e.message : String(e)}`));
    return true;
  }
}

// ---- heal spots -----------------------------------------------------------------------------

export class HealTool implements ToolGesture {
  private drag: { index: number; part: "spot" | "source"; m: SourceMap } | null = null;

  press(p: ToolPoint): boolean | void {
    const m = currentMap();
    const a = currentAdjust();
    if (!m || !a) return true;
    const at = m.toSource(p.x, p.y);
    const list = spotsOf(a);
    const s = useStore.getState();
    const active = typeof s.activeSpot === "number" && list[s.activeSpot] ? s.activeSpot : null;
    if (p.mods.alt && active !== null) {
      spots.changeSpot(active, { sx: at.x, sy: at.y }, true);
      return;
    }
    const r = (i: number) => list[i].r * m.w;
    if (active !== null && pxDist(m, at, { x: list[active].sx, y: list[active].sy }) <= r(active)) {
      this.drag = { index: active, part: "source", m };
      beginGesture();
      return;
    }
    const hit = list.findIndex((sp, i) => pxDist(m, at, sp) <= r(i));
    if (hit >= 0) {
      useStore.setState({ activeSpot: hit });
      this.drag = { index: hit, part: "spot", m };
      beginGesture();
      return;
    }
    spots.addSpot(at.x, at.y);
  }

  move(p: ToolPoint): void {
    const d = this.drag;
    if (!d) return;
    const at = d.m.toSource(p.x, p.y);
    spots.changeSpot(d.index, d.part === "source" ? { sx: at.x, sy: at.y } : { x: at.x, y: at.y });
  }

  release(): boolean | void {
    if (!this.drag) return;
    this.drag = null;
    endGesture();
  }
}

// ---- colour picks ---------------------------------------------------------------------------

function pickLayerColour(target: "layer" | "layerColor", rgb: readonly number[] | null): boolean {
  const s = useStore.getState();
  if (!rgb) return true;
  if (!activeLayer()) {
    s.say(NO_LAYER);
    return true;
  }
  const hue = Math.round(hueOf(rgb));
  commitEdit(
    onActive((l) => {
      if (target === "layer") l.mask.color = { ...l.mask.color, hue, enabled: true };
      else l.adj.colorEdit = { ...l.adj.colorEdit, hue, enabled: true };
    }),
  );
  if (target === "layerColor") s.say(`레이어 색 범위 ${hue}°를 골랐어요`);
  return true;
}

// ---- outlines -------------------------------------------------------------------------------

/** A source-space ellipse (centre, radii in source pixels) as canvas points. */
function ellipse(o: OverlayFrame, m: SourceMap, c: Point, rx: number, ry: number): { x: number; y: number }[] {
  const pts = [];
  for (let i = 0; i <= 48; i++) {
    const t = (i / 48) * 2 * Math.PI;
    const q = m.toOutput(c.x + (Math.cos(t) * rx) / m.w, c.y + (Math.sin(t) * ry) / m.h);
    pts.push(o.toCanvas(q.x, q.y));
  }
  return pts;
}

function polyline(g: CanvasRenderingContext2D, pts: { x: number; y: number }[]) {
  g.beginPath();
  pts.forEach((q, i) => (i ? g.lineTo(q.x, q.y) : g.moveTo(q.x, q.y)));
  g.stroke();
}

function handle(g: CanvasRenderingContext2D, q: { x: number; y: number }) {
  g.beginPath();
  g.arc(q.x, q.y, 5, 0, 2 * Math.PI);
  g.fill();
  g.stroke();
}

/** The gradient handles of the active layer, the fade line and the spots, on the overlay. */
export function drawLayerOverlay(o: OverlayFrame): void {
  const s = useStore.getState();
  if (s.tab !== "local" && !["linear", "radial", "fade", "heal", "brush", "erase"].includes(o.tool)) return;
  const m = currentMap();
  const a = currentAdjust();
  if (!m || !a) return;
  const g = o.g;
  const at = (p: Point) => {
    const q = m.toOutput(p.x, p.y);
    return o.toCanvas(q.x, q.y);
  };
  g.lineWidth = 1.5;
  g.strokeStyle = "#fff";
  g.fillStyle = "rgba(79,140,255,0.9)";
  g.shadowColor = "rgba(0,0,0,0.6)";
  g.shadowBlur = 2;
  const l = activeLayer();
  if (l && (o.tool === "linear" || o.tool === "radial" || o.tool === "hand")) {
    const mk = l.mask;
    if (mk.type === "linear") {
      polyline(g, [at(mk.a), at(mk.b)]);
      handle(g, at(mk.a));
      handle(g, at(mk.b));
    } else if (mk.type === "radial") {
      polyline(g, ellipse(o, m, mk.a, mk.r.x * m.w, mk.r.y * m.h));
      handle(g, at(mk.a));
      handle(g, at({ x: mk.a.x + mk.r.x, y: mk.a.y }));
      handle(g, at({ x: mk.a.x, y: mk.a.y + mk.r.y }));
    }
  }
  if (l?.mask.limit?.enabled && o.tool === "fade") {
    const { a: fa, b: fb } = l.mask.limit;
    // Solid where the mask stays, dashed where it has faded out.
    const dx = fb.x - fa.x;
    const dy = fb.y - fa.y;
    const across = (p: Point) => [at({ x: p.x - dy * 2, y: p.y + dx * 2 }), at({ x: p.x + dy * 2, y: p.y - dx * 2 })];
    polyline(g, across(fa));
    g.setLineDash([6, 5]);
    polyline(g, across(fb));
    g.setLineDash([]);
    handle(g, at(fa));
    handle(g, at(fb));
  }
  if (o.tool === "heal" || s.tab === "local") {
    const list = spotsOf(a);
    list.forEach((sp, i) => {
      const r = sp.r * m.w;
      const on = i === s.activeSpot;
      g.strokeStyle = on ? "#fff" : "rgba(255,255,255,0.6)";
      polyline(g, ellipse(o, m, sp, r, r));
      if (!on) return;
      g.setLineDash([4, 4]);
      polyline(g, ellipse(o, m, { x: sp.sx, y: sp.sy }, r, r));
      polyline(g, [at(sp), at({ x: sp.sx, y: sp.sy })]);
      g.setLineDash([]);
    });
  }
}

/** Backspace deletes the active spot while the heal tool is on (before the frame's delete). */
function onKey(e: KeyboardEvent): void {
  if (e.key !== "Backspace" && e.key !== "Delete") return;
  if (e.metaKey || e.ctrlKey || e.altKey) return;
  const el = document.activeElement;
  if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || (el as HTMLElement).isContentEditable)) return;
  const s = useStore.getState();
  if (s.tool !== "heal" || typeof s.activeSpot !== "number") return;
  e.preventDefault();
  e.stopImmediatePropagation();
  spots.deleteSpot();
}

export function installLayerTools(h: ToolHandlers): () => void {
  const brush = new BrushTool();
  const offs = [
    h.registerDrag("brush", brush),
    h.registerDrag("erase", brush),
    h.registerDrag("linear", new GradientTool("linear")),
    h.registerDrag("radial", new GradientTool("radial")),
    h.registerDrag("fade", new GradientTool("fade")),
    h.registerDrag("heal", new HealTool()),
    h.registerDrag("magic", new MagicTool()),
    h.registerPick("layer", (c) => pickLayerColour("layer", c.rgb)),
    h.registerPick("layerColor", (c) => pickLayerColour("layerColor", c.rgb)),
    h.registerOverlay(drawLayerOverlay),
  ];
  if (typeof window !== "undefined") {
    window.addEventListener("keydown", onKey, true);
    offs.push(() => window.removeEventListener("keydown", onKey, true));
  }
  return () => offs.forEach((f) => f());
}
