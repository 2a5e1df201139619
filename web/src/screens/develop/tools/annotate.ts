// The annotate tool: a press starts a stroke, each move adds a point, and a release keeps a
// stroke of two points or more on the current photo's annotations (the photo alone, never the
// rest of the selection). The stroke being drawn is shown here; stored ones are the viewer's.

import type { OverlayFrame, ToolGesture, ToolHandlers, ToolPoint } from "../../../develop/renderer";
import { useStore } from "../../../store";

export interface Stroke {
  pts: number[];
  color: string;
  width: number;
}

/** The annotations list after a finished stroke; null when the stroke is a lone click. */
export function withStroke(stored: unknown, pts: readonly number[], color: string, width: number): Stroke[] | null {
  if (pts.length < 4) return null;
  const list = Array.isArray(stored) ? (stored as Stroke[]) : [];
  return [...list, { pts: [...pts], color, width: Math.min(12, Math.max(1, Math.round(width))) }];
}

export class AnnotateTool implements ToolGesture {
  private pts: number[] = [];
  private drawing = false;

  press(p: ToolPoint): boolean | void {
    this.drawing = true;
    this.pts = [p.x, p.y];
    p.viewer.drawOverlay();
  }

  move(p: ToolPoint): void {
    if (!this.drawing) return;
    this.pts.push(p.x, p.y);
    p.viewer.drawOverlay();
  }

  release(p: ToolPoint): boolean | void {
    if (!this.drawing) return;
    this.drawing = false;
    const pts = this.pts;
    this.pts = [];
    p.viewer.drawOverlay();
    const s = useStore.getState();
    const cur = s.current;
    if (!cur) return;
    const next = withStroke(s.sidecars[cur]?.meta.annotations, pts, s.annot.color, s.annot.width);
    if (next) void s.setMeta({ annotations: next as never }, [cur], false);
  }

  draw(f: OverlayFrame): void {
    if (f.tool !== "annotate" || this.pts.length < 4) return;
    const { color, width } = useStore.getState().annot;
    const g = f.g;
    g.strokeStyle = color;
    g.lineWidth = width;
    g.lineCap = "round";
    g.lineJoin = "round";
    g.beginPath();
    for (let i = 0; i < this.pts.length; i += 2) {
      const c = f.toCanvas(this.pts[i], this.pts[i + 1]);
      if (i === 0) g.moveTo(c.x, c.y);
      else g.lineTo(c.x, c.y);
    }
    g.stroke();
  }
}

export function installAnnotate(h: ToolHandlers): () => void {
  const tool = new AnnotateTool();
  const offs = [h.registerDrag("annotate", tool), h.registerOverlay((f) => tool.draw(f))];
  return () => offs.forEach((f) => f());
}
