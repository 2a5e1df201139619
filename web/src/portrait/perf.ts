// The performance module of a performance run: the monitor that writes frame times, stalls, GPU
// uploads, renderer step times and the portrait engine's counters to the app log every 2 s,
// and the scripted runs that drive the interface by themselves (the portrait scenario, the skin
// check and the render gate). Loaded only when the run asks for it.

import { api } from "../core/api";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import { Renderer } from "../develop/renderer/renderer";
import { exportImages } from "../export/exportImages";
import { useStore } from "../store";
import { realPath } from "../store/address";
import { newRecipe } from "../store/recipes";
import { settings } from "../store/settings";
import { detectionOf, ensureDetection } from "./detect";
import { liquifyStats } from "./liquify";
import { forgetSkinMap, skinStats } from "./skinMap";

const log = (text: string): Promise<void> => api.log(text).catch(() => undefined);
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** The element at index min(n - 1, floor(n p)) of the sorted list, rounded; 0 for none. */
export function percentile(ms: readonly number[], p: number): number {
  if (!ms.length) return 0;
  const sorted = [...ms].sort((a, b) => a - b);
  return Math.round(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]);
}

const stat = (ms: readonly number[]) => `n${ms.length} p50 ${percentile(ms, 0.5)} max ${percentile(ms, 1)}`;

export interface PerfWindow {
  frames: number[];
  stalls: number[];
  upload: number;
  skinMaps: number;
  pieces: number;
  preview: number[];
  full: number[];
  steps: Map<string, number[]>;
}

export const emptyWindow = (): PerfWindow => ({ frames: [], stalls: [], upload: 0, skinMaps: 0, pieces: 0, preview: [], full: [], steps: new Map() });

/** The monitor's line for one window, or null when the window had nothing worth a line. */
export function perfLine(tab: string, w: PerfWindow, tabChanged: boolean): string | null {
  const liquify = w.preview.length > 0 || w.full.length > 0;
  const slow = w.frames.some((f) => f > 20);
  if (!slow && !w.stalls.length && !liquify && !w.steps.size && !tabChanged) return null;
  let line = `perf ${tab} frames n${w.frames.length} p50 ${percentile(w.frames, 0.5)} p90 ${percentile(w.frames, 0.9)} max ${percentile(w.frames, 1)} over33 ${w.frames.filter((f) => f > 34).length}`;
  line += ` | stalls>50 n${w.stalls.length} max ${percentile(w.stalls, 1)}`;
  if (liquify) line += ` | liquify preview ${stat(w.preview)} full ${stat(w.full)}`;
  if (w.skinMaps) line += ` | skin maps ${w.skinMaps}`;
  if (w.pieces) line += ` | liquify pieces ${w.pieces}`;
  if (w.upload > 100_000) line += ` | upload ${(w.upload / 1e6).toFixed(1)} MB`;
  if (w.steps.size) line += ` | ${[...w.steps].map(([name, ms]) => `${name} ${stat(ms)}`).join("; ")}`;
  return line;
}

const GL_FLOAT = 0x1406;
const GL_HALF_FLOAT = 0x140b;

let monitorOn = false;
// When the renderer was last handed fills that hold something (the skin check waits for it).
let fillsAt = 0;
// The renderer has no switch between its split (heavy stage cached, light stage per frame) and
// a one-pass draw; a renderer that gains one installs it here.
export const rendererSplit: { set: ((on: boolean) => void) | null } = { set: null };

/** Starts the monitor (once per page) and logs its start line. */
export function startPerfMon(label: string): void {
  if (monitorOn) return;
  monitorOn = true;
  let w = emptyWindow();
  const gl = (globalThis as unknown as { WebGL2RenderingContext?: { prototype: Record<string, unknown> } }).WebGL2RenderingContext?.prototype;
  if (gl) {
    for (const name of ["texImage2D", "texSubImage2D"] as const) {
      const orig = gl[name] as (...a: unknown[]) => unknown;
      gl[name] = function (this: unknown, ...a: unknown[]) {
        w.upload += name === "texImage2D" ? texImageBytes(a) : texSubImageBytes(a);
        return orig.apply(this, a);
      };
    }
  }
  const proto = Renderer.prototype as unknown as Record<string, (...a: unknown[]) => unknown>;
  for (const step of ["useLiquify", "useFills", "prepare", "draw"]) {
    const orig = proto[step];
    if (typeof orig !== "function") continue;
    proto[step] = function (this: unknown, ...a: unknown[]) {
      const t0 = performance.now();
      if (step === "useFills" && Array.isArray(a[0]) && a[0].length) fillsAt = t0;
      try {
        return orig.apply(this, a);
      } finally {
        const ms = performance.now() - t0;
        if (ms > 1) {
          const list = w.steps.get(step) ?? [];
          list.push(ms);
          w.steps.set(step, list);
        }
      }
    };
  }
  let last = performance.now();
  const onFrame = (t: number) => {
    w.frames.push(t - last);
    last = t;
    requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  let due = performance.now() + 4;
  setInterval(() => {
    const now = performance.now();
    if (now - due > 50) w.stalls.push(now - due);
    due = now + 4;
  }, 4);
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  void log(`perf on ${label} ua=${ua.slice(-40)}`);
  let tab = useStore.getState().tab;
  let skin0 = skinStats.jobs;
  let pieces0 = liquifyStats.pieces;
  setInterval(() => {
    const now = useStore.getState().tab;
    w.skinMaps = skinStats.jobs - skin0;
    w.pieces = liquifyStats.pieces - pieces0;
    w.preview = liquifyStats.preview.splice(0);
    w.full = liquifyStats.full.splice(0);
    const line = perfLine(now, w, now !== tab);
    if (line) void log(line);
    tab = now;
    skin0 = skinStats.jobs;
    pieces0 = liquifyStats.pieces;
    w = emptyWindow();
  }, 2000);
}

/** texImage2D(target, level, internalformat, width, height, border, format, type, data). */
function texImageBytes(a: readonly unknown[]): number {
  return a.length >= 9 ? sized(a[3], a[4], a[7], a[8]) : 0;
}

/** texSubImage2D(target, level, x, y, width, height, format, type, data). */
function texSubImageBytes(a: readonly unknown[]): number {
  return a.length >= 9 ? sized(a[4], a[5], a[7], a[8]) : 0;
}

function sized(w: unknown, h: unknown, type: unknown, data: unknown): number {
  if (typeof w !== "number" || typeof h !== "number" || w <= 0 || h <= 0 || data === null || data === undefined) return 0;
  return w * h * 4 * (type === GL_FLOAT ? 4 : type === GL_HALF_FLOAT ? 2 : 1);
}

// ---- driving the interface

const q = <T extends Element>(sel: string, root: ParentNode = document): T[] => [...root.querySelectorAll<T>(sel)];

function sectionByTitle(title: string): HTMLElement | null {
  return q<HTMLElement>("section.sec").find((s) => s.querySelector(".sec-title")?.textContent?.trim() === title) ?? null;
}

function sliderIn(section: string, label: string): HTMLInputElement | null {
  const sec = sectionByTitle(section);
  const row = sec ? q<HTMLElement>(".sl-row", sec).find((r) => r.dataset.label === label) : null;
  return row?.querySelector<HTMLInputElement>("input[type=range]") ?? null;
}

function setRange(input: HTMLInputElement, value: number): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  setter?.call(input, String(value));
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

async function openAllSections(): Promise<void> {
  for (const sec of q<HTMLElement>("section.sec")) {
    if (sec.classList.contains("open")) continue;
    sec.querySelector<HTMLElement>(".sec-h")?.click();
    await sleep(30);
  }
}

/** Drags a slider from `from` to `to` of its range in 45 frames; the frame times. */
async function drag(input: HTMLInputElement, from: number, to: number): Promise<number[]> {
  const min = Number(input.min);
  const max = Number(input.max);
  input.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  const times: number[] = [];
  let last = await frame();
  for (let i = 0; i < 45; i++) {
    setRange(input, min + (max - min) * (from + ((to - from) * (i + 1)) / 45));
    const t = await frame();
    times.push(t - last);
    last = t;
  }
  input.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
  return times;
}

const dragLine = (name: string, t: readonly number[]) =>
  `perf drag ${name}: frames n${t.length} p50 ${percentile(t, 0.5)} p90 ${percentile(t, 0.9)} max ${percentile(t, 1)} over33 ${t.filter((x) => x > 33).length} over50 ${t.filter((x) => x > 50).length} first6 ${t.slice(0, 6).map(Math.round).join(",")}`;

async function waitFor(test: () => boolean, ms: number): Promise<boolean> {
  for (let waited = 0; waited < ms; waited += 100) {
    if (test()) return true;
    await sleep(100);
  }
  return test();
}

/** A current photo, made so when the folder has one; false when there is none in time. */
async function currentPhoto(photosMs: number, currentMs: number): Promise<boolean> {
  await waitFor(() => useStore.getState().images.length > 0, photosMs);
  const s = useStore.getState();
  if (!s.current && s.images.length) await s.setCurrent(s.images[0].path).catch(() => undefined);
  return waitFor(() => !!useStore.getState().current, currentMs);
}

const PORTRAIT_DRAGS: readonly [string, string][] = [
  ["얼굴 리퀴파이", "미소"], ["얼굴 리퀴파이", "턱 높이"], ["몸 리퀴파이", "전체 슬림"], ["피부 보정", "피부 매끄럽게"], ["피부 보정", "눈밑 다크서클·지방"],
  ["피부 보정", "볼 볼륨"], ["피부 보정", "팔자 주름"], ["피부 보정", "눈가·미간 주름"], ["피부 보정", "콧등·볼 주름"],
];

/** The heavy setting of the scenario: strong skin, the V-line, hair, backdrop, sharpening and noise. */
async function heavySetting(a: Adjust): Promise<void> {
  const retouch = await import("./retouch");
  const strong = retouch.SKIN_PRESETS.find((p) => p.id === "strong")?.values ?? {};
  const bag = a as unknown as Record<string, unknown>;
  bag.skinRetouch = { ...strong };
  const liq = (bag.liquify && typeof bag.liquify === "object" ? bag.liquify : {}) as Record<string, unknown>;
  bag.liquify = { ...liq, face: { faceWidth: -35, jawline: 45, cheekbone: 20, chinLift: -15, cheekVolume: 20 }, body: liq.body ?? {} };
  bag.hair = { shine: 60, bright: 20 };
  bag.backdrop = { clean: 60, uniform: 40, blur: 50 };
  a.sharpen = { amount: 120, radius: 1, threshold: 0, halo: 50 };
  a.noise = { luma: 40, color: 25, detail: 50 };
}

/** The scripted portrait scenario: nine portrait slider drags, a heavy setting, drags beside exposure. */
export async function perfScenario(cold: boolean): Promise<void> {
  const lastFolder = settings.lastFolder.read();
  if (!(await currentPhoto(20_000, 10_000))) {
    await log("perf scenario: no photo open");
    return;
  }
  const name = cold ? "cold" : "warm";
  const store = () => useStore.getState();
  store().reset();
  store().showTab("portrait");
  await sleep(cold ? 1200 : 8000);
  await openAllSections();
  await sleep(cold ? 300 : 1500);
  await log(`perf scenario ${name} start`);
  const settle = cold ? 300 : 1500;
  for (const [section, label] of PORTRAIT_DRAGS) {
    const input = sliderIn(section, label);
    if (!input) {
      await log(`perf scenario: slider ${section}/${label} not found`);
      continue;
    }
    const t = await drag(input, 0.5, 0.95);
    await sleep(settle);
    await log(dragLine(`${section}/${label}`, t));
    input.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await sleep(settle);
  }
  store().update((a) => void heavySetting(a));
  store().commit();
  await sleep(cold ? 3000 : 8000);
  const wait = cold ? 600 : 2000;
  for (const [split, suffix] of [[false, " (한 번에)"], [true, ""]] as const) {
    rendererSplit.set?.(split);
    for (const [tab, section, label, as] of [
      ["exposure", null, "Exposure", "노출"],
      ["exposure", null, "Contrast", "대비"],
      ["portrait", "피부 보정", "피부 매끄럽게", "피부 매끄럽게"],
    ] as const) {
      store().showTab(tab);
      await sleep(wait);
      const input = section ? sliderIn(section, label) : (q<HTMLElement>(".sl-row").find((r) => r.dataset.label === label)?.querySelector<HTMLInputElement>("input[type=range]") ?? null);
      if (!input) {
        await log(`perf scenario: slider ${section ?? tab}/${label} not found`);
        continue;
      }
      const t = await drag(input, 0.5, 0.7);
      await sleep(wait);
      await log(dragLine(`전부 켬/${as}${suffix}`, t));
    }
  }
  rendererSplit.set?.(true);
  store().reset();
  if (lastFolder) settings.lastFolder.write(lastFolder);
  await log("perf scenario done");
}

// ---- exports of the scripted checks

async function exportAs(address: string, folder: string, suffix: string, format: "tiff" | "png", quality: number, longEdge: number): Promise<string | null> {
  const recipe = newRecipe("perf", { folder, format, quality, colorspace: "srgb", longEdge, naming: "", subfolder: "", suffix, dpi: 72 });
  const [out] = await exportImages([address], { recipes: [recipe], quiet: true }).catch(() => [] as string[]);
  return out ?? null;
}

function setRecord(edit: (a: Adjust) => void): void {
  const s = useStore.getState();
  s.update((a) => {
    const fresh = defaultAdjust();
    for (const k of ["skinRetouch", "faceFix", "hair", "backdrop", "liquify"] as const) delete (a as unknown as Record<string, unknown>)[k];
    Object.assign(a, { sharpen: fresh.sharpen, noise: fresh.noise });
    edit(a);
  });
  s.commit();
}

/** The skin check: frames with moles at 100, two drags, then six exports under different skin settings. */
export async function skinCheck(folder: string): Promise<void> {
  if (!(await currentPhoto(20_000, 0))) {
    await log("skin check: no photo open");
    return;
  }
  const s = () => useStore.getState();
  const address = s().current!;
  s().reset();
  s().showTab("portrait");
  await sleep(1200);
  await openAllSections();
  const moles = sliderIn("피부 보정", "점 제거");
  const t0 = performance.now();
  const frames: number[] = [];
  const stalls: number[] = [];
  let due = performance.now() + 4;
  const timer = setInterval(() => {
    const now = performance.now();
    if (now - due > 50) stalls.push(now - due);
    due = now + 4;
  }, 4);
  const before = fillsAt;
  if (moles) setRange(moles, Number(moles.max));
  let last = await frame();
  while (performance.now() - t0 < 8000) {
    const t = await frame();
    frames.push(t - last);
    last = t;
  }
  clearInterval(timer);
  const fills = fillsAt > before && fillsAt >= t0 ? `${Math.round(fillsAt - t0)}` : "never";
  await log(
    `skin check moles on: first frame ${Math.round(frames[0] ?? 0)} max frame ${percentile(frames, 1)} frames>50 ${frames.filter((f) => f > 50).length} stalls>50 n${stalls.length} max ${percentile(stalls, 1)} fills in renderer after ${fills} ms`,
  );
  for (const label of ["점 제거", "잡티 제거"]) {
    const input = sliderIn("피부 보정", label);
    if (input) await log(dragLine(`피부 보정/${label}`, await drag(input, 0.5, 0.95)));
  }
  const runs: [string, () => void | Promise<void>][] = [
    ["m0", () => setRecord(() => undefined)],
    ["m100", () => setRecord((a) => ((a as unknown as Record<string, unknown>).skinRetouch = { moles: 100 }))],
    ["m100b", () => {
      forgetSkinMap(address);
      setRecord((a) => ((a as unknown as Record<string, unknown>).skinRetouch = { moles: 100 }));
    }],
    ["order_seq", async () => {
      setRecord((a) => ((a as unknown as Record<string, unknown>).skinRetouch = { blemish: 30 }));
      for (let g = 10; g <= 100; g += 10) {
        s().update((a) => ((a as unknown as Record<string, unknown>).skinRetouch = { blemish: 30, glow: g }));
        await frame();
      }
      s().commit();
    }],
    ["order_direct", () => setRecord((a) => ((a as unknown as Record<string, unknown>).skinRetouch = { blemish: 30, glow: 100 }))],
    ["order_direct2", () => setRecord((a) => ((a as unknown as Record<string, unknown>).skinRetouch = { blemish: 30, glow: 100 }))],
  ];
  for (const [run, prepare] of runs) {
    await prepare();
    const out = await exportAs(address, folder, `_${run}`, "tiff", 95, 0);
    await log(`skin check exported ${run}: ${out ?? "FAILED"}`);
  }
  const files = await api.listFolder(folder).then((l) => l.images.length, () => 0);
  await log(`skin check files ${files} in ${folder}`);
  await log("perf scenario done");
}

const GATE_SETTINGS: readonly [string, (a: Record<string, unknown>, retouch: typeof import("./retouch")) => void][] = [
  ["orig", () => undefined],
  ["skin_normal", (a, r) => (a.skinRetouch = { ...(r.SKIN_PRESETS.find((p) => p.id === "medium")?.values ?? {}) })],
  ["skin_strong", (a, r) => (a.skinRetouch = { ...(r.SKIN_PRESETS.find((p) => p.id === "strong")?.values ?? {}) })],
  ["skin_strong_again", (a, r) => (a.skinRetouch = { ...(r.SKIN_PRESETS.find((p) => p.id === "strong")?.values ?? {}) })],
  ["blemish100", (a) => (a.skinRetouch = { blemish: 100 })],
  ["moles100", (a) => (a.skinRetouch = { moles: 100 })],
  ["smooth100", (a) => (a.skinRetouch = { smooth: 100 })],
  ["glow100", (a) => (a.skinRetouch = { glow: 100 })],
  ["even100", (a) => (a.skinRetouch = { even: 100 })],
  ["teeth100", (a) => (a.skinRetouch = { teeth: 100, teethAlign: 100 })],
  ["flyout100", (a) => (a.faceFix = { flyOut: 100 })],
  ["flyin100", (a) => (a.faceFix = { flyIn: 100 })],
  ["liq_vline", (a) => (a.liquify = { face: { faceWidth: -35, jawline: 45, cheekbone: 20, chinLift: -15, cheekVolume: 20 }, body: {} })],
  ["liq_eyesnose", (a) => (a.liquify = { face: { eyeSize: 35, eyeInner: 15, noseWidth: -35, nostril: -20, noseBridge: -25 }, body: {} })],
  ["liq_bodyslim", (a) => (a.liquify = { face: {}, body: { slim: 50 } })],
  ["liq_nose", (a) => (a.liquify = { face: { noseHeight: 50, noseWidth: -30 }, body: {} })],
];

const round4 = (v: unknown): unknown => (typeof v === "number" ? Math.round(v * 1e4) / 1e4 : Array.isArray(v) ? v.map(round4) : v);

/** The render gate: every photo's face meshes, then 16 settings each rendered to PNG. */
export async function gateRender(folder: string): Promise<void> {
  const lastFolder = settings.lastFolder.read();
  await waitFor(() => useStore.getState().images.length > 0, 30_000);
  const photos = useStore.getState().images.map((e) => e.path);
  await log(`gate start ${photos.length} photos ${GATE_SETTINGS.length} settings -> ${folder}`);
  const retouch = await import("./retouch");
  for (const path of photos) {
    const name = (realPath(path).split("/").pop() ?? path).replace(/\.[^.]+$/, "");
    await useStore.getState().setCurrent(path).catch(() => undefined);
    try {
      const d = detectionOf(path) ?? (await ensureDetection(path, useStore.getState().sidecars[path]?.adjust ?? defaultAdjust()));
      await log(`gate mesh ${name} ${JSON.stringify(d.faces.map((f) => round4(f.mesh ?? [])))}`);
    } catch (e) {
      await log(`gate mesh ${name} [] error ${message(e)}`);
    }
    for (const [setting, apply] of GATE_SETTINGS) {
      const t0 = performance.now();
      try {
        const s = useStore.getState();
        s.update((a) => {
          const base = defaultAdjust() as unknown as Record<string, unknown>;
          apply(base, retouch);
          for (const k of Object.keys(a)) delete (a as unknown as Record<string, unknown>)[k];
          Object.assign(a, base);
        });
        s.commit();
        const out = await exportAs(path, folder, `__${setting}`, "png", 100, 1600);
        const size = out ? await api.info(out).then((i) => `${i.width}x${i.height}`, () => "0x0") : "0x0";
        await log(`gate render ${name} ${setting} ${size} ${Math.round(performance.now() - t0)} ms${out ? "" : " WRITE FAILED"}`);
      } catch (e) {
        await log(`gate render ${name} ${setting} FAILED ${message(e)}`);
      }
    }
  }
  if (lastFolder) settings.lastFolder.write(lastFolder);
  await log("gate done");
  await log("perf scenario done");
}
