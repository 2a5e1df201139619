// Normalize and Smart Adjustments: white balance and exposure moved until a measured colour
// (a picked point, or a photo's weighted mean) matches a target. Trials are measured on
// renders of trial records; each photo then gets one preset, so a run is one undo step and a
// failed one changes nothing.

import type { Info, JsonValue } from "../core/types";
import { normalizeAdjust, type Adjust } from "../develop/adjust";
import type { Rgb, ToolClick, ToolHandlers } from "../develop/renderer";
import { srgbDecode } from "../develop/renderer/colour";
import { renderForPrint } from "../export/renderForPrint";
import { currentInfo, useStore } from "../store";
import { isNormTarget, settings, type NormTargetValue } from "../store/settings";
import { cameraDefaults } from "./defaults";
import { boxPixels, faceBoxes, type FaceFinder, type PixelBox, type RgbImage } from "./faces";
import { asShotTT } from "./wb";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export type NormTarget = NormTargetValue;

/** A stored target only when it has three display values 0..1 and the address it came from. */
export const normTargetOf = (v: unknown): NormTarget | null => (isNormTarget(v) ? { rgb: [v.rgb[0], v.rgb[1], v.rgb[2]], from: v.from } : null);

/** Luminance, blue/red and green/(red+blue) of a linear colour. */
export function colourTerms(lin: readonly number[]): { L: number; br: number; g: number } {
  return { L: 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2], br: lin[2] / Math.max(lin[0], 1e-6), g: (2 * lin[1]) / Math.max(lin[0] + lin[2], 1e-6) };
}

export interface Trial {
  temp: number;
  tint: number;
  exposure: number;
}

export interface NormOpts {
  wb: boolean;
  exposure: boolean;
}

/** One correction step from a measured display colour towards the target. */
export function normStep(target: Rgb, measured: Rgb, cur: Trial, opts: NormOpts): Trial & { done: boolean } {
  const lin = (c: Rgb) => c.map((v) => srgbDecode(clamp(v, 1e-4, 1)));
  const t = colourTerms(lin(target));
  const m = colourTerms(lin(measured));
  const out = { ...cur, done: false };
  let err = 0;
  if (opts.exposure) {
    const u = Math.log2(t.L / Math.max(m.L, 1e-6));
    out.exposure = Math.round(clamp(cur.exposure + 0.9 * u, -5, 5) * 100) / 100;
    err = Math.max(err, Math.abs(u) / 0.03);
  }
  if (opts.wb) {
    const ratio = m.br / t.br;
    out.temp = Math.round(clamp(cur.temp * ratio ** 0.55, 2000, 50000));
    out.tint = Math.round(clamp(cur.tint - (m.g - t.g) / 0.0073, -150, 150));
    err = Math.max(err, Math.abs(Math.log(ratio)) / 0.01, Math.abs(m.g - t.g) / 0.006);
  }
  out.done = err <= 1;
  return out;
}

/** The record's white balance and exposure as a trial (as-shot balances at their temperature and tint). */
export function trialOf(path: string, a: Adjust, info: Info | null | undefined): Trial {
  const tt = a.wb.mode === "asShot" && info ? asShotTT(path, info) : { temp: a.wb.temp, tint: a.wb.tint };
  return { temp: tt.temp, tint: tt.tint, exposure: a.exposure };
}

export const withTrial = (a: Adjust, t: Trial, opts: NormOpts): Adjust => ({
  ...a,
  ...(opts.exposure ? { exposure: t.exposure } : {}),
  ...(opts.wb ? { wb: { ...a.wb, mode: "custom", temp: t.temp, tint: t.tint } } : {}),
});

const presetOf = (t: Trial, opts: NormOpts): Partial<Adjust> => ({
  ...(opts.exposure ? { exposure: t.exposure } : {}),
  ...(opts.wb ? { wb: { mode: "custom", temp: t.temp, tint: t.tint } } : {}),
});

export interface NormDeps {
  render: (path: string, record: Adjust, edge: number) => Promise<RgbImage>;
  record: (path: string) => Adjust;
  info: (path: string) => Info | null;
  faces: FaceFinder;
}

const defaultDeps: NormDeps = {
  render: async (path, record, edge) => (await renderForPrint([path], edge, undefined, () => record))[0],
  record: (path) => {
    const s = useStore.getState();
    const a = normalizeAdjust(structuredClone(s.sidecars[path]?.adjust ?? {}));
    const info = s.infos[path];
    return info ? cameraDefaults.withCameraDefaults(a, info) : a;
  },
  info: (path) => useStore.getState().infos[path] ?? null,
  faces: faceBoxes,
};

/** The mean display colour of the 5 x 5 box around (x, y), fractions of the image. */
export function boxMean(img: RgbImage, x: number, y: number): Rgb {
  const cx = Math.round(x * (img.w - 1));
  const cy = Math.round(y * (img.h - 1));
  const sum = [0, 0, 0];
  let n = 0;
  for (let j = Math.max(0, cy - 2); j <= Math.min(img.h - 1, cy + 2); j++) {
    for (let i = Math.max(0, cx - 2); i <= Math.min(img.w - 1, cx + 2); i++) {
      for (let c = 0; c < 3; c++) sum[c] += img.rgb[(j * img.w + i) * 3 + c];
      n++;
    }
  }
  return sum.map((v) => v / Math.max(1, n) / 255) as Rgb;
}

/** Normalizes the other photos at the same output position; the number of photos done. */
export async function normalizeOthers(paths: readonly string[], x: number, y: number, target: Rgb, opts: NormOpts, progress: (i: number, n: number) => void, deps: NormDeps = defaultDeps): Promise<number> {
  let done = 0;
  for (const [i, path] of paths.entries()) {
    progress(i + 1, paths.length);
    const a = deps.record(path);
    let t = trialOf(path, a, deps.info(path));
    for (let k = 0; k < 6; k++) {
      const img = await deps.render(path, withTrial(a, t, opts), 600);
      const step = normStep(target, boxMean(img, x, y), t, opts);
      t = step;
      if (step.done) break;
    }
    await useStore.getState().applyPreset({ name: "Normalize", adjust: presetOf(t, opts) }, [path]);
    done++;
  }
  return done;
}

// ---- Smart Adjustments ------------------------------------------------------------------------

export interface SmartOpts {
  exposure: boolean;
  wb: boolean;
  faces: boolean;
}

/** The weighted mean linear colour of an image: faces when given, else a centre weight. */
export function weightedTerms(img: RgbImage, faces: readonly PixelBox[]): { L: number; br: number; g: number } {
  const sum = [0, 0, 0];
  let wsum = 0;
  const useFaces = boxPixels(faces) > 0;
  for (let y = 0; y < img.h; y++) {
    for (let x = 0; x < img.w; x++) {
      let w: number;
      if (useFaces) w = faces.some((b) => x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) ? 1 : 0;
      else {
        const dx = 2 * ((x + 0.5) / img.w - 0.5);
        const dy = 2 * ((y + 0.5) / img.h - 0.5);
        w = Math.max(0.15, 1 - (dx * dx + dy * dy) * 0.6);
      }
      if (!w) continue;
      const o = (y * img.w + x) * 3;
      for (let c = 0; c < 3; c++) sum[c] += w * srgbDecode(img.rgb[o + c] / 255);
      wsum += w;
    }
  }
  return colourTerms(sum.map((v) => v / Math.max(wsum, 1e-9)));
}

/** Matches exposure and white balance of each photo to the reference; the number of photos done. */
export async function matchExposureWb(refPath: string, paths: readonly string[], opts: SmartOpts, progress: (i: number, n: number) => void, deps: NormDeps = defaultDeps): Promise<number> {
  const edge = opts.faces ? 480 : 240;
  const refImg = await deps.render(refPath, deps.record(refPath), edge);
  const refFaces = opts.faces ? await deps.faces(refImg).catch(() => []) : [];
  const ref = weightedTerms(refImg, refFaces);
  // Faces weigh the targets only when they were asked for and the reference has some.
  const byFaces = opts.faces && refFaces.length > 0;
  const want: NormOpts = { wb: opts.wb, exposure: opts.exposure };
  let done = 0;
  for (const [i, path] of paths.entries()) {
    progress(i + 1, paths.length);
    const a = deps.record(path);
    let t = want.wb ? trialOf(path, a, deps.info(path)) : { temp: a.wb.temp, tint: a.wb.tint, exposure: a.exposure };
    for (let k = 0; k < 3; k++) {
      const img = await deps.render(path, withTrial(a, t, want), edge);
      const m = weightedTerms(img, byFaces ? await deps.faces(img).catch(() => []) : []);
      let converged = true;
      const next = { ...t };
      if (want.exposure) {
        const d = Math.log2(ref.L / Math.max(m.L, 1e-6)) * 0.9;
        next.exposure = Math.round(clamp(t.exposure + d, -5, 5) * 100) / 100;
        if (Math.abs(d) >= 0.03) converged = false;
      }
      if (want.wb) {
        next.temp = Math.round(clamp(t.temp * (m.br / ref.br) ** 0.55, 2000, 50000));
        next.tint = Math.round(clamp(t.tint - (m.g - ref.g) / 0.0073, -150, 150));
        if (Math.abs(Math.log(m.br / ref.br)) > 0.01 || Math.abs(m.g - ref.g) > 0.006) converged = false;
      }
      t = next;
      if (converged) break;
    }
    await useStore.getState().applyPreset({ name: "match", adjust: presetOf(t, want) }, [path]);
    done++;
  }
  return done;
}

// ---- the Normalize picks on the viewer --------------------------------------------------------

export function pickNormTarget(c: Pick<ToolClick, "rgb">): boolean {
  const s = useStore.getState();
  if (!c.rgb || !s.current) return true;
  const target: NormTarget = { rgb: [c.rgb[0], c.rgb[1], c.rgb[2]], from: s.current };
  useStore.setState({ normTarget: target as unknown as JsonValue, pickTarget: "editor" });
  settings.normTarget.write(target);
  const shown = target.rgb.map((v) => Math.round(v * 255)).join(" / ");
  s.say(`기준 색을 골랐어요 (${shown}). 다른 사진에서 "맞추기"로 같은 곳을 클릭하세요.`);
  return true;
}

const signed = (v: number) => (v > 0 ? `+${v.toFixed(2)}` : v.toFixed(2));

export async function applyNormPick(c: Pick<ToolClick, "x" | "y" | "renderer">, deps: NormDeps = defaultDeps): Promise<void> {
  const s = useStore.getState();
  const target = normTargetOf(s.normTarget);
  const path = s.current;
  const a = path ? s.sidecars[path]?.adjust : null;
  if (!target || !path || !a) return;
  const opts = s.normOpts;
  let t = trialOf(path, a, currentInfo(s));
  for (let k = 0; k < 6; k++) {
    const rgb = await c.renderer.probeAsync(c.x, c.y, withTrial(a, t, opts));
    if (!rgb) break;
    const step = normStep(target.rgb, rgb, t, opts);
    t = step;
    if (step.done) break;
  }
  if (useStore.getState().current !== path) return;
  useStore.getState().update((r) => void Object.assign(r, presetOf(t, opts)), { commit: true });
  const parts = [opts.wb ? `${t.temp}K / 색조 ${t.tint}` : "", opts.exposure ? `노출 ${signed(t.exposure)}` : ""].filter(Boolean);
  useStore.getState().say(`노멀라이즈: ${parts.join(", ")}`);
  const others = s.normAll ? s.selected.filter((p) => p !== path) : [];
  if (!others.length) return;
  const n = await normalizeOthers(others, c.x, c.y, target.rgb, opts, (i, count) => useStore.getState().say(`노멀라이즈: 선택한 사진 맞추는 중 ${i}/${count}`), deps);
  useStore.getState().say(`노멀라이즈: 이 사진과 선택한 ${n}장을 같은 위치에서 맞췄어요`);
}

export function installNormalizePicks(h: ToolHandlers): () => void {
  const offs = [
    h.registerPick("normPick", (c) => pickNormTarget(c)),
    h.registerPick("normApply", (c) => {
      void applyNormPick(c).finally(() => useStore.setState({ pickTarget: "editor" }));
      return true;
    }),
  ];
  return () => offs.forEach((f) => f());
}
