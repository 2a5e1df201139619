// Test and benchmark harness: builds frames in the page and exposes the renderer to the
// driving script through `window.hv`.

import { defaultAdjust, normalizeAdjust, type Adjust } from "../../src/develop/adjust";
import { evalCurve } from "../../src/develop/curve";
import { applyMat3, geometry, invert3, outputGeometry } from "../../src/develop/geometry";
import type { DecodedFrame } from "../../src/core/frame";
import type { Info, JsonValue } from "../../src/core/types";
import { floatToHalf, srgbDecode, srgbEncode } from "../../src/develop/renderer/colour";
import { applyLevels } from "../../src/develop/renderer/ops/levels";
import type { PortraitPeople } from "../../src/develop/renderer/ops/portraitMasks";
import { loadLut } from "../../src/develop/lut";
import { Renderer, type LiquifyField, type Prepared } from "../../src/develop/renderer/renderer";
import { freshOffscreen, withOffscreen } from "../../src/develop/renderer/services";
import { Viewer, storeTool } from "../../src/develop/renderer/viewer";
import { createStore } from "zustand/vanilla";
import { asShotTT } from "../../src/colour/wb";
import { profiles, type ProfileRecord } from "../../src/colour/profiles";
import { WHITE_D65, ciede2000, xyzToLab } from "../../src/colour/lab";
import { SRGB_TO_XYZ } from "../../src/develop/renderer/colour";

export interface FrameDesc {
  w: number;
  h: number;
  kind?: "raw" | "rgb";
  camMul?: number[];
  rgbCam?: number[][];
  /** Linear RGB triples, row by row; or a named pattern. */
  px?: number[];
  /** "grid": red ramps across, green ramps down (display values), blue 0.5. */
  pattern?: "noise" | "gradient" | "grid";
}

function info(desc: FrameDesc): Info {
  return {
    width: desc.w,
    height: desc.h,
    rawWidth: desc.w,
    rawHeight: desc.h,
    flip: 0,
    camMul: desc.camMul ?? [1, 1, 1, 1],
    preMul: [1, 1, 1, 1],
    rgbCam: desc.rgbCam ?? [
      [1, 0, 0],
      [0, 1, 0],
      [0, 0, 1],
    ],
    camXyz: [],
    iso: 100,
    shutter: 0,
    aperture: 0,
    focalLen: 0,
    timestamp: 0,
    make: "",
    model: "",
    lens: "",
    kind: desc.kind ?? "rgb",
  };
}

function makeFrame(desc: FrameDesc): DecodedFrame {
  const n = desc.w * desc.h;
  const data = new Uint16Array(n * 3);
  let seed = 12345;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  for (let i = 0; i < n; i++) {
    let rgb: number[];
    if (desc.px) rgb = [desc.px[i * 3], desc.px[i * 3 + 1], desc.px[i * 3 + 2]];
    else if (desc.pattern === "grid") {
      const x = (i % desc.w) / (desc.w - 1);
      const y = Math.floor(i / desc.w) / (desc.h - 1);
      rgb = [x, y, 0.5].map(srgbDecode);
    } else if (desc.pattern === "gradient") {
      const x = (i % desc.w) / (desc.w - 1);
      rgb = [x, x, x].map(srgbDecode);
    } else {
      const y = Math.floor(i / desc.w) / desc.h;
      const x = (i % desc.w) / desc.w;
      rgb = [0.2 + 0.6 * x * rnd(), 0.3 + 0.5 * y, 0.1 + 0.8 * rnd()];
    }
    data[i * 3] = floatToHalf(rgb[0]);
    data[i * 3 + 1] = floatToHalf(rgb[1]);
    data[i * 3 + 2] = floatToHalf(rgb[2]);
  }
  return { info: info(desc), width: desc.w, height: desc.h, data, half: false };
}

/** A record with every local, detail, lens and effect operator on, and a lens profile for it. */
const EVERY_OPERATOR = {
  clarity: 40, structure: 30, dehaze: 30, sharpen: { amount: 120, radius: 1.4, threshold: 5, halo: 60 },
  noise: { luma: 30, color: 40, detail: 40, singlePixel: 30 }, moire: 30, defringe: 40, diffusion: 20,
  grain: 25, grainType: "silver", grainSize: 40, vignette: { amount: -30, midpoint: 40, method: "elliptic" },
  lens: { enabled: true, distortion: 100, tca: true, falloff: 60, autoScale: true, sharpFalloff: 40, diffraction: true },
  lcc: { id: "bench", name: "bench", w: 48, h: 32, gain: Array.from({ length: 48 * 32 * 3 }, (_, i) => 1 + (i % 7) * 0.01), amount: 100 },
};
const BENCH_LENS = { name: "Bench", crop: 1, aspect: 1.5, distModel: "ptlens", dist: [0.01, -0.02, 0.01], tcaModel: "poly3", tca: [1.0003, 0, 0, 0.9997, 0, 0], vig: [-0.4, 0.1, 0] };

const canvas = document.getElementById("view") as HTMLCanvasElement;
let viewer: Renderer | null = null;
let current: { frame: DecodedFrame; prep: Prepared } | null = null;
/** The liquify grid given to the canvas renderer, and to the export renderer's jobs. */
let liquify: LiquifyField | null = null;

function record(patch: Record<string, unknown> = {}): Adjust {
  return normalizeAdjust({ ...defaultAdjust(), ...patch });
}

const api = {
  /** Loads a frame into the canvas renderer with a record patch. */
  load(desc: FrameDesc, patch?: Record<string, unknown>, asShot?: number[], lens?: JsonValue) {
    viewer ??= new Renderer(canvas, { display: true });
    liquify = null;
    viewer.useLiquify(null);
    const frame = makeFrame(desc);
    viewer.setSource(frame);
    current = { frame, prep: { adjust: record(patch), info: frame.info, asShot: asShot ?? null, fullW: desc.w, fullH: desc.h, lens: lens ?? null } };
    viewer.prepare(current.prep);
    return viewer.outputSize();
  },
  prepare(patch?: Record<string, unknown>, asShot?: number[]) {
    current!.prep = { ...current!.prep, adjust: record(patch), asShot: asShot ?? null };
    viewer!.prepare(current!.prep);
    return viewer!.outputSize();
  },
  pixels(w: number, h: number, space: "srgb" | "adobergb" | "p3" = "srgb", bits: 8 | 16 = 8, resample = true) {
    return Array.from(viewer!.renderPixels(w, h, space, bits, { resample }));
  },
  pick: (x: number, y: number) => viewer!.pickOutput(x, y),
  probe: (x: number, y: number, patch: Record<string, unknown>) => viewer!.probe(x, y, record(patch)),
  histogram: () => viewer!.histogram(),
  sampleCam: (x: number, y: number) => viewer!.sampleCam(x, y),
  camSamples: (n: number) => viewer!.camSamples(n)?.length ?? null,
  draw(scale: number, offX: number, offY: number) {
    viewer!.draw({ scale, offX, offY }, { bg: [0, 0, 0] });
    return { ...viewer!.passes };
  },
  readPixel: (x: number, y: number) => viewer!.readPixel(x, y),
  /** AI mask bitmaps by id, each {w, h, data: grey bytes} or the `load_mask` bytes as a list. */
  useMasks(masks: Record<string, { w: number; h: number; data: number[] } | number[]>) {
    const out: Record<string, Uint8Array | { w: number; h: number; data: Uint8Array }> = {};
    for (const [k, v] of Object.entries(masks)) out[k] = Array.isArray(v) ? new Uint8Array(v) : { ...v, data: new Uint8Array(v.data) };
    viewer!.useMasks(out);
  },
  maskDraws: () => viewer!.maskDraws,
  /**
   * The portrait masks of the photo's people by kind, each {w, h, data: grey bytes}, and their
   * faces ({faces: [{x, y, size}], aspect}); null drops them.
   */
  usePortrait(maps: Record<string, { w: number; h: number; data: number[] }> | null, people: PortraitPeople | null = null) {
    if (!maps) return viewer!.usePortrait(null);
    const out: Record<string, { w: number; h: number; data: Uint8Array }> = {};
    for (const [k, v] of Object.entries(maps)) out[k] = { ...v, data: new Uint8Array(v.data) };
    viewer!.usePortrait(out, people);
  },
  /** The liquify grid ({size, data: (dx, dy) per cell, top row first, key}); null drops it. */
  useLiquify(grid: { size: number; data: ArrayLike<number>; key: string } | null) {
    liquify = grid ? { size: grid.size, data: Float32Array.from(grid.data), key: grid.key } : null;
    viewer!.useLiquify(liquify);
  },
  /** Draws and reads the whole canvas back at once (same task, so the drawing buffer still holds it): RGB, top row first. */
  drawnCanvas(scale: number, offX: number, offY: number) {
    const r = viewer!;
    r.draw({ scale, offX, offY }, { bg: [0, 0, 0] });
    const gl = r.gl;
    const w = gl.drawingBufferWidth;
    const h = gl.drawingBufferHeight;
    const px = new Uint8Array(w * h * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    const rgb: number[] = [];
    for (let y = h - 1; y >= 0; y--) for (let x = 0; x < w; x++) rgb.push(px[(y * w + x) * 4], px[(y * w + x) * 4 + 1], px[(y * w + x) * 4 + 2]);
    return { w, h, px: rgb, passes: { ...r.passes } };
  },
  /** A source position (fractions of the frame) in output pixels of the loaded record. */
  sourceToOutput(x: number, y: number) {
    const p = current!.prep;
    const g = outputGeometry(p.adjust as Adjust, p.fullW!, p.fullH!);
    return applyMat3(invert3(g.m), x * p.fullW!, y * p.fullH!);
  },
  /** CIEDE2000 of pairs of display sRGB colours (0..1), through the page's colour-difference module. */
  deltaE(pairs: [number[], number[]][]) {
    const labOf = (c: number[]) => {
      const lin = c.map(srgbDecode);
      const xyz = [0, 1, 2].map((i) => SRGB_TO_XYZ[i * 3] * lin[0] + SRGB_TO_XYZ[i * 3 + 1] * lin[1] + SRGB_TO_XYZ[i * 3 + 2] * lin[2]);
      return xyzToLab(xyz, WHITE_D65);
    };
    return pairs.map(([a, b]) => ciede2000(labOf(a), labOf(b)));
  },
  /** Puts a camera profile record into the page's profile cache under `id`. */
  registerProfile: (id: string, rec: ProfileRecord) => profiles.registerProfile(id, rec),
  /** The as-shot temperature and tint the panels show for the loaded frame. */
  asShotPair: () => asShotTT("harness", current!.frame.info),
  /** Fills: record entries {x, y, w, h} with their `load_fill` bytes as a list in `data`. */
  useFills(fills: { x: number; y: number; w: number; h: number; data: number[] }[]) {
    viewer!.useFills(fills.map((f) => ({ ...f, data: new Uint8Array(f.data) })));
  },
  /** Draws with draw options (the mask view and display modes) and reads canvas rows back. */
  drawWith(scale: number, offX: number, offY: number, opts: Record<string, unknown>) {
    viewer!.draw({ scale, offX, offY }, { bg: [0, 0, 0], ...opts });
    return { ...viewer!.passes };
  },
  /** The drawn canvas, row by row from the top, as 8-bit RGB (each pixel read back on its own). */
  canvasRow(y: number, x0: number, x1: number) {
    const out: number[] = [];
    for (let x = x0; x < x1; x++) out.push(...(viewer!.readPixel(x, y) ?? [0, 0, 0]));
    return out;
  },
  /** The same frame and record through the shared export renderer, at width x height. */
  async exportPixels(w: number, h: number, bits: 8 | 16 = 8) {
    const c = current!;
    return withOffscreen((r) => {
      r.setSource(c.frame);
      r.prepare(c.prep);
      r.useLiquify(liquify);
      return Array.from(r.renderPixels(w, h, "srgb", bits));
    });
  },
  /** `exportPixels` read back without stalling the page. */
  async exportPixelsAsync(w: number, h: number, bits: 8 | 16 = 8) {
    const c = current!;
    return withOffscreen(async (r) => {
      r.setSource(c.frame);
      r.prepare(c.prep);
      r.useLiquify(liquify);
      return Array.from(await r.renderPixelsAsync(w, h, "srgb", bits));
    });
  },
  held: () => viewer!.heldBytes(),
  /** Each probe read back both ways: [synchronous, asynchronous]. */
  async probesBothWays(x: number, y: number, cx: number, cy: number) {
    const r = viewer!;
    return {
      pick: [r.pickOutput(x, y), await r.pickOutputAsync(x, y)],
      probe: [r.probe(x, y, record({ exposure: 1 })), await r.probeAsync(x, y, record({ exposure: 1 }))],
      histogram: [r.histogram(), await r.histogramAsync()],
      area: [r.readArea(cx, cy, 2), await r.readAreaAsync(cx, cy, 2)],
    };
  },
  /** What the export renderer holds after a job that rendered `desc`. */
  async offscreenHeld(desc: FrameDesc) {
    const r = await withOffscreen((x) => {
      const f = makeFrame(desc);
      x.setSource(f);
      x.prepare({ adjust: record(), info: f.info, fullW: desc.w, fullH: desc.h });
      x.renderPixels(desc.w, desc.h, "srgb", 16);
      return x;
    });
    return r.heldBytes();
  },
  passes: () => ({ ...viewer!.passes }),
  geometry: (patch: Record<string, unknown>, w: number, h: number) => geometry(record(patch), w, h),
  /** CPU reference of the tone path for a neutral gradient: curves after levels, in display values. */
  curveLevelsRef(patch: Record<string, unknown>, xs: number[]) {
    const a = record(patch);
    const m = evalCurve(a.curves.master);
    return xs.map((x) => m(applyLevels(a.levelsRGB.r, applyLevels(a.levels, x))));
  },
  srgbEncode: (v: number) => srgbEncode(v),
  /** Reads a LUT through the command client (the test answers the command). */
  loadLut: async (path: string) => (await loadLut(path)).size,
  /** Renders through the shared export renderer. */
  async offscreenPixels(desc: FrameDesc, w: number, h: number) {
    return withOffscreen((r) => {
      const f = makeFrame(desc);
      r.setSource(f);
      r.prepare({ adjust: record(), info: f.info, fullW: desc.w, fullH: desc.h });
      return Array.from(r.renderPixels(w, h, "srgb", 8));
    });
  },
  /** Loses the shared export renderer's context, then tries it, then a fresh one. */
  async loseAndRecover(desc: FrameDesc) {
    const lostRenderer = await withOffscreen((r) => r);
    const ext = lostRenderer.gl.getExtension("WEBGL_lose_context");
    ext!.loseContext();
    const lost = lostRenderer.gl.isContextLost();
    let threw = "";
    try {
      const f = makeFrame(desc);
      lostRenderer.setSource(f);
      lostRenderer.prepare({ adjust: record(), info: f.info });
      lostRenderer.renderPixels(desc.w, desc.h, "srgb", 8);
    } catch (e) {
      threw = e instanceof Error ? e.message : String(e);
    }
    const pickWhenLost = lostRenderer.pickOutput(0.5, 0.5);
    const fresh = freshOffscreen();
    await fresh.warm();
    const f = makeFrame(desc);
    fresh.setSource(f);
    fresh.prepare({ adjust: record(), info: f.info });
    const px = Array.from(fresh.renderPixels(desc.w, desc.h, "srgb", 8));
    const queued = await withOffscreen((r) => ({ same: r === fresh, lost: r.gl.isContextLost() }));
    return { lost, threw, pickWhenLost, px, queued };
  },
  /**
   * Fetches a half-float RGB frame from `url`, develops it with `patch` and returns the 8-bit
   * sRGB render as base64 (the LibRaw comparison).
   */
  async renderFetched(url: string, w: number, h: number, frameInfo: Partial<Info>, patch: Record<string, unknown>) {
    const buf = await (await fetch(url)).arrayBuffer();
    const desc: FrameDesc = { w, h, kind: "raw" };
    const frame: DecodedFrame = { info: { ...info(desc), ...frameInfo }, width: w, height: h, data: new Uint16Array(buf), half: true };
    const out = await withOffscreen((r) => {
      r.setSource(frame);
      r.prepare({ adjust: record(patch), info: frame.info, fullW: w, fullH: h });
      return r.renderPixels(w, h, "srgb", 8) as Uint8Array;
    });
    let bin = "";
    for (let i = 0; i < out.length; i += 0x8000) bin += String.fromCharCode(...out.subarray(i, i + 0x8000));
    return btoa(bin);
  },
  /**
   * Two viewers on two canvases of their own, each showing its photo: the centre pixel of each
   * canvas, then of the second again after the first viewer was freed.
   */
  twoViewers(a: FrameDesc, b: FrameDesc) {
    const tool = storeTool(createStore(() => ({ tool: "hand" })));
    const make = (desc: FrameDesc) => {
      const c = document.createElement("canvas");
      c.width = 64;
      c.height = 48;
      document.body.appendChild(c);
      const v = new Viewer({ tool });
      v.attach(c);
      const f = makeFrame(desc);
      v.show(f, { adjust: record(), info: f.info, fullW: desc.w, fullH: desc.h });
      v.drawNow();
      return v;
    };
    const va = make(a);
    const vb = make(b);
    const centre = (v: Viewer) => v.renderer!.readPixel(32, 24);
    const first = [centre(va), centre(vb)];
    va.dispose();
    vb.drawNow();
    const after = centre(vb);
    vb.dispose();
    return { first, after };
  },
  /** Loses and restores the canvas renderer's context, then picks again. */
  async loseAndRestoreViewer(x: number, y: number) {
    const r = viewer!;
    const ext = r.gl.getExtension("WEBGL_lose_context")!;
    const event = (name: string) => new Promise<void>((resolve) => canvas.addEventListener(name, () => resolve(), { once: true }));
    const lost = event("webglcontextlost");
    ext.loseContext();
    await lost;
    await new Promise((res) => setTimeout(res, 50));
    const whileLost = r.pickOutput(x, y);
    const restored = event("webglcontextrestored");
    ext.restoreContext();
    await Promise.race([restored, new Promise((res) => setTimeout(res, 5000))]);
    await new Promise((res) => setTimeout(res, 0));
    return { whileLost, after: r.pickOutput(x, y), lostAfter: r.gl.isContextLost() };
  },
  /**
   * Benchmark: GPU memory held for a w x h photo (a full-size source) by the canvas renderer at
   * fit and at 100 %, with the time of an exposure tick at 100 %, and by the export renderer
   * after a full-size 16-bit render. Sizes in bytes, times in ms.
   */
  async memory(w: number, h: number) {
    const r = new Renderer(canvas, { display: true });
    viewer = r;
    await r.warm();
    const finish = () => r.gl.readPixels(0, 0, 1, 1, r.gl.RGBA, r.gl.UNSIGNED_BYTE, new Uint8Array(4));
    const frame = makeFrame({ w, h, pattern: "noise" });
    const prep = (patch: Record<string, unknown> = {}) => r.prepare({ adjust: record({ base: "standard", ...patch }), info: frame.info, fullW: w, fullH: h });
    r.setSource(frame);
    prep();
    const fit = Math.min(canvas.width / w, canvas.height / h);
    r.draw({ scale: fit, offX: (canvas.width - w * fit) / 2, offY: (canvas.height - h * fit) / 2 });
    finish();
    const atFit = r.heldBytes();
    const full = { scale: 1, offX: (canvas.width - w) / 2, offY: (canvas.height - h) / 2 };
    r.draw(full);
    finish();
    const t0 = performance.now();
    for (let i = 0; i < 5; i++) {
      prep({ exposure: (i + 1) / 10 });
      r.draw({ ...full, offX: full.offX + i * 40 });
      finish();
    }
    const tick100 = (performance.now() - t0) / 5;
    const at100 = r.heldBytes();
    r.dispose();
    viewer = null;
    let exportDuring: Record<string, number> = {};
    const exportHeld = await withOffscreen((x) => {
      x.setSource(frame);
      x.prepare({ adjust: record({ base: "standard" }), info: frame.info, fullW: w, fullH: h });
      x.renderPixels(w, h, "srgb", 16);
      exportDuring = x.heldBytes();
      return x;
    }).then((x) => x.heldBytes());
    return { atFit, at100, tick100, exportDuring, exportHeld };
  },
  /**
   * Benchmark of the local stage: a 200-point brush stroke drawn live on a 16-layer record (one
   * redraw per 10 points as the stroke grows), and a full-size render with 8 layers and 20 spots.
   */
  async benchLocal(w: number, h: number, fullW: number, fullH: number) {
    const r = new Renderer(canvas, { display: true });
    viewer = r;
    await r.warm();
    const frame = makeFrame({ w, h, pattern: "noise" });
    const raw = { ...frame, info: { ...frame.info, kind: "raw", camMul: [2, 1, 1.5, 1] } };
    const finish = () => r.gl.readPixels(0, 0, 1, 1, r.gl.RGBA, r.gl.UNSIGNED_BYTE, new Uint8Array(4));
    const s = Math.min(canvas.width / fullW, canvas.height / fullH);
    const view = { scale: s, offX: 0, offY: 0 };
    const stroke = (n: number, x: number) => ({ pts: Array.from({ length: n }, (_, i) => [x + 0.3 * Math.sin(i / 20), 0.1 + (0.8 * i) / 200]).flat(), size: 0.04, hardness: 0.4, flow: 0.8 });
    const layer = (i: number, strokes: unknown[]) => ({ id: `B${i}`, name: "b", enabled: true, opacity: 1, mask: { type: "brush", strokes }, adj: { exposure: 0.05 * (i % 5), saturation: i % 3 ? 10 : -10 } });
    const layers = (live: number) => Array.from({ length: 16 }, (_, i) => layer(i, i === 15 ? [stroke(live, 0.5)] : [stroke(200, 0.05 + i * 0.05)]));
    const prep = (extra: Record<string, unknown>) => r.prepare({ adjust: record({ base: "standard", ...extra }), info: raw.info, fullW, fullH });
    r.setSource(raw);
    prep({ layers: layers(2) });
    r.draw(view);
    finish();
    const pre = r.passes.pre;
    const t0 = performance.now();
    let frames = 0;
    for (let n = 10; n <= 200; n += 10, frames++) {
      prep({ layers: layers(n) });
      r.draw(view);
      finish();
    }
    const strokeMs = (performance.now() - t0) / frames;
    const preRuns = r.passes.pre - pre;
    const spots = Array.from({ length: 20 }, (_, i) => ({ x: 0.1 + (i % 5) * 0.2, y: 0.15 + Math.floor(i / 5) * 0.22, sx: 0.05 + (i % 5) * 0.2, sy: 0.2 + Math.floor(i / 5) * 0.22, r: 0.01, feather: 0.5, opacity: 1, mode: i % 4 ? "heal" : "clone" }));
    prep({ layers: layers(200).slice(0, 8), spots });
    const t1 = performance.now();
    r.renderPixels(fullW, fullH, "srgb", 8);
    const render = performance.now() - t1;
    return { strokeMs, frames, preRuns, render };
  },
  /** Benchmark: a synthetic frame of w x h (a half-size decode), timings in ms. */
  async bench(w: number, h: number, fullW: number, fullH: number) {
    const t = () => performance.now();
    const r = new Renderer(canvas, { display: true });
    viewer = r;
    await r.warm();
    const frame = makeFrame({ w, h, pattern: "noise" });
    const finish = () => r.gl.readPixels(0, 0, 1, 1, r.gl.RGBA, r.gl.UNSIGNED_BYTE, new Uint8Array(4));
    const view = () => {
      const s = Math.min(canvas.width / fullW, canvas.height / fullH);
      return { scale: s, offX: 0, offY: 0 };
    };
    const a = record({ base: "standard" });
    const raw = { ...frame, info: { ...frame.info, kind: "raw", camMul: [2, 1, 1.5, 1] } };
    let t0 = t();
    r.setSource(raw);
    r.prepare({ adjust: a, info: raw.info, fullW, fullH });
    r.draw(view());
    finish();
    const firstFrame = t() - t0;
    const drag = (make: (i: number) => Record<string, unknown>, n: number) => {
      r.prepare({ adjust: a, info: raw.info, fullW, fullH });
      r.draw(view());
      finish();
      const before = { ...r.passes };
      const t1 = t();
      for (let i = 0; i < n; i++) {
        r.prepare({ adjust: record({ base: "standard", ...make(i) }), info: raw.info, fullW, fullH });
        r.draw(view());
        finish();
      }
      const ms = (t() - t1) / n;
      const after = r.passes;
      const d = (k: keyof typeof after) => after[k] - before[k];
      return { ms, pre: d("pre"), cache: d("cache"), denoise: d("denoise"), sharpen: d("sharpen"), cached: d("cached") };
    };
    const exposure = drag((i) => ({ exposure: (i % 10) / 10 }), 10);
    const curve = drag((i) => ({ curves: { ...a.curves, master: [{ x: 0, y: 0 }, { x: 0.5, y: 0.5 + i / 100 }, { x: 1, y: 1 }] } }), 10);
    const saturation = drag((i) => ({ saturation: i * 5 }), 10);
    const clarity = drag((i) => ({ clarity: 10 + i * 8 }), 10);
    const sharpening = drag((i) => ({ sharpen: { amount: 50 + i * 15, radius: 1, threshold: 0, halo: 50 } }), 10);
    const noise = drag((i) => ({ noise: { luma: 25 + i * 5, color: 25, detail: 50 } }), 10);
    t0 = t();
    r.prepare({ adjust: a, info: raw.info, fullW, fullH });
    const px = r.renderPixels(fullW, fullH, "srgb", 8);
    const renderFull8 = t() - t0;
    t0 = t();
    r.renderPixels(fullW, fullH, "srgb", 16);
    const renderFull16 = t() - t0;
    r.prepare({ adjust: record({ base: "standard", ...EVERY_OPERATOR }), info: raw.info, fullW, fullH, lens: BENCH_LENS });
    t0 = t();
    r.renderPixels(fullW, fullH, "srgb", 8);
    const renderAll8 = t() - t0;
    t0 = t();
    r.renderPixels(fullW, fullH, "srgb", 16);
    const renderAll16 = t() - t0;
    return { firstFrame, exposure, curve, saturation, clarity, sharpening, noise, renderFull8, renderFull16, renderAll8, renderAll16, bytes: px.length, renderer: r.gl.getParameter(r.gl.getExtension("WEBGL_debug_renderer_info")?.UNMASKED_RENDERER_WEBGL ?? r.gl.RENDERER) };
  },
};

(window as unknown as { hv: typeof api }).hv = api;
(window as unknown as { hvReady: boolean }).hvReady = true;
