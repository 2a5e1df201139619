// The user's guides over the photo: horizontal and vertical lines at fractions of the shown
// image, in the accent colour. The hand tool takes hold of a guide pressed within a few pixels
// of it and drags it; one let go outside the photo is removed.

import type { GrabGesture, OverlayFrame, ToolHandlers, ToolPoint } from "../../../develop/renderer";
import { setGuides, storedAccent, type Guides } from "../../../frame/viewerControls";
import { useStore } from "../../../store";

/** How near a press must be to a guide, in CSS pixels. */
export const GUIDE_REACH = 6;

export interface GuideHit {
  axis: "h" | "v";
  index: number;
}

const inside = (x: number, y: number) => x >= 0 && x <= 1 && y >= 0 && y <= 1;

/**
 * The guide a press at (x, y) (output fractions) takes: the nearest one within `reach` canvas
 * pixels, given the canvas pixels `span` one output width and height cover; none outside the photo.
 */
export function guideAt(g: Guides, x: number, y: number, span: { w: number; h: number }, reach: number): GuideHit | null {
  if (!inside(x, y)) return null;
  let best: GuideHit | null = null;
  let nearest = reach;
  const look = (axis: "h" | "v", list: readonly number[], at: number, px: number) =>
    list.forEach((pos, index) => {
      const d = Math.abs(at - pos) * px;
      if (d <= nearest) {
        nearest = d;
        best = { axis, index };
      }
    });
  look("h", g.h, y, span.h);
  look("v", g.v, x, span.w);
  return best;
}

/** The guides with the held one at (x, y), or without it when (x, y) is outside the photo. */
export function movedGuides(g: Guides, hit: GuideHit, x: number, y: number): Guides {
  const list = [...g[hit.axis]];
  if (inside(x, y)) list[hit.index] = hit.axis === "h" ? y : x;
  else list.splice(hit.index, 1);
  return { ...g, [hit.axis]: list };
}

const pixelRatio = () => (typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);

export class GuideDrag implements GrabGesture {
  private hit: GuideHit | null = null;
  private at: { x: number; y: number } | null = null;

  grab(p: ToolPoint, span: { w: number; h: number }): boolean {
    this.hit = guideAt(useStore.getState().userGuides, p.x, p.y, span, GUIDE_REACH * pixelRatio());
    this.at = this.hit ? { x: p.x, y: p.y } : null;
    return this.hit !== null;
  }

  press(): void {}

  move(p: ToolPoint): void {
    if (this.hit) this.at = { x: p.x, y: p.y };
  }

  release(p: ToolPoint): void {
    const hit = this.hit;
    this.hit = null;
    this.at = null;
    if (hit) setGuides(movedGuides(useStore.getState().userGuides, hit, p.x, p.y));
  }

  /** The guides as shown now: the held one follows the pointer, and shows nowhere while outside. */
  shown(): Guides {
    const g = useStore.getState().userGuides;
    return this.hit && this.at ? movedGuides(g, this.hit, this.at.x, this.at.y) : g;
  }

  draw(f: OverlayFrame): void {
    const g = this.shown();
    if (!g.h.length && !g.v.length) return;
    const c = f.g;
    c.strokeStyle = storedAccent();
    c.globalAlpha = 0.9;
    c.lineWidth = pixelRatio();
    c.beginPath();
    for (const y of g.h) {
      const a = f.toCanvas(0, y);
      const b = f.toCanvas(1, y);
      c.moveTo(a.x, Math.round(a.y) + 0.5);
      c.lineTo(b.x, Math.round(b.y) + 0.5);
    }
    for (const x of g.v) {
      const a = f.toCanvas(x, 0);
      const b = f.toCanvas(x, 1);
      c.moveTo(Math.round(a.x) + 0.5, a.y);
      c.lineTo(Math.round(b.x) + 0.5, b.y);
    }
    c.stroke();
  }
}

export function installUserGuides(h: ToolHandlers): () => void {
  const drag = new GuideDrag();
  const offs = [h.registerGrab(drag), h.registerOverlay((f) => drag.draw(f))];
  return () => offs.forEach((f) => f());
}
