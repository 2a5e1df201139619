// The colour-checker tool: each click on the photo adds a corner point (in source-image
// fractions, so the crop and turns of the photo's record do not matter); the fourth starts the
// profile. The points and, once four exist, the 24 patch centres are drawn over the photo.

import { finishChart, CHART_PROMPTS, patchCentres, type Pt } from "../../../colour/chart";
import type { OverlayFrame, ToolClick, ToolHandlers } from "../../../develop/renderer";
import { applyMat3, invert3, outputGeometry } from "../../../develop/geometry";
import { currentAdjust, currentInfo, useStore } from "../../../store";

function mapping(): { toSource: (x: number, y: number) => Pt; toOutput: (p: Pt) => Pt } | null {
  const s = useStore.getState();
  const a = currentAdjust();
  const info = currentInfo(s);
  if (!a || !info?.width || !info.height) return null;
  const W = info.width;
  const H = info.height;
  const g = outputGeometry(a, W, H);
  const back = invert3(g.m);
  return {
    toSource: (x, y) => {
      const [sx, sy] = applyMat3(g.m, x * g.outW, y * g.outH);
      return { x: sx / W, y: sy / H };
    },
    toOutput: (p) => {
      const [ox, oy] = applyMat3(back, p.x * W, p.y * H);
      return { x: ox / g.outW, y: oy / g.outH };
    },
  };
}

const isPt = (v: unknown): v is Pt => !!v && typeof v === "object" && typeof (v as Pt).x === "number" && typeof (v as Pt).y === "number";
export const chartPoints = (): Pt[] => useStore.getState().chartPts.filter(isPt);

export function chartClick(c: Pick<ToolClick, "x" | "y">): boolean {
  const m = mapping();
  if (!m) return false;
  const pts = [...chartPoints(), m.toSource(c.x, c.y)].slice(0, 4);
  useStore.setState({ chartPts: pts.map((p) => ({ x: p.x, y: p.y })) });
  if (pts.length < 4) {
    useStore.getState().say(CHART_PROMPTS[pts.length]);
    return false;
  }
  void finishChart(pts);
  return false;
}

function drawChart(f: OverlayFrame): void {
  if (f.tool !== "chart") return;
  const pts = chartPoints();
  const m = mapping();
  if (!m || !pts.length) return;
  const g = f.g;
  const at = (p: Pt) => {
    const o = m.toOutput(p);
    return f.toCanvas(o.x, o.y);
  };
  g.lineWidth = 2;
  g.strokeStyle = "#ffd24a";
  for (const p of pts) {
    const c = at(p);
    g.beginPath();
    g.arc(c.x, c.y, 6, 0, Math.PI * 2);
    g.stroke();
  }
  if (pts.length < 4) return;
  g.strokeStyle = "#ffffff";
  g.lineWidth = 1;
  for (const p of patchCentres(pts)) {
    const c = at(p);
    g.strokeRect(c.x - 4, c.y - 4, 8, 8);
  }
}

export function installChartTool(h: ToolHandlers): () => void {
  const offs = [h.register("chart", chartClick), h.registerOverlay(drawChart)];
  return () => offs.forEach((f) => f());
}
