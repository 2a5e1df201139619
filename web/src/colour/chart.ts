// Colour-checker profiles: the user clicks the four corner patches of a 24-patch chart in a
// raw photo; the patches are measured in a neutral render, a 3x3 correction is fitted against
// the chart's reference values (rows summing to 1, so neutrals stay neutral) and stored as a
// DNG-style look table, the camera's "hvchart:" profile.

import { defaultAdjust, type Adjust } from "../develop/adjust";
import { apply3, mul3, PROPHOTO_TO_XYZ, srgbDecode, srgbEncode, type M3, type Vec3 } from "../develop/renderer/colour";
import { isRaw } from "../develop/renderer/colour";
import { renderForPrint, type PrintRender } from "../export/renderForPrint";
import { currentInfo, useStore } from "../store";
import { ciede2000, labToXyz, rgbToHsv, WHITE_D50_CHART, xyzToLab } from "./lab";
import { lookOnlyProfile, PROFILES_EVENT, profiles as realProfiles, type ProfileRecord, type ProfileStore } from "./profiles";
import { saveProfileEntry, type EntrySaver } from "./profileDocs";

export const CHART_PATCH_NAMES = [
  "다크 스킨", "라이트 스킨", "블루 스카이", "폴리지", "블루 플라워", "블루이시 그린",
  "오렌지", "퍼플리시 블루", "모더레이트 레드", "퍼플", "옐로 그린", "오렌지 옐로",
  "블루", "그린", "레드", "옐로", "마젠타", "시안",
  "화이트", "뉴트럴 8", "뉴트럴 6.5", "뉴트럴 5", "뉴트럴 3.5", "블랙",
] as const;

/** Reference L*a*b* (D50) of the 24 patches, row by row from the brown patch. */
export const CHART_LAB: readonly Vec3[] = [
  [37.54, 14.37, 14.92], [64.66, 19.27, 17.5], [49.32, -3.82, -22.54], [43.46, -12.74, 22.72], [54.94, 9.61, -24.79], [70.48, -32.26, -0.37],
  [62.73, 35.83, 56.5], [39.43, 10.75, -45.17], [50.57, 48.64, 16.67], [30.1, 22.54, -20.87], [71.77, -24.13, 58.19], [71.51, 18.24, 67.37],
  [28.37, 15.42, -49.8], [54.38, -39.72, 32.27], [42.43, 51.05, 28.62], [81.8, 2.67, 80.41], [50.63, 51.28, -14.12], [49.57, -29.71, -28.32],
  [95.19, -1.03, 2.93], [81.29, -0.57, 0.44], [66.89, -0.75, -0.06], [50.76, -0.13, 0.14], [35.63, -0.46, -0.48], [20.64, 0.07, -0.46],
];

export const CHART_PROMPTS = [
  "컬러체커의 네 모서리 패치 가운데를 차례로 찍으세요 (1/4) — 어느 모서리부터, 어느 방향이든 괜찮아요",
  "다음 모서리 패치 (2/4)",
  "다음 모서리 패치 (3/4)",
  "마지막 모서리 패치 (4/4)",
] as const;

export const CHART_NOT_FOUND = "컬러체커를 찾지 못했어요. 네 모서리 패치(갈색·청록·검정·흰색)의 가운데를 정확히 찍어 주세요.";
export const CHART_FOUR = "네 모서리를 모두 찍어 주세요";
export const CHART_PREFIX = "hvchart:";
export const CHART_DOC = "chartProfiles";

const BALANCE = [19, 20, 21, 22];
const FIT = [...Array(18).keys(), 19, 20, 21, 22];

export const XYZ_TO_PROPHOTO: M3 = [1.3459433, -0.2556075, -0.0511118, -0.5445989, 1.5081673, 0.0205351, 0, 0, 1.2118128];
export const SRGB_TO_PROPHOTO: M3 = [0.529278, 0.330152, 0.14057, 0.098366, 0.873463, 0.028172, 0.016875, 0.117659, 0.865466];
const XYZD50_TO_SRGB: M3 = [3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415, 0.033454, 0.0719453, -0.2289914, 1.4052427];
const IDENTITY: M3 = [1, 0, 0, 0, 1, 0, 0, 0, 1];

const yOf = (c: readonly number[]) => PROPHOTO_TO_XYZ[3] * c[0] + PROPHOTO_TO_XYZ[4] * c[1] + PROPHOTO_TO_XYZ[5] * c[2];
export const labOfProPhoto = (c: readonly number[]): Vec3 => xyzToLab(apply3(PROPHOTO_TO_XYZ, c), WHITE_D50_CHART, "cie");
export const proPhotoOfLab = (lab: readonly number[]): Vec3 => apply3(XYZ_TO_PROPHOTO, labToXyz(lab, WHITE_D50_CHART));

/** Reference values in linear ProPhoto RGB. */
export const CHART_PROPHOTO: readonly Vec3[] = CHART_LAB.map(proPhotoOfLab);

/** The display swatch of each patch ("#rrggbb"). */
export const CHART_SWATCHES: readonly string[] = CHART_LAB.map((lab) => {
  const rgb = apply3(XYZD50_TO_SRGB, labToXyz(lab, WHITE_D50_CHART));
  return "#" + rgb.map((v) => Math.round(srgbEncode(Math.min(1, Math.max(0, v))) * 255).toString(16).padStart(2, "0")).join("");
});

export type Pt = { x: number; y: number };

/** The 24 patch centres of a chart whose corner patches are P1..P4 in click order. */
export function patchCentres(p: readonly Pt[]): Pt[] {
  const out: Pt[] = [];
  for (let r = 0; r < 4; r++) {
    for (let c = 0; c < 6; c++) {
      const s = c / 5;
      const t = r / 3;
      const a = { x: p[0].x + (p[1].x - p[0].x) * s, y: p[0].y + (p[1].y - p[0].y) * s };
      const b = { x: p[3].x + (p[2].x - p[3].x) * s, y: p[3].y + (p[2].y - p[3].y) * s };
      out.push({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t });
    }
  }
  return out;
}

/** The eight orders the corners may have been clicked in: four starts, either direction. */
export function chartOrders(p: readonly Pt[]): Pt[][] {
  const at = (i: number) => p[((i % 4) + 4) % 4];
  const out: Pt[][] = [];
  for (let k = 0; k < 4; k++) {
    out.push([at(k), at(k + 1), at(k + 2), at(k + 3)]);
    out.push([at(k), at(k - 1), at(k - 2), at(k - 3)]);
  }
  return out;
}

/** The linear ProPhoto colours of the patches of an 8-bit render (points are fractions of it). */
export function measurePatches(img: Pick<PrintRender, "w" | "h" | "rgb">, centres: readonly Pt[]): Vec3[] {
  const px = centres.map((c) => ({ x: c.x * img.w, y: c.y * img.h }));
  let dmin = Infinity;
  for (let i = 0; i < px.length; i++) for (let j = i + 1; j < px.length; j++) dmin = Math.min(dmin, Math.hypot(px[i].x - px[j].x, px[i].y - px[j].y));
  const n = Math.max(1, Math.floor(0.22 * dmin));
  return px.map((c) => {
    const cx = Math.floor(c.x);
    const cy = Math.floor(c.y);
    const ch: number[][] = [[], [], []];
    for (let y = Math.max(0, cy - n); y <= Math.min(img.h - 1, cy + n); y++) {
      for (let x = Math.max(0, cx - n); x <= Math.min(img.w - 1, cx + n); x++) {
        const o = (y * img.w + x) * 3;
        for (let k = 0; k < 3; k++) ch[k].push(img.rgb[o + k]);
      }
    }
    const lin = ch.map((v) => {
      if (!v.length) return 0;
      v.sort((a, b) => a - b);
      return srgbDecode(v[v.length >> 1] / 255);
    });
    return apply3(SRGB_TO_PROPHOTO, lin);
  });
}

/** How little a measurement looks like the chart in this order (lower is better). */
export function orientationScore(m: readonly Vec3[]): number {
  let score = 0;
  for (let i = 18; i < 24; i++) {
    const mx = Math.max(...m[i]);
    score += mx > 0 ? (mx - Math.min(...m[i])) / mx : 1;
  }
  for (let i = 19; i < 24; i++) if (yOf(m[i]) >= yOf(m[i - 1])) score += 2;
  const white = yOf(m[18]);
  for (let i = 0; i < 18; i++) if (yOf(m[i]) > white) score += 1;
  return score;
}

/** The measurement scaled per channel so the grey patches match the reference. */
export function balanced(m: readonly Vec3[]): Vec3[] {
  const scale = [0, 1, 2].map((k) => BALANCE.reduce((s, i) => s + CHART_PROPHOTO[i][k], 0) / Math.max(1e-9, BALANCE.reduce((s, i) => s + m[i][k], 0)));
  return m.map((c) => [c[0] * scale[0], c[1] * scale[1], c[2] * scale[2]]);
}

/** The weighted least-squares correction of a balanced measurement; every row sums to 1. */
export function fitCorrection(x: readonly Vec3[]): M3 {
  const out: number[] = [];
  for (let k = 0; k < 3; k++) {
    let s11 = 0, s12 = 0, s22 = 0, t1 = 0, t2 = 0;
    for (const i of FIT) {
      const w = 1 / (yOf(CHART_PROPHOTO[i]) + 0.05);
      const u = x[i][0] - x[i][2];
      const v = x[i][1] - x[i][2];
      const y = CHART_PROPHOTO[i][k] - x[i][2];
      s11 += w * u * u;
      s12 += w * u * v;
      s22 += w * v * v;
      t1 += w * u * y;
      t2 += w * v * y;
    }
    const det = s11 * s22 - s12 * s12;
    if (Math.abs(det) <= 1e-12) {
      out.push(...IDENTITY.slice(k * 3, k * 3 + 3));
      continue;
    }
    const d = (t1 * s22 - t2 * s12) / det;
    const f = (s11 * t2 - s12 * t1) / det;
    out.push(d, f, 1 - d - f);
  }
  return out;
}

/** CIEDE2000 of each balanced patch against its reference. */
export const patchDeltas = (x: readonly Vec3[]): number[] => x.map((c, i) => ciede2000(labOfProPhoto(c), CHART_LAB[i]));

const mean = (v: readonly number[]) => v.reduce((s, x) => s + x, 0) / Math.max(1, v.length);
const fitMean = (d: readonly number[]) => mean(FIT.map((i) => d[i]));

function hsvToRgb(h: number, s: number, v: number): Vec3 {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return [f(5), f(3), f(1)];
}

/** The matrix as a 90 x 16 x 1 look table (hue outer, saturation inner). */
export function lookTableOf(m: M3): number[] {
  const out: number[] = [];
  for (let a = 0; a < 90; a++) {
    for (let s = 0; s < 16; s++) {
      const hue = 4 * a;
      const sat = Math.max(s / 15, 0.02);
      const c = apply3(m, hsvToRgb(hue, sat, 1)).map((v) => Math.max(0, v));
      const [h2, s2, v2] = rgbToHsv(c);
      let dh = h2 - hue;
      dh = ((((dh + 180) % 360) + 360) % 360) - 180;
      out.push(dh, Math.min(4, s2 / sat), Math.min(4, Math.max(0.2, v2)));
    }
  }
  return out;
}

export interface ChartInfo {
  dE0: number;
  dE: number;
  max: number;
  at: string;
  source: string;
  matrix: number[][];
  patches: { name: string; dE0: number; dE: number }[];
}

export type ChartRecord = ProfileRecord & { chart: ChartInfo };

function recordOf(camera: string, m: M3, rev: number, chart: ChartInfo): ChartRecord {
  return {
    ...lookOnlyProfile("halvane 컬러체커 보정", camera, [90, 16, 1], lookTableOf(m), []),
    rev,
    chart,
  };
}

const rows = (m: M3) => [m.slice(0, 3), m.slice(3, 6), m.slice(6, 9)];

export interface ChartDeps {
  /** The photo rendered neutrally at long edge `edge` through the profile id (null: none). */
  render: (path: string, edge: number, profile: string | null) => Promise<Pick<PrintRender, "w" | "h" | "rgb">>;
  profiles: Pick<ProfileStore, "registerProfile" | "forgetProfile" | "cachedProfile">;
  save: EntrySaver;
  now: () => number;
}

export const MEASURE_EDGE = 1600;

/** The neutral measurement record: the defaults with the photo's own white balance, linear, through `profile`. */
export const measureRecord = (own: Adjust, profile: string | null): Adjust => ({ ...defaultAdjust(), wb: structuredClone(own.wb), base: "linear", profile });

const defaultDeps: ChartDeps = {
  render: async (path, edge, profile) => (await renderForPrint([path], edge, undefined, (a) => measureRecord(a, profile)))[0],
  profiles: realProfiles,
  save: saveProfileEntry,
  now: () => Date.now(),
};

/** Measures the chart in the photo and fits the correction; returns the profile record. */
export async function chartProfile(path: string, camera: string, points: readonly Pt[], progress: (text: string) => void, deps: ChartDeps = defaultDeps): Promise<ChartRecord> {
  if (points.length < 4) throw new Error(CHART_FOUR);
  progress("차트 측정 중…");
  const img = await deps.render(path, MEASURE_EDGE, null);
  const tried = chartOrders(points.slice(0, 4)).map((order) => {
    const centres = patchCentres(order);
    const m = measurePatches(img, centres);
    return { centres, m, score: orientationScore(m) };
  });
  const best = tried.reduce((a, b) => (b.score < a.score ? b : a));
  if (best.score > 3) throw new Error(CHART_NOT_FOUND);
  const x0 = balanced(best.m);
  const d0 = patchDeltas(x0);
  const id = CHART_PREFIX + camera;
  const previous = deps.profiles.cachedProfile(id);
  let win = { m: IDENTITY, fit: fitMean(d0), list: d0 };
  let M = fitCorrection(x0);
  const base = deps.now();
  const info = (m: M3, list: readonly number[]): ChartInfo => ({
    dE0: mean(d0),
    dE: mean(list),
    max: Math.max(...list),
    at: new Date(deps.now()).toISOString(),
    source: path.split("/").pop() ?? path,
    matrix: rows(m),
    patches: CHART_PATCH_NAMES.map((name, i) => ({ name, dE0: d0[i], dE: list[i] })),
  });
  try {
    for (let p = 1; p <= 3; p++) {
      progress(`프로파일 맞추는 중 ${p}/3…`);
      deps.profiles.registerProfile(id, recordOf(camera, M, base + p - 1, info(M, d0)));
      const x = balanced(measurePatches(await deps.render(path, MEASURE_EDGE, id), best.centres));
      const d = patchDeltas(x);
      if (fitMean(d) < win.fit) win = { m: M, fit: fitMean(d), list: d };
      M = mul3(fitCorrection(x), M);
    }
  } finally {
    // Trials under the final id do not outlive the run: saving registers the result.
    if (previous) deps.profiles.registerProfile(id, previous);
    else deps.profiles.forgetProfile(id);
  }
  return recordOf(camera, win.m, deps.now(), info(win.m, win.list));
}

/** Stores the record as the camera's chart profile and registers it. */
export async function saveChartProfile(record: ChartRecord, deps: Pick<ChartDeps, "save" | "profiles"> = defaultDeps): Promise<void> {
  await deps.save(CHART_DOC, record.camera, record);
  deps.profiles.registerProfile(CHART_PREFIX + record.camera, record);
}

/** The stored chart profile of a camera, or null. */
export async function chartProfileFor(camera: string, store: Pick<ProfileStore, "settingsDoc"> = realProfiles): Promise<ChartRecord | null> {
  const doc = await store.settingsDoc(CHART_DOC);
  const v = doc?.[camera];
  return v && typeof v === "object" && "chart" in v ? (v as ChartRecord) : null;
}

export const announceProfiles = (): void => {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(PROFILES_EVENT));
};

// ---- the tool on the current photo -------------------------------------------------------

export const CHART_RAW_ONLY = "컬러체커 보정은 RAW 사진에서만 할 수 있어요";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const one = (v: number) => v.toFixed(1);

/** Starts picking the four corners. */
export function beginChart(): void {
  useStore.setState({ chartPts: [] });
  useStore.getState().setTool("chart");
  useStore.getState().say(CHART_PROMPTS[0]);
}

/** Stops picking without a profile. */
export function cancelChart(): void {
  useStore.setState({ chartPts: [], tool: "hand", status: "" });
}

/** Builds, saves and applies the chart profile of the current photo from its four corners. */
export async function finishChart(points: readonly Pt[], deps: ChartDeps = defaultDeps): Promise<void> {
  const s = useStore.getState();
  const path = s.current;
  const info = currentInfo(s);
  try {
    if (!path || !info || !isRaw(info)) {
      s.say(CHART_RAW_ONLY);
      return;
    }
    const camera = `${info.make ?? ""} ${info.model ?? ""}`;
    const rec = await chartProfile(path, camera, points, (t) => useStore.getState().say(t), deps);
    await saveChartProfile(rec, deps);
    if (useStore.getState().current === path) {
      useStore.getState().update((a) => {
        a.profile = CHART_PREFIX + camera;
        if (a.base === "profile") a.base = "standard";
      }, { commit: true });
    }
    announceProfiles();
    const c = rec.chart;
    useStore.getState().say(`${camera} 컬러체커 보정 완료 — 평균 색 차이 ΔE2000 ${one(c.dE0)} → ${one(c.dE)} (최대 ${one(c.max)}). 이 사진에 적용했어요.`);
  } catch (e) {
    useStore.getState().say(`컬러체커 보정 실패: ${errorText(e)}`);
  } finally {
    useStore.setState({ tool: "hand", chartPts: [] });
  }
}
