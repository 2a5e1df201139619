// One viewer per canvas: fit, zoom and pan of the drawn photo, the hand tool, the readout under
// the cursor and the dispatch of clicks to the active tool. The active tool lives in the store
// (the viewer reads and resets it through a `ToolSource`); the tools' own behaviour
// (white-balance pick, colour picks, crop, brushes ...) lives with their panels, which register
// a handler on the viewer they find in React context (`ViewerContext.tsx`).
//
// A viewer outlives its canvas: `attach` gives it a canvas (and a renderer), `detach` takes it
// away again. Two canvases (compare, loupe) are two viewers; nothing here is shared between them
// unless a second viewer is created with the first one's handlers.

import { createStore, type StoreApi } from "zustand/vanilla";
import { Renderer, type DrawOptions, type LiquifyField, type Prepared, type Rgb, type View } from "./renderer";
import { applyRetouch, type RetouchData } from "./retouchData";
import { addDisplayRenderer } from "./services";
import { engineCanvas } from "./engine/engine";
import { gpuStep } from "./gpuStep";
import type { DecodedFrame } from "../../core/frame";

export interface ToolClick {
  tool: string;
  /** Fractions of the output image. */
  x: number;
  y: number;
  /** The 5 x 5 sRGB mean there (`pickOutput`), null without a photo. */
  rgb: Rgb | null;
  /** Mean linear camera RGB there (`sampleCam`). */
  cam: Rgb;
  renderer: Renderer;
  viewer: Viewer;
}

/** A tool handler; returning true hands control back to the hand tool. */
export type ToolHandler = (click: ToolClick) => boolean | void;

/** Keys held during a press or a drag. */
export interface ToolMods {
  alt: boolean;
  shift: boolean;
  /** The command key: Ctrl here, ⌘ on a Mac. */
  cmd: boolean;
  /** Pen pressure 0..1; only a pen reports one (a mouse's constant 0.5 is no pressure). */
  pressure?: number;
}

/** A point of a tool's press, drag or release. */
export interface ToolPoint {
  tool: string;
  /** Fractions of the output image (outside 0..1 beyond its edges). */
  x: number;
  y: number;
  /** Canvas pixels. */
  cx: number;
  cy: number;
  mods: ToolMods;
  renderer: Renderer;
  viewer: Viewer;
}

/**
 * A tool that drags (brushes, handles, targeted adjustment): press, move and release in output
 * fractions. A press or release that returns true hands control back to the hand tool.
 */
export interface ToolGesture {
  press(p: ToolPoint): boolean | void;
  move?(p: ToolPoint): void;
  release?(p: ToolPoint): boolean | void;
}

/**
 * Something over the photo that a press of the hand tool can take hold of (a guide line): it
 * takes the gesture when `grab` answers true; `span` is the canvas pixels one output width and
 * one output height cover.
 */
export interface GrabGesture extends ToolGesture {
  grab(p: ToolPoint, span: { w: number; h: number }): boolean;
}

/** What an overlay drawer gets: the 2D context over the photo and the mapping into it. */
export interface OverlayFrame {
  g: CanvasRenderingContext2D;
  /** Canvas pixels of a point given in output fractions. */
  toCanvas(x: number, y: number): { x: number; y: number };
  view: View;
  /** The output size in pixels. */
  output: { w: number; h: number };
  tool: string;
  /** The pointer over the canvas (canvas pixels), null when it is elsewhere. */
  pointer: { x: number; y: number } | null;
}

export type OverlayDrawer = (f: OverlayFrame) => void;

/** The zoom the viewer shows: "fit", or canvas pixels per output pixel (1 = 100 %). */
export type Zoom = "fit" | number;

/** Where the viewer's zoom is kept (the store's `zoom`); wheel and double-click write it. */
export interface ZoomSource {
  get(): Zoom;
  set(z: Zoom): void;
}

/** The store's `zoom` field as a zoom source. */
export function storeZoom(store: { getState(): { zoom: Zoom }; setState(patch: { zoom: Zoom }): void }): ZoomSource {
  return { get: () => store.getState().zoom, set: (zoom) => store.setState({ zoom }) };
}

/** 8-bit RGB of the drawn canvas under the cursor. */
export interface Readout {
  r: number;
  g: number;
  b: number;
}

/** Where the active tool is kept: the store's `tool` field. */
export interface ToolSource {
  get(): string;
  set(tool: string): void;
}

/** The store's `tool` field as a tool source ("hand" when empty). */
export function storeTool(store: { getState(): { tool: string }; setState(patch: { tool: string }): void }): ToolSource {
  return {
    get: () => store.getState().tool || "hand",
    set: (tool) => store.setState({ tool: tool || "hand" }),
  };
}

/**
 * Handlers by tool. A later registration for the same tool takes over; disposing it gives the
 * tool back to the one it replaced, so a panel that mounts twice (or two panels that share a
 * tool) never leaves a tool without its handler.
 */
export class ToolHandlers {
  private readonly byTool = new Map<string, ToolHandler[]>();

  register(tool: string, handler: ToolHandler): () => void {
    const list = this.byTool.get(tool) ?? [];
    const entry: ToolHandler = (c) => handler(c);
    list.push(entry);
    this.byTool.set(tool, list);
    return () => {
      const l = this.byTool.get(tool);
      const i = l ? l.indexOf(entry) : -1;
      if (i < 0) return;
      l!.splice(i, 1);
      if (!l!.length) this.byTool.delete(tool);
    };
  }

  of(tool: string): ToolHandler | undefined {
    const l = this.byTool.get(tool);
    return l?.[l.length - 1];
  }

  private readonly drags = new Map<string, ToolGesture[]>();
  private readonly picks = new Map<string, ToolHandler[]>();
  private readonly drawers: OverlayDrawer[] = [];
  private readonly grabs: GrabGesture[] = [];

  /** Something the hand tool may take hold of before it pans; asked in registration order. */
  registerGrab(g: GrabGesture): () => void {
    return added(this.grabs, g);
  }

  grabbers(): readonly GrabGesture[] {
    return this.grabs;
  }

  /** A dragging tool; the same take-over and give-back rule as `register`. */
  registerDrag(tool: string, gesture: ToolGesture): () => void {
    return stack(this.drags, tool, gesture);
  }

  dragOf(tool: string): ToolGesture | undefined {
    return this.drags.get(tool)?.at(-1);
  }

  /** The click of the "colorpick" tool while the store's pick target is `target`. */
  registerPick(target: string, handler: ToolHandler): () => void {
    return stack(this.picks, target, handler);
  }

  pickOf(target: string): ToolHandler | undefined {
    return this.picks.get(target)?.at(-1);
  }

  /** Something drawn over the photo (handles, guides, readouts), in registration order. */
  registerOverlay(draw: OverlayDrawer): () => void {
    return added(this.drawers, draw);
  }

  overlays(): readonly OverlayDrawer[] {
    return this.drawers;
  }
}

/** Adds `item` to `list`; the returned remover takes it out again. */
function added<T>(list: T[], item: T): () => void {
  list.push(item);
  return () => {
    const i = list.indexOf(item);
    if (i >= 0) list.splice(i, 1);
  };
}

function stack<T>(map: Map<string, T[]>, key: string, item: T): () => void {
  const list = map.get(key) ?? [];
  list.push(item);
  map.set(key, list);
  return () => {
    const l = map.get(key);
    const i = l ? l.indexOf(item) : -1;
    if (i < 0) return;
    l!.splice(i, 1);
    if (!l!.length) map.delete(key);
  };
}

export interface ViewerOptions {
  tool: ToolSource;
  /** Share another viewer's handlers (a compare canvas that picks like the main one). */
  handlers?: ToolHandlers;
  /** How a canvas gets its renderer (tests stand in a fake). */
  makeRenderer?: (canvas: HTMLCanvasElement) => Renderer;
  /**
   * The native engine's stand-in canvas for a canvas, or null for WebGL2 (`engineCanvas`; tests
   * hand in their own session's). `fallBack` rebuilds the viewer on WebGL2.
   */
  engine?: (canvas: HTMLCanvasElement, fallBack: () => void) => HTMLCanvasElement | null;
  /** The store's pick target, which chooses the "colorpick" handler. */
  pickTarget?: () => string;
  /** Where the zoom is kept; without one the viewer fits and zooms on its own. */
  zoom?: ZoomSource;
}

/** The viewer's tools: handlers, the subscribable readout, click and hover. */
export interface ViewerTools {
  readonly handlers: ToolHandlers;
  /** The readout under the cursor; subscribe with zustand's `useStore(viewer.tools.readout)`. */
  readonly readout: StoreApi<Readout | null>;
  register(tool: string, handler: ToolHandler): () => void;
  /** A click at canvas pixel (cx, cy): runs the active tool's handler (once the colour there is read); false when none will. */
  click(cx: number, cy: number): boolean;
  /** The cursor moved to canvas pixel (cx, cy); null leaves the canvas. */
  hover(cx: number | null, cy?: number): void;
}

/** The viewer's navigation (the store's view memory and the navigator use it). */
export interface ViewerNav {
  /** The centre as fractions of the output image while zoomed past fit, else nothing. */
  center(): { x: number; y: number } | undefined;
  /** Centres on (x, y), fractions of the output image; nothing before a photo is shown. */
  panTo(x: number, y: number): void;
  /** The part of the output image in view, as fractions (x, y, w, h within 0..1); nothing before a photo is shown. */
  visible(): { x: number; y: number; w: number; h: number } | undefined;
}

const DISPOSE_DELAY_MS = 0;
const NO_MODS: ToolMods = { alt: false, shift: false, cmd: false };

export class Viewer {
  view: View = { scale: 1, offX: 0, offY: 0 };
  options: DrawOptions = {};
  readonly tools: ViewerTools;
  readonly nav: ViewerNav;
  private canvasEl: HTMLCanvasElement | null = null;
  private gpu: Renderer | null = null;
  private unregister: (() => void) | null = null;
  private pendingDispose: ReturnType<typeof setTimeout> | null = null;
  private shown: { frame: DecodedFrame; prepared: Prepared } | null = null;
  private fitted = true;
  private drag: { x: number; y: number; offX: number; offY: number } | null = null;
  private frameReq = 0;
  private readonly toolSource: ToolSource;
  private readonly makeRenderer: (canvas: HTMLCanvasElement) => Renderer;
  private readonly pickTarget: () => string;
  private readonly zoomSource: ZoomSource | null;
  private gesture: { tool: string; g: ToolGesture; last: ToolPoint } | null = null;
  private overlayEl: HTMLCanvasElement | null = null;
  private retouchData: RetouchData | null = null;
  private liquifyGrid: LiquifyField | null = null;

  constructor(opts: ViewerOptions) {
    this.toolSource = opts.tool;
    this.pickTarget = opts.pickTarget ?? (() => "");
    this.zoomSource = opts.zoom ?? null;
    // The native engine draws beneath the page when it is asked for and starts; else WebGL2.
    const engine = opts.engine ?? engineCanvas;
    this.makeRenderer = opts.makeRenderer ?? ((c) => new Renderer(engine(c, () => this.rebuild()) ?? c, { display: true }));
    const handlers = opts.handlers ?? new ToolHandlers();
    const readout = createStore<Readout | null>(() => null);
    this.tools = {
      handlers,
      readout,
      register: (tool, handler) => handlers.register(tool, handler),
      click: (cx, cy) => this.click(cx, cy),
      hover: (cx, cy) => this.hover(cx, cy),
    };
    this.nav = { center: () => this.center(), panTo: (x, y) => this.panTo(x, y), visible: () => this.visible() };
  }

  /** The renderer of the attached canvas, null while none is attached. */
  get renderer(): Renderer | null {
    return this.gpu;
  }

  get canvas(): HTMLCanvasElement | null {
    return this.canvasEl;
  }

  /** The active tool (from the store). */
  get tool(): string {
    return this.toolSource.get() || "hand";
  }

  /**
   * Draws into `canvas` from now on. Throws when WebGL2 is missing. Attaching the canvas it was
   * detached from a moment ago keeps the renderer (a component that mounts twice).
   */
  attach(canvas: HTMLCanvasElement): Renderer {
    if (this.pendingDispose !== null && this.canvasEl === canvas && this.gpu) {
      clearTimeout(this.pendingDispose);
      this.pendingDispose = null;
      this.redraw();
      return this.gpu;
    }
    if (this.pendingDispose !== null) clearTimeout(this.pendingDispose);
    this.pendingDispose = null;
    this.disposeRenderer();
    const r = this.makeRenderer(canvas);
    r.onChange = () => this.redraw();
    this.canvasEl = canvas;
    this.gpu = r;
    this.unregister = addDisplayRenderer(r);
    if (this.retouchData) applyRetouch(r, this.retouchData);
    if (this.liquifyGrid) r.useLiquify(this.liquifyGrid);
    if (this.shown) {
      r.setSource(this.shown.frame);
      r.prepare(this.shown.prepared);
    }
    this.applyZoom(this.zoomSource?.get() ?? "fit");
    return r;
  }

  /** A new renderer for the same canvas and photo (the native engine ended: WebGL2 takes over). */
  private rebuild(): void {
    const c = this.canvasEl;
    if (!c || !this.gpu || this.pendingDispose !== null) return;
    this.disposeRenderer();
    try {
      this.attach(c);
    } catch (e) {
      gpuStep.log(`viewer: ${e instanceof Error ? e.message : String(e)}`);
    }
  }

  /** Lets go of the canvas; its renderer is freed unless the same canvas comes back at once. */
  detach(): void {
    if (!this.gpu || this.pendingDispose !== null) return;
    this.cancelFrame();
    this.pendingDispose = setTimeout(() => {
      this.pendingDispose = null;
      this.disposeRenderer();
    }, DISPOSE_DELAY_MS);
  }

  /** Frees the renderer now. */
  dispose(): void {
    if (this.pendingDispose !== null) clearTimeout(this.pendingDispose);
    this.pendingDispose = null;
    this.disposeRenderer();
    this.shown = null;
  }

  private disposeRenderer(): void {
    this.cancelFrame();
    this.unregister?.();
    this.unregister = null;
    const r = this.gpu;
    this.gpu = null;
    this.canvasEl = null;
    r?.dispose();
    this.hoverSeq++;
    this.tools.readout.setState(null, true);
  }

  show(frame: DecodedFrame, prepared: Prepared): void {
    this.shown = { frame, prepared };
    if (!this.gpu) return;
    this.gpu.setSource(frame);
    this.gpu.prepare(prepared);
    this.applyZoom(this.zoomSource?.get() ?? "fit");
  }

  /** The AI masks and fills of the shown photo (`loadRetouch`); kept for a renderer made later. */
  useRetouch(data: RetouchData | null): void {
    this.retouchData = data;
    if (!this.gpu) return;
    applyRetouch(this.gpu, data);
    // The grid follows the record, not the retouch data: a null one must not drop it.
    if (!data) this.gpu.useLiquify(this.liquifyGrid);
    this.redraw();
  }

  /** The shown photo's liquify grid (null: none); kept for a renderer made later. */
  useLiquify(grid: LiquifyField | null): void {
    if (grid === this.liquifyGrid) return;
    this.liquifyGrid = grid;
    if (!this.gpu) return;
    this.gpu.useLiquify(grid);
    this.redraw();
  }

  update(prepared: Prepared): void {
    if (this.shown) this.shown = { ...this.shown, prepared };
    if (!this.gpu) return;
    this.gpu.prepare(prepared);
    if (this.fitted) this.fit();
    else this.redraw();
  }

  private size() {
    return this.gpu?.outputSize() ?? null;
  }

  fit(): void {
    const s = this.size();
    const c = this.canvasEl;
    this.fitted = true;
    if (s && c) {
      const scale = Math.min(c.width / s.w, c.height / s.h);
      this.view = { scale, offX: (c.width - s.w * scale) / 2, offY: (c.height - s.h * scale) / 2 };
    }
    this.redraw();
  }

  /** The canvas changed size: fit again when fitted, else keep the magnification. */
  resized(): void {
    if (this.fitted) this.fit();
    else this.redraw();
  }

  /** Zooms by `factor` keeping canvas point (cx, cy) still. */
  zoomAt(factor: number, cx: number, cy: number): void {
    const v = this.view;
    const scale = Math.min(32, Math.max(0.02, v.scale * factor));
    const k = scale / v.scale;
    this.view = { scale, offX: cx - (cx - v.offX) * k, offY: cy - (cy - v.offY) * k };
    this.fitted = false;
    this.redraw();
  }

  toOutput(cx: number, cy: number): { x: number; y: number } | null {
    const s = this.size();
    if (!s) return null;
    const x = (cx - this.view.offX) / this.view.scale / s.w;
    const y = (cy - this.view.offY) / this.view.scale / s.h;
    return x >= 0 && y >= 0 && x <= 1 && y <= 1 ? { x, y } : null;
  }

  center(): { x: number; y: number } | undefined {
    const s = this.size();
    const c = this.canvasEl;
    if (!s || !c || this.fitted) return undefined;
    return { x: (c.width / 2 - this.view.offX) / this.view.scale / s.w, y: (c.height / 2 - this.view.offY) / this.view.scale / s.h };
  }

  panTo(x: number, y: number): void {
    const s = this.size();
    const c = this.canvasEl;
    if (!s || !c) return;
    this.view = { ...this.view, offX: c.width / 2 - x * s.w * this.view.scale, offY: c.height / 2 - y * s.h * this.view.scale };
    this.fitted = false;
    this.redraw();
  }

  visible(): { x: number; y: number; w: number; h: number } | undefined {
    const s = this.size();
    const c = this.canvasEl;
    if (!s || !c) return undefined;
    const k = this.view.scale;
    const x0 = Math.max(0, -this.view.offX / k / s.w);
    const y0 = Math.max(0, -this.view.offY / k / s.h);
    const x1 = Math.min(1, (c.width - this.view.offX) / k / s.w);
    const y1 = Math.min(1, (c.height - this.view.offY) / k / s.h);
    return { x: x0, y: y0, w: Math.max(0, x1 - x0), h: Math.max(0, y1 - y0) };
  }

  /** The zoom shown now: "fit", or canvas pixels per output pixel. */
  zoom(): Zoom {
    return this.fitted ? "fit" : this.view.scale;
  }

  /** Shows the zoom (from the store): fit, or that magnification around the centre in view. */
  applyZoom(z: Zoom): void {
    const s = this.size();
    const c = this.canvasEl;
    if (z === "fit" || !(typeof z === "number" && z > 0) || !s || !c) {
      this.fit();
      return;
    }
    if (!this.fitted && Math.abs(this.view.scale - z) < 1e-9) return;
    const centre = this.center() ?? { x: 0.5, y: 0.5 };
    this.view = { scale: z, offX: c.width / 2 - centre.x * s.w * z, offY: c.height / 2 - centre.y * s.h * z };
    this.fitted = false;
    this.redraw();
  }

  /** A wheel step at canvas point (cx, cy); the new zoom goes to the zoom source. */
  wheelAt(factor: number, cx: number, cy: number): void {
    this.zoomAt(factor, cx, cy);
    this.zoomSource?.set(this.view.scale);
  }

  /** Double-click: fit goes to 100 % around the clicked point, anything else back to fit. */
  toggleZoomAt(cx: number, cy: number): void {
    if (!this.zoomSource) {
      this.fit();
      return;
    }
    if (!this.fitted) {
      this.fit();
      this.zoomSource.set("fit");
      return;
    }
    this.zoomAt(1 / this.view.scale, cx, cy);
    this.zoomSource.set(1);
  }

  /** The 2D canvas laid over the photo, on which the overlay drawers draw. */
  attachOverlay(canvas: HTMLCanvasElement | null): void {
    this.overlayEl = canvas;
    this.drawOverlay();
  }

  /** Draws the overlays again (a tool's handles moved without the photo changing). */
  drawOverlay(): void {
    const el = this.overlayEl;
    const c = this.canvasEl;
    // A canvas kept in memory: Chromium's GPU canvas (seen under SwiftShader) can keep showing
    // an earlier drawing when a redraw is a clear alone, which left a brush's trail standing.
    const g = el?.getContext?.("2d", { willReadFrequently: true });
    if (!el || !g) return;
    if (c && (el.width !== c.width || el.height !== c.height)) {
      el.width = c.width;
      el.height = c.height;
    }
    g.clearRect(0, 0, el.width, el.height);
    const s = this.size();
    if (!s) return;
    const v = this.view;
    const frame: OverlayFrame = {
      g,
      view: v,
      output: s,
      tool: this.tool,
      pointer: this.pointer,
      toCanvas: (x, y) => ({ x: v.offX + x * s.w * v.scale, y: v.offY + y * s.h * v.scale }),
    };
    for (const draw of this.tools.handlers.overlays()) {
      g.save();
      try {
        draw(frame);
      } finally {
        g.restore();
      }
    }
  }

  private pointAt(cx: number, cy: number, mods: ToolMods, tool: string): ToolPoint | null {
    const r = this.gpu;
    const s = this.size();
    if (!r || !s) return null;
    return { tool, x: (cx - this.view.offX) / this.view.scale / s.w, y: (cy - this.view.offY) / this.view.scale / s.h, cx, cy, mods, renderer: r, viewer: this };
  }

  /** True while a dragging tool holds the pointer. */
  get gestureActive(): boolean {
    return this.gesture !== null;
  }

  /** Ends a running tool drag as if released where it last was (the photo changed under it). */
  endGesture(): void {
    const d = this.gesture;
    this.gesture = null;
    if (!d) return;
    if (d.g.release?.(d.last)) this.toolSource.set("hand");
    this.drawOverlay();
  }

  /**
   * Runs the active tool's handler for a click at canvas pixel (cx, cy) once the colour there
   * is read back; false when no handler will run.
   */
  private click(cx: number, cy: number): boolean {
    const r = this.gpu;
    const tool = this.tool;
    const h = tool === "colorpick" ? (this.tools.handlers.pickOf(this.pickTarget()) ?? this.tools.handlers.of(tool)) : this.tools.handlers.of(tool);
    if (!r || !h) return false;
    const at = this.toOutput(cx, cy);
    if (!at) return false;
    const cam = r.sampleCam(at.x, at.y);
    void r.pickOutputAsync(at.x, at.y).then((rgb) => {
      if (this.gpu !== r) return; // the canvas went meanwhile
      if (h({ tool, x: at.x, y: at.y, rgb, cam, renderer: r, viewer: this })) this.toolSource.set("hand");
    });
    return true;
  }

  private hoverSeq = 0;
  private pointer: { x: number; y: number } | null = null;

  /** The readout follows the cursor; a read that comes back after a newer move is dropped. */
  private hover(cx: number | null, cy = 0): void {
    const seq = ++this.hoverSeq;
    // A tool other than the hand may draw at the pointer (a brush's circle).
    const was = this.pointer;
    this.pointer = cx === null ? null : { x: cx, y: cy };
    if (this.tool !== "hand" || was) this.drawOverlay();
    const r = this.gpu;
    const read = cx === null || !r || !this.toOutput(cx, cy) ? Promise.resolve(null) : r.readAreaAsync(cx, cy, 0);
    void read.then((px) => {
      if (seq !== this.hoverSeq) return;
      const prev = this.tools.readout.getState();
      const next = px ? { r: px[0], g: px[1], b: px[2] } : null;
      if (prev === next || (prev && next && prev.r === next.r && prev.g === next.g && prev.b === next.b)) return;
      this.tools.readout.setState(next, true);
    });
  }

  /** The hand tool: press, drag, release; a dragging tool gets press, move and release; any other tool the press as a click. */
  pointerDown(cx: number, cy: number, mods: ToolMods = NO_MODS): void {
    const tool = this.tool;
    if (tool !== "hand") {
      const g = this.tools.handlers.dragOf(tool);
      const p = g ? this.pointAt(cx, cy, mods, tool) : null;
      if (g && p) {
        if (g.press(p)) this.toolSource.set("hand");
        else this.gesture = { tool, g, last: p };
        this.drawOverlay();
        return;
      }
      this.click(cx, cy);
      return;
    }
    const p = this.pointAt(cx, cy, mods, tool);
    const s = this.size();
    if (p && s) {
      const span = { w: s.w * this.view.scale, h: s.h * this.view.scale };
      const grab = this.tools.handlers.grabbers().find((g) => g.grab(p, span));
      if (grab) {
        this.gesture = { tool, g: grab, last: p };
        this.drawOverlay();
        return;
      }
    }
    this.drag = { x: cx, y: cy, offX: this.view.offX, offY: this.view.offY };
  }

  pointerMove(cx: number, cy: number, mods: ToolMods = NO_MODS): void {
    const d = this.gesture;
    if (d) {
      this.pointer = { x: cx, y: cy };
      const p = this.pointAt(cx, cy, mods, d.tool);
      if (p) {
        d.last = p;
        d.g.move?.(p);
        this.drawOverlay();
      }
      return;
    }
    if (this.drag) {
      this.view = { ...this.view, offX: this.drag.offX + cx - this.drag.x, offY: this.drag.offY + cy - this.drag.y };
      this.fitted = false;
      this.redraw();
    } else this.hover(cx, cy);
  }

  pointerUp(cx?: number, cy?: number, mods: ToolMods = NO_MODS): void {
    this.drag = null;
    const d = this.gesture;
    if (!d) return;
    this.gesture = null;
    const p = cx === undefined || cy === undefined ? d.last : (this.pointAt(cx, cy, mods, d.tool) ?? d.last);
    if (d.g.release?.(p)) this.toolSource.set("hand");
    this.drawOverlay();
  }

  /** Draws on the next animation frame; a burst of changes draws once. */
  redraw(): void {
    if (!this.gpu) return;
    if (typeof requestAnimationFrame === "undefined") {
      this.drawNow();
      return;
    }
    if (this.frameReq) return;
    this.frameReq = requestAnimationFrame(() => {
      this.frameReq = 0;
      this.drawNow();
    });
  }

  /** Draws at once (tests, and callers that read the canvas right after). */
  drawNow(): void {
    this.gpu?.draw(this.view, this.options);
    this.drawOverlay();
  }

  private cancelFrame(): void {
    if (this.frameReq && typeof cancelAnimationFrame !== "undefined") cancelAnimationFrame(this.frameReq);
    this.frameReq = 0;
  }
}
