// The Auto command and its stored configuration, automatic exposure and levels, and the
// eyedroppers of the Curve and Levels sections with the probe records they measure through.

import { defaultAdjust, defaultLayerAdjust, LEVELS_ID, type Adjust, type Curves, type Levels, type Point } from "../develop/adjust";
import { evalCurve } from "../develop/curve";
import type { Histogram, Rgb, ToolClick, ToolHandlers } from "../develop/renderer";
import { srgbDecode } from "../develop/renderer/colour";
import { renderForPrint, type PrintRender } from "../export/renderForPrint";
import { viewerShowing } from "../panels/mainViewer";
import { lsJson, lsSet, isJsonObject, useStore } from "../store";
import { boxPixels, faceBoxes, type FaceFinder, type PixelBox } from "./faces";
import { applyAutoWb } from "./tools";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// ---- configuration ---------------------------------------------------------------------

export type AutoPart = "wb" | "exposure" | "hdr" | "levels" | "rotation";

export const AUTO_PARTS: readonly { key: AutoPart; label: string }[] = [
  { key: "wb", label: "화이트 밸런스" },
  { key: "exposure", label: "노출" },
  { key: "hdr", label: "하이 다이나믹 레인지" },
  { key: "levels", label: "레벨" },
  { key: "rotation", label: "회전" },
];

export type AutoConfig = Record<AutoPart, boolean>;

export const AUTO_DEFAULTS: Readonly<AutoConfig> = Object.freeze({ wb: false, exposure: true, hdr: true, levels: false, rotation: false });
export const AUTO_CFG_KEY = "halvane.autoCfg";

/** The stored switches over the defaults; a switch that is not true or false keeps its default. */
export function autoConfig(): AutoConfig {
  const stored = lsJson(AUTO_CFG_KEY, isJsonObject, {});
  const out = { ...AUTO_DEFAULTS };
  for (const { key } of AUTO_PARTS) if (typeof stored[key] === "boolean") out[key] = stored[key];
  return out;
}

/** Flips one switch (all off switches exposure back on), stores and reports it. */
export function toggleAutoPart(key: AutoPart): AutoConfig {
  const cfg = autoConfig();
  cfg[key] = !cfg[key];
  if (AUTO_PARTS.every((p) => !cfg[p.key])) cfg.exposure = true;
  lsSet(AUTO_CFG_KEY, JSON.stringify(cfg));
  const label = AUTO_PARTS.find((p) => p.key === key)?.label ?? key;
  useStore.getState().say(`자동 조정 구성: ${label} ${cfg[key] ? "켬" : "끔"}`);
  return cfg;
}

// ---- probe records -----------------------------------------------------------------------

/** The record without its colour work, so a probe measures tone only. */
export function colourNeutral(a: Adjust): Adjust {
  const d = defaultAdjust();
  return {
    ...structuredClone(a),
    saturation: 0,
    vibrance: 0,
    balance: d.balance,
    hsl: d.hsl,
    skin: d.skin,
    colorRanges: [],
    bw: false,
    split: { ...a.split, shadowSat: 0, highSat: 0 },
    lut: null,
    vignette: { ...a.vignette, amount: 0 },
    grain: 0,
    layers: [],
  };
}

export const curveProbe = (a: Adjust): Adjust => ({ ...colourNeutral(a), curves: defaultAdjust().curves });

export const levelsProbe = (a: Adjust): Adjust => {
  const id = (): Levels => ({ ...LEVELS_ID });
  return { ...curveProbe(a), levels: id(), levelsRGB: { r: id(), g: id(), b: id() }, base: "linear", contrast: 0, brightness: 0 };
};

/** The colour-neutral record whose only layer is `layerId`, fully on, without its own curves and colour work. */
export function layerCurveProbe(a: Adjust, layerId: string): Adjust {
  const layer = a.layers.find((l) => l.id === layerId);
  const d = defaultLayerAdjust();
  const only = layer ? [{ ...structuredClone(layer), enabled: true, opacity: 1, adj: { ...structuredClone(layer.adj), curves: d.curves, balance: d.balance, colorEdit: d.colorEdit, hsl: d.hsl } }] : [];
  return { ...colourNeutral(a), layers: only };
}

// ---- automatic levels ------------------------------------------------------------------

/** The clip point of a 256-bin histogram from the dark ("low") or the bright ("high") end. */
export function clipPoint(hist: readonly number[], fraction: number, side: "low" | "high"): number {
  const n = hist.reduce((s, v) => s + v, 0);
  const a = n * fraction;
  let sum = 0;
  if (side === "low") {
    for (let i = 0; i < 256; i++) if ((sum += hist[i] ?? 0) > a) return i / 255;
    return 0;
  }
  for (let i = 255; i >= 0; i--) if ((sum += hist[i] ?? 0) > a) return i / 255;
  return 1;
}

/** The record's levels set from the histograms: per channel, or one black and white point for all. */
export function autoLevels(a: Adjust, hist: Histogram, perChannel: boolean, fraction = 0.001): Adjust {
  const out = structuredClone(a);
  const points = (["r", "g", "b"] as const).map((c) => ({ c, low: clipPoint(hist[c], fraction, "low"), high: clipPoint(hist[c], fraction, "high") }));
  if (perChannel) {
    out.levels = { ...out.levels, inB: 0, inW: 1 };
    for (const { c, low, high } of points) {
      if (high - low < 0.1) continue;
      out.levelsRGB[c] = { ...out.levelsRGB[c], inB: Math.min(0.5, low), inW: Math.max(0.5, high) };
    }
    return out;
  }
  out.levelsRGB = { r: { ...LEVELS_ID }, g: { ...LEVELS_ID }, b: { ...LEVELS_ID } };
  const low = Math.min(...points.map((p) => p.low));
  const high = Math.max(...points.map((p) => p.high));
  if (high - low >= 0.1) out.levels = { ...out.levels, inB: Math.min(0.5, low), inW: Math.max(0.5, high) };
  return out;
}

/** Automatic levels of the current photo from the main viewer's levels-probe histogram, committed. */
export async function runAutoLevels(perChannel: boolean): Promise<void> {
  const s = useStore.getState();
  const path = s.current;
  const a = s.current ? s.sidecars[s.current]?.adjust : null;
  if (!path || !a) return;
  const viewer = await viewerShowing(path, 5000);
  const hist = await viewer?.renderer?.histogramWithAsync(levelsProbe(a));
  if (!hist || useStore.getState().current !== path) return;
  const next = autoLevels(a, hist, perChannel);
  useStore.getState().update((r) => void Object.assign(r, { levels: next.levels, levelsRGB: next.levelsRGB }), { commit: true });
}

// ---- automatic exposure ----------------------------------------------------------------

export interface AutoExposure {
  exposure: number;
  highlights: number;
  shadows: number;
  /** True when the faces set the exposure. */
  face: boolean;
}

const luma8 = (px: Uint8Array, i: number) => Math.round(0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2]);

/** The exposure of a render measured against mid grey, pulled towards well-lit faces. */
export function exposureOf(img: PrintRender | { w: number; h: number; rgb: Uint8Array }, record: Pick<Adjust, "exposure" | "highlights" | "shadows">, faces: readonly PixelBox[]): AutoExposure {
  const hist = new Array<number>(256).fill(0);
  const pixels = img.w * img.h;
  for (let i = 0; i < pixels * 3; i += 3) hist[luma8(img.rgb, i)]++;
  const m = hist.reduce((s, c, bin) => s + bin * c, 0) / 255 / Math.max(1, pixels);
  let e = clamp(0.8 * Math.log2(srgbDecode(0.46) / Math.max(srgbDecode(m), 1e-4)), -3, 3);
  let face = false;
  if (boxPixels(faces) > 50) {
    let sum = 0;
    let n = 0;
    for (const b of faces) {
      for (let y = b.y0; y < b.y1; y++) {
        for (let x = b.x0; x < b.x1; x++) {
          sum += luma8(img.rgb, (y * img.w + x) * 3) / 255;
          n++;
        }
      }
    }
    const f = sum / n;
    e = clamp(clamp(0.9 * Math.log2(srgbDecode(0.62) / Math.max(srgbDecode(f), 1e-4)), -3, 3), e - 0.75, e + 0.75);
    face = true;
  }
  const bright = (hist[254] + hist[255]) / Math.max(1, pixels);
  const dark = (hist[0] + hist[1]) / Math.max(1, pixels);
  return {
    exposure: Math.round((record.exposure + e) * 100) / 100,
    highlights: bright > 0.003 ? -40 : record.highlights,
    shadows: dark > 0.01 ? 25 : record.shadows,
    face,
  };
}

export interface AutoDeps {
  render: (path: string, longEdge: number, mapper?: (a: Adjust) => Adjust) => Promise<PrintRender>;
  faces: FaceFinder;
}

const defaultDeps: AutoDeps = {
  render: async (path, longEdge, mapper) => {
    // The photographer waits on this render: a read that holds the page gets the GPU's time at
    // once, where a fenced one waits behind the page's other GPU work (minutes on a loaded
    // software GPU).
    const [one] = await renderForPrint([path], longEdge, undefined, mapper ? (a) => mapper(a) : undefined, true);
    return one;
  },
  faces: faceBoxes,
};

/** Automatic exposure of a photo from a 480-pixel render of its stored record. */
export async function autoExposure(path: string, deps: AutoDeps = defaultDeps): Promise<AutoExposure> {
  let record: Adjust | null = null;
  const img = await deps.render(path, 480, (a) => (record = a));
  const faces = await deps.faces(img).catch(() => []);
  return exposureOf(img, record ?? defaultAdjust(), faces);
}

// ---- the Auto command ------------------------------------------------------------------

/** Runs the switched-on parts over the selection (or the current photo) and reports. */
export async function runAuto(deps: AutoDeps = defaultDeps): Promise<void> {
  const start = useStore.getState();
  const targets = start.selected.length > 1 ? [...start.selected] : start.current ? [start.current] : [];
  if (!targets.length) return;
  const cfg = autoConfig();
  const onScreen = cfg.wb || cfg.levels;
  const before = start.current;
  let faces = 0;
  let failure: unknown = null;
  try {
    for (const [i, path] of targets.entries()) {
      if (targets.length > 1) useStore.getState().say(`자동 보정 중 ${i + 1}/${targets.length}`);
      if (onScreen && useStore.getState().current !== path) await useStore.getState().setCurrent(path, "keep");
      if (cfg.wb && (await viewerShowing(path, 5000))) applyAutoWb();
      if (cfg.exposure || cfg.hdr) {
        const r = await autoExposure(path, deps);
        const adjust: Partial<Adjust> = {};
        if (cfg.exposure) adjust.exposure = r.exposure;
        if (cfg.hdr) Object.assign(adjust, { highlights: r.highlights, shadows: r.shadows });
        await useStore.getState().applyPreset({ name: "Auto", adjust }, [path]);
        if (r.face && cfg.exposure) faces++;
      }
      if (cfg.levels) await runAutoLevels(false);
      // The automatic horizon needs the vision tool, which this build has not: rotation is skipped.
    }
  } catch (e) {
    failure = e;
  } finally {
    if (onScreen && before && useStore.getState().current !== before) await useStore.getState().setCurrent(before, "keep");
  }
  const s = useStore.getState();
  if (failure) s.say(errorText(failure));
  else if (targets.length > 1) s.say(`${targets.length}장 자동 보정 (얼굴 기준 ${faces}장)`);
  else s.say(faces ? "얼굴 기준 자동 노출" : "자동 보정");
}

// ---- eyedroppers ---------------------------------------------------------------------------

/** The curve with a point at x (0.01..0.99) on the curve itself, unless a point is within 0.02 of x. */
export function addCurvePoint(points: readonly Point[], x: number): Point[] {
  const at = clamp(x, 0.01, 0.99);
  if (points.some((p) => Math.abs(p.x - at) <= 0.02)) return [...points];
  const y = clamp(evalCurve(points)(at), 0, 1);
  return [...points, { x: at, y }].sort((a, b) => a.x - b.x);
}

/** The red, green or blue value of a colour; the Rec. 709 luminance for any other channel. */
export function channelValue(rgb: Rgb, channel: string): number {
  if (channel === "r") return rgb[0];
  if (channel === "g") return rgb[1];
  if (channel === "b") return rgb[2];
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

const curveChannel = (channel: string): keyof Curves => (["master", "luma", "r", "g", "b"].includes(channel) ? (channel as keyof Curves) : "master");

/** The record with a point added to the curve of `channel` where the picked colour lies. */
export function pickCurve(a: Adjust, channel: string, rgb: Rgb): Adjust {
  const ch = curveChannel(channel);
  return { ...a, curves: { ...a.curves, [ch]: addCurvePoint(a.curves[ch], channelValue(rgb, channel)) } };
}

/** The record with the white ("levelW") or black input point of the master levels or one channel's set from the pick. */
export function pickLevel(a: Adjust, channel: string, rgb: Rgb, which: "levelW" | "levelB"): Adjust {
  const colour = channel === "r" || channel === "g" || channel === "b";
  const l = colour ? a.levelsRGB[channel] : a.levels;
  const v = channelValue(rgb, channel);
  const next: Levels = which === "levelW" ? { ...l, inW: Math.min(1, Math.max(l.inB + 0.02, v)) } : { ...l, inB: Math.max(0, Math.min(l.inW - 0.02, v)) };
  return colour ? { ...a, levelsRGB: { ...a.levelsRGB, [channel]: next } } : { ...a, levels: next };
}

function finishPick(edit: (a: Adjust) => Adjust): void {
  useStore.getState().update((r) => void Object.assign(r, edit(r)), { commit: true });
  useStore.setState({ pickTarget: "editor" });
}

async function probed(c: ToolClick, probe: (a: Adjust) => Adjust): Promise<{ a: Adjust; rgb: Rgb; path: string } | null> {
  const s = useStore.getState();
  const path = s.current;
  const a = path ? s.sidecars[path]?.adjust : null;
  if (!path || !a) return null;
  const rgb = await c.renderer.probeAsync(c.x, c.y, probe(a));
  return rgb && useStore.getState().current === path ? { a, rgb, path } : null;
}

/** The eyedroppers on a viewer's tools; returns the remover. */
export function installTonePicks(h: ToolHandlers): () => void {
  const done = () => useStore.getState().setTool("hand");
  const curve = (c: ToolClick) => {
    void probed(c, curveProbe).then((p) => {
      if (p) finishPick((a) => pickCurve(a, useStore.getState().pickChannel, p.rgb));
      done();
    });
    return false;
  };
  const level = (which: "levelW" | "levelB") => (c: ToolClick) => {
    void probed(c, levelsProbe).then((p) => {
      if (p) finishPick((a) => pickLevel(a, useStore.getState().pickChannel, p.rgb, which));
      done();
    });
    return false;
  };
  const layerCurve = (c: ToolClick) => {
    const id = useStore.getState().activeLayer;
    if (!id) return true;
    void probed(c, (a) => layerCurveProbe(a, id)).then((p) => {
      if (p) {
        const ch = curveChannel(useStore.getState().pickChannel);
        const v = channelValue(p.rgb, useStore.getState().pickChannel);
        finishPick((a) => ({
          ...a,
          layers: a.layers.map((l) => (l.id === id ? { ...l, adj: { ...l.adj, curves: { ...l.adj.curves, [ch]: addCurvePoint(l.adj.curves[ch], v) } } } : l)),
        }));
      }
      done();
    });
    return false;
  };
  const offs = [h.registerPick("curve", curve), h.registerPick("levelW", level("levelW")), h.registerPick("levelB", level("levelB")), h.registerPick("layerCurve", layerCurve)];
  return () => offs.forEach((f) => f());
}
