// The viewer canvas: fit, zoom and pan of the drawn photo, the hand tool, and the dispatch of
// clicks to the tool that is active. The tools' own behaviour (white-balance pick, colour
// picks, crop, brushes ...) lives with their panels, which register a handler here.

import { Renderer, type DrawOptions, type Prepared, type Rgb, type View } from "./renderer";
import { setDisplayRenderer } from "./services";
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
}

/** A tool handler; returning true hands control back to the hand tool. */
export type ToolHandler = (click: ToolClick) => boolean | void;

export interface ViewerTools {
  tool: string;
  /** 8-bit RGB under the cursor, kept for the readout. */
  readout: { r: number; g: number; b: number } | null;
  register(tool: string, handler: ToolHandler): () => void;
  setTool(tool: string): void;
  /** A click at canvas pixel (cx, cy): runs the active tool's handler. */
  click(cx: number, cy: number): boolean;
  /** The cursor moved to canvas pixel (cx, cy). */
  hover(cx: number, cy: number): void;
}

let mounted: Viewer | null = null;
const handlers = new Map<string, ToolHandler>();

export const viewerTools: ViewerTools = {
  tool: "hand",
  readout: null,
  register(tool, handler) {
    handlers.set(tool, handler);
    return () => {
      if (handlers.get(tool) === handler) handlers.delete(tool);
    };
  },
  setTool(tool) {
    this.tool = tool || "hand";
  },
  click(cx, cy) {
    const v = mounted;
    const h = handlers.get(this.tool);
    if (!v || !h) return false;
    const at = v.toOutput(cx, cy);
    if (!at) return false;
    const done = h({ tool: this.tool, x: at.x, y: at.y, rgb: v.renderer.pickOutput(at.x, at.y), cam: v.renderer.sampleCam(at.x, at.y), renderer: v.renderer });
    if (done) this.tool = "hand";
    return true;
  },
  hover(cx, cy) {
    const px = mounted?.renderer.readPixel(cx, cy);
    this.readout = px ? { r: px[0], g: px[1], b: px[2] } : null;
  },
};

export const viewerNav = {
  /** The viewer's centre as fractions of the output image while zoomed past fit, else nothing. */
  center(): { x: number; y: number } | undefined {
    return mounted?.center();
  },
  /** Centres the viewer on (x, y), fractions of the output image; nothing before the viewer mounts. */
  panTo(x: number, y: number): void {
    mounted?.panTo(x, y);
  },
};

export class Viewer {
  readonly renderer: Renderer;
  view: View = { scale: 1, offX: 0, offY: 0 };
  options: DrawOptions = {};
  private fitted = true;
  private drag: { x: number; y: number; offX: number; offY: number } | null = null;
  private frame = 0;

  constructor(readonly canvas: HTMLCanvasElement) {
    this.renderer = new Renderer(canvas, { display: true });
    this.renderer.onChange = () => this.redraw();
    setDisplayRenderer(this.renderer);
    mounted = this;
  }

  show(frame: DecodedFrame, prepared: Prepared): void {
    this.renderer.setSource(frame);
    this.renderer.prepare(prepared);
    this.fit();
  }

  update(prepared: Prepared): void {
    this.renderer.prepare(prepared);
    if (this.fitted) this.fit();
    else this.redraw();
  }

  private size() {
    return this.renderer.outputSize();
  }

  fit(): void {
    const s = this.size();
    this.fitted = true;
    if (s) {
      const scale = Math.min(this.canvas.width / s.w, this.canvas.height / s.h);
      this.view = { scale, offX: (this.canvas.width - s.w * scale) / 2, offY: (this.canvas.height - s.h * scale) / 2 };
    }
    this.redraw();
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
    if (!s || this.fitted) return undefined;
    return { x: (this.canvas.width / 2 - this.view.offX) / this.view.scale / s.w, y: (this.canvas.height / 2 - this.view.offY) / this.view.scale / s.h };
  }

  panTo(x: number, y: number): void {
    const s = this.size();
    if (!s) return;
    this.view = { ...this.view, offX: this.canvas.width / 2 - x * s.w * this.view.scale, offY: this.canvas.height / 2 - y * s.h * this.view.scale };
    this.fitted = false;
    this.redraw();
  }

  /** The hand tool: press, drag, release. */
  pointerDown(cx: number, cy: number): void {
    if (viewerTools.tool !== "hand") {
      viewerTools.click(cx, cy);
      return;
    }
    this.drag = { x: cx, y: cy, offX: this.view.offX, offY: this.view.offY };
  }

  pointerMove(cx: number, cy: number): void {
    if (this.drag) {
      this.view = { ...this.view, offX: this.drag.offX + cx - this.drag.x, offY: this.drag.offY + cy - this.drag.y };
      this.fitted = false;
      this.redraw();
    } else viewerTools.hover(cx, cy);
  }

  pointerUp(): void {
    this.drag = null;
  }

  /** Draws on the next animation frame; a burst of changes draws once. */
  redraw(): void {
    if (typeof requestAnimationFrame === "undefined") {
      this.renderer.draw(this.view, this.options);
      return;
    }
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.renderer.draw(this.view, this.options);
    });
  }

  dispose(): void {
    if (this.frame && typeof cancelAnimationFrame !== "undefined") cancelAnimationFrame(this.frame);
    if (mounted === this) mounted = null;
    setDisplayRenderer(null);
    this.renderer.dispose();
  }
}
