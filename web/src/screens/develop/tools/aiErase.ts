// The AI eraser in the viewer: a stroke painted with the brush's size (a translucent trail and,
// while the tool is on, a circle at the pointer), which on release becomes a fill of the photo.
// Painting stays possible while earlier strokes are still being inpainted; each stroke is its
// own fill and its own step in the history.

import { api } from "../../../core/api";
import type { JsonValue } from "../../../core/types";
import type { OverlayFrame, Renderer, ToolGesture, ToolHandlers, ToolPoint, Viewer } from "../../../develop/renderer";
import { MAX_FILLS } from "../../../develop/renderer/retouch";
import { defaultEraseDeps, eraseStatus, eraseStroke, type EraseDeps, type EraseStroke } from "../../../portrait/erase";
import { currentAdjust, currentInfo, realPath, useStore } from "../../../store";
import { sourceMap, type SourceMap } from "./layers";

/** Points closer than this (source fraction of the width) to the last one are not kept. */
const MIN_STEP = 0.002;

export const fillLimitText = (n = MAX_FILLS) => `AI 지우개는 사진 한 장에 ${n}개까지예요`;

function currentMap(): SourceMap | null {
  const a = currentAdjust();
  const info = currentInfo(useStore.getState());
  return a && info ? sourceMap(a, info.width, info.height) : null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Strokes painted or being inpainted, drawn until their fill is in the record (or failed). */
const shown = new Set<EraseStroke>();

/** Inpaints one released stroke and commits its fill to the photo it was painted on (tests stand in some of the steps). */
export async function runErase(stroke: EraseStroke, renderer: Renderer, address: string, steps: Partial<EraseDeps> = {}): Promise<boolean> {
  const size = renderer.workingSize();
  const rec = currentAdjust();
  eraseStatus.setState((s) => ({ busy: s.busy + 1, error: null }));
  try {
    if (!size || !rec) throw new Error("사진의 픽셀을 읽지 못했어요");
    const deps = { ...defaultEraseDeps(api, (r) => renderer.readWorkingAsync(r.x, r.y, r.w, r.h)), ...steps };
    const entry = await eraseStroke(realPath(address), rec.fills, stroke, size.w, size.h, deps);
    const s = useStore.getState();
    if (s.current !== address) throw new Error("다른 사진으로 넘어가서 지운 것을 넣지 않았어요");
    if ((currentAdjust()?.fills.length ?? 0) >= MAX_FILLS) throw new Error(fillLimitText());
    s.update((a) => void a.fills.push({ ...entry } as unknown as JsonValue), { commit: true });
    return true;
  } catch (e) {
    eraseStatus.setState({ error: `AI 지우개 실패: ${message(e)}` });
    return false;
  } finally {
    eraseStatus.setState((s) => ({ busy: Math.max(0, s.busy - 1) }));
  }
}

export class EraseTool implements ToolGesture {
  private stroke: { s: EraseStroke & { pts: number[] }; m: SourceMap; address: string } | null = null;

  press(p: ToolPoint): boolean | void {
    const st = useStore.getState();
    const m = currentMap();
    const a = currentAdjust();
    if (!m || !a || !st.current) return true;
    if (a.fills.length >= MAX_FILLS) {
      eraseStatus.setState({ error: fillLimitText() });
      return;
    }
    const at = m.toSource(p.x, p.y);
    const s = { pts: [at.x, at.y], size: st.brush.size };
    shown.add(s);
    this.stroke = { s, m, address: st.current };
  }

  move(p: ToolPoint): void {
    const d = this.stroke;
    if (!d) return;
    const at = d.m.toSource(p.x, p.y);
    const n = d.s.pts.length;
    if (Math.hypot(at.x - d.s.pts[n - 2], ((at.y - d.s.pts[n - 1]) * d.m.h) / d.m.w) < MIN_STEP) return;
    d.s.pts.push(at.x, at.y);
  }

  release(p: ToolPoint): boolean | void {
    const d = this.stroke;
    if (!d) return;
    this.stroke = null;
    const viewer: Viewer = p.viewer;
    void runErase(d.s, p.renderer, d.address).finally(() => {
      shown.delete(d.s);
      viewer.drawOverlay();
    });
  }
}

/** Canvas pixels one source pixel spans around the source point (x, y). */
function canvasPerPixel(o: OverlayFrame, m: SourceMap, x: number, y: number): number {
  const a = m.toOutput(x, y);
  const b = m.toOutput(x + 1 / m.w, y);
  const ca = o.toCanvas(a.x, a.y);
  const cb = o.toCanvas(b.x, b.y);
  return Math.hypot(cb.x - ca.x, cb.y - ca.y);
}

/** The painted strokes as translucent trails and the brush circle at the pointer. */
export function drawEraseOverlay(o: OverlayFrame): void {
  if (!shown.size && o.tool !== "aierase") return;
  const m = currentMap();
  if (!m) return;
  const g = o.g;
  const long = Math.max(m.w, m.h);
  g.lineCap = "round";
  g.lineJoin = "round";
  for (const s of shown) {
    if (s.pts.length < 2) continue;
    const k = canvasPerPixel(o, m, s.pts[0], s.pts[1]);
    g.strokeStyle = "rgba(255,70,90,0.45)";
    g.lineWidth = Math.max(1, s.size * long * k);
    g.beginPath();
    for (let i = 0; i + 1 < s.pts.length; i += 2) {
      const q = m.toOutput(s.pts[i], s.pts[i + 1]);
      const c = o.toCanvas(q.x, q.y);
      if (i) g.lineTo(c.x, c.y);
      else g.moveTo(c.x, c.y);
    }
    // A click without a drag paints a dot.
    if (s.pts.length === 2) {
      const q = m.toOutput(s.pts[0], s.pts[1]);
      const c = o.toCanvas(q.x, q.y);
      g.lineTo(c.x + 0.01, c.y);
    }
    g.stroke();
  }
  if (o.tool !== "aierase" || !o.pointer) return;
  const vx = (o.pointer.x - o.view.offX) / o.view.scale / o.output.w;
  const vy = (o.pointer.y - o.view.offY) / o.view.scale / o.output.h;
  const at = m.toSource(vx, vy);
  const r = (useStore.getState().brush.size * long * canvasPerPixel(o, m, at.x, at.y)) / 2;
  g.lineWidth = 1.5;
  g.strokeStyle = "#fff";
  g.shadowColor = "rgba(0,0,0,0.7)";
  g.shadowBlur = 2;
  g.beginPath();
  g.arc(o.pointer.x, o.pointer.y, Math.max(2, r), 0, 2 * Math.PI);
  g.stroke();
}

export function installEraseTool(h: ToolHandlers): () => void {
  const offs = [h.registerDrag("aierase", new EraseTool()), h.registerOverlay(drawEraseOverlay)];
  return () => offs.forEach((f) => f());
}
