// Benchmark of one editing tick (not a test): the store's update of the current record and the
// renderer's prepare of the result, for records of growing size, timed in the page. Loaded into
// the render harness page by render-bench.mjs.

import { newLayer, type Adjust, type BrushStroke } from "../../src/develop/adjust";
import { Renderer } from "../../src/develop/renderer/renderer";
import { FakeHost } from "../../src/store/fakeHost";
import { createHalvaneStore } from "../../src/store/index";

/** A brush layer whose strokes take about `bytes` of JSON. */
function strokesOf(bytes: number): BrushStroke[] {
  const strokes: BrushStroke[] = [];
  let size = 0;
  let seed = 7;
  const rnd = () => Math.round(((seed = (seed * 16807) % 2147483647) / 2147483647) * 1e4) / 1e4;
  while (size < bytes) {
    const pts: number[] = [];
    for (let i = 0; i < 2000; i++) pts.push(rnd(), rnd());
    const s: BrushStroke = { pts, size: 0.03, hardness: 0.3, flow: 0.8 };
    size += JSON.stringify(s).length;
    strokes.push(s);
  }
  return strokes;
}

export interface TickFigures {
  bytes: number;
  /** Slider tick: `update` of one field. */
  sliderStore: number;
  sliderPrepare: number;
  /** Brush tick: one point appended to the open stroke. */
  pointStore: number;
  pointPrepare: number;
  /** Ticks (of `ticks`) on which a selector of `adjust.curves` saw a new object. */
  curvesChanged: number;
  ticks: number;
}

async function measure(bytes: number, ticks: number): Promise<TickFigures> {
  const address = "/bench/a.nef";
  const host = new FakeHost().folder("/bench", ["a.nef"]);
  const layer = newLayer("brush", "Brush");
  layer.mask.strokes = bytes ? strokesOf(bytes) : [];
  host.docs.set(address, { v: 1, meta: {}, adjust: { layers: bytes ? [layer] : [] } });
  const t = createHalvaneStore({ api: host.api(), warn: () => undefined, dispatch: () => undefined, noteCaptures: () => undefined });
  const s = () => t.useStore.getState();
  await s().openFolder("/bench");
  s().set({ activeLayer: layer.id });
  const canvas = new OffscreenCanvas(16, 16);
  const renderer = new Renderer(canvas);
  const adjust = (): Adjust => s().sidecars[address].adjust;
  const curves = () => adjust().curves;

  let sliderStore = 0;
  let sliderPrepare = 0;
  let pointStore = 0;
  let pointPrepare = 0;
  let curvesChanged = 0;
  for (let i = 0; i < ticks; i++) {
    const before = curves();
    let t0 = performance.now();
    s().update((a) => void (a.exposure = (i % 20) / 10));
    sliderStore += performance.now() - t0;
    if (curves() !== before) curvesChanged++;
    t0 = performance.now();
    renderer.prepare({ adjust: adjust() });
    sliderPrepare += performance.now() - t0;

    t0 = performance.now();
    s().appendStrokePts([0.5, 0.5]);
    pointStore += performance.now() - t0;
    t0 = performance.now();
    renderer.prepare({ adjust: adjust() });
    pointPrepare += performance.now() - t0;
  }
  await t.flushSaves();
  return {
    bytes: JSON.stringify(adjust()).length,
    sliderStore: sliderStore / ticks,
    sliderPrepare: sliderPrepare / ticks,
    pointStore: pointStore / ticks,
    pointPrepare: pointPrepare / ticks,
    curvesChanged,
    ticks,
  };
}

declare global {
  interface Window {
    hvStoreBench?: (sizes: number[], ticks: number) => Promise<TickFigures[]>;
  }
}

window.hvStoreBench = async (sizes, ticks) => {
  const out: TickFigures[] = [];
  for (const bytes of sizes) out.push(await measure(bytes, ticks));
  return out;
};
