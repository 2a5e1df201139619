// Choosing a person by clicking their face in the viewer, while the Portrait Retouch tab is open
// on a photo with at least two faces (the people bar's own condition). The hand tool's press on
// a face is taken: let go where it began, it chooses that person (as the bar's chip does);
// dragged, it pans the view as the hand tool would have.

import type { GrabGesture, ToolHandlers, ToolPoint } from "../../../develop/renderer";
import { detectionOf, faceAt } from "../../../portrait/people";
import { realPath } from "../../../store/address";
import { currentAdjust, currentInfo, useStore } from "../../../store";
import { sourceMap } from "./layers";

/** Canvas pixels a press may move and still count as a click. */
const CLICK_SLOP = 4;

/** The face under an output point of the current photo, when its people can be chosen there. */
export function pickableFace(x: number, y: number): { path: string; face: number } | null {
  const s = useStore.getState();
  if (s.tab !== "portrait" || !s.current) return null;
  const path = realPath(s.current);
  const d = detectionOf(path);
  const a = currentAdjust();
  const info = currentInfo(s);
  if (!d || d.faces.length < 2 || !a || !info) return null;
  const at = sourceMap(a, info.width, info.height).toSource(x, y);
  const face = faceAt(d, at.x, at.y);
  return face === null ? null : { path, face };
}

export class FacePick implements GrabGesture {
  private held: { pick: { path: string; face: number }; cx: number; cy: number; span: { w: number; h: number }; centre: { x: number; y: number } | undefined; moved: boolean } | null = null;

  grab(p: ToolPoint, span: { w: number; h: number }): boolean {
    const pick = pickableFace(p.x, p.y);
    this.held = pick ? { pick, cx: p.cx, cy: p.cy, span, centre: p.viewer.nav?.center(), moved: false } : null;
    return this.held !== null;
  }

  press(): void {}

  move(p: ToolPoint): void {
    const h = this.held;
    if (!h) return;
    const dx = p.cx - h.cx;
    const dy = p.cy - h.cy;
    if (Math.hypot(dx, dy) > CLICK_SLOP) h.moved = true;
    if (h.moved && h.centre) p.viewer.nav.panTo(h.centre.x - dx / h.span.w, h.centre.y - dy / h.span.h);
  }

  release(p: ToolPoint): void {
    const h = this.held;
    this.held = null;
    if (!h || h.moved || Math.hypot(p.cx - h.cx, p.cy - h.cy) > CLICK_SLOP) return;
    useStore.setState({ personPick: h.pick });
  }
}

export function installFacePick(h: ToolHandlers): () => void {
  return h.registerGrab(new FacePick());
}
