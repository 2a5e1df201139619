// The annotate tool: a press starts a stroke, each move adds a point, and a release keeps a
// stroke of two points or more on the current photo's annotations (the photo alone, never the
// rest of the selection). The viewer draws the stored strokes on its overlay while they are
// shown or the tool is on, never into a render.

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

const isStroke = (v: unknown): v is Stroke => {
  const s = v as Stroke;
  return !!s && Array.isArray(s.pts) && s.pts.length >= 4 && s.pts.every((n) => typeof n === "number" && Number.isFinite(n)) && typeof s.color === "string";
};

/** The current photo's strokes. */
export function currentStrokes(): Stroke[] {
  const s = useStore.getState();
  const list = s.current ? s.sidecars[s.current]?.meta?.annotations : null;
  return Array.isArray(list) ? (list as unknown[]).filter(isStroke) : [];
}

/** Line width in canvas pixels: the stroke's width scaled with the view, within 0.5..4 times. */
export function strokeWidth(width: number, viewScale: number, outW: number, dpr: number): number {
  const k = Math.min(4, Math.max(0.5, (viewScale * outW) / Math.max(dpr, 1e-6) / 1000));
  return Math.min(12, Math.max(1, Number(width) || 3)) * k;
}

export function drawStrokes(f: OverlayFrame, strokes: readonly Stroke[], dpr: number): void {
  const g = f.g;
  g.lineCap = "round";
  g.lineJoin = "round";
  for (const st of strokes) {
    g.strokeStyle = st.color;
    g.lineWidth = strokeWidth(st.width, f.view.scale, f.output.w, dpr);
    g.beginPath();
    for (let i = 0; i + 1 < st.pts.length; i += 2) {
      const c = f.toCanvas(st.pts[i], st.pts[i + 1]);
      if (i === 0) g.moveTo(c.x, c.y);
      else g.lineTo(c.x, c.y);
    }
    g.stroke();
  }
}

const pixelRatio = () => (typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);

/** The stored strokes, while annotations are shown or being drawn. */
function drawStored(f: OverlayFrame): void {
  if (f.tool !== "annotate" && !useStore.getState().annot.show) return;
  drawStrokes(f, currentStrokes(), pixelRatio());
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
    drawStrokes(f, [{ pts: this.pts, color, width }], pixelRatio());
  }
}

export function installAnnotate(h: ToolHandlers): () => void {
  const tool = new AnnotateTool();
  const offs = [h.registerDrag("annotate", tool), h.registerOverlay(drawStored), h.registerOverlay((f) => tool.draw(f))];
  return () => offs.forEach((f) => f());
}
