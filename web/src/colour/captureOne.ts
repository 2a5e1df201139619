// Capture One adjustments (a flat map of setting names to text values, as the session reader
// hands them over) turned into a partial adjustment record, rating, label, geometry and the
// white-balance ratio. Pure: the importer applies what comes out.

import type { Adjust, Balance, ColorRange, Crop, Curves, HslBand, Levels, Point, Skin, Wheel } from "../develop/adjust";
import { HSL_CENTERS } from "../develop/adjust";
import { constrainCrop } from "../develop/geometry";
import { hueOf } from "../panels/toneMath";

export type CaptureOneSettings = Readonly<Record<string, string | undefined>>;

export type WheelName = "master" | "shadows" | "mids" | "highs";

export interface CaptureOneOptions {
  /** Scale of the colour-balance wheels, one number or one per wheel (default 1). */
  balanceScale?: number | Partial<Record<WheelName, number>>;
}

export interface CaptureOneGeometry {
  crop?: Crop;
  rotate?: number;
  flipH?: boolean;
}

export interface CaptureOneResult {
  adjust: Partial<Adjust>;
  rating: number | null;
  /** A label, null for "no label", undefined when the settings do not say. */
  label: string | null | undefined;
  geo: CaptureOneGeometry | null;
  wbMul: [number, number, number] | null;
  keys: string[];
  unsupported: string[];
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const roundTo = (v: number, d: number) => {
  const f = 10 ** d;
  return Math.round(v * f) / f;
};
const round1 = (v: number) => roundTo(v, 1);

/** A finite number from a setting's text, else null. */
function num(text: string | undefined): number | null {
  if (text == null) return null;
  const t = text.trim();
  if (!t) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

const nums = (text: string | undefined, sep: string): number[] | null => {
  if (text == null) return null;
  const parts = text.split(sep).map((p) => num(p));
  return parts.every((p): p is number => p !== null) ? parts : null;
};

/** HSV hue and saturation (0..1) of an RGB triple of any scale. */
function hsvOf(rgb: readonly number[]): { h: number; s: number } {
  const mx = Math.max(rgb[0], rgb[1], rgb[2]);
  const mn = Math.min(rgb[0], rgb[1], rgb[2]);
  return { h: hueOf(rgb), s: mx > 0 ? (mx - mn) / mx : 0 };
}

// ---- simple settings -------------------------------------------------------------------

type Simple = readonly [setting: string, field: keyof Adjust, group: string, map: (v: number) => number];

const SIMPLE: readonly Simple[] = [
  ["Exposure", "exposure", "Exposure", (v) => clamp(v, -5, 5)],
  ["Contrast", "contrast", "Contrast", (v) => round1(clamp(v * 2, -100, 100))],
  ["Brightness", "brightness", "Brightness", (v) => round1(clamp(v * 2, -100, 100))],
  ["Saturation", "saturation", "Saturation", (v) => round1(clamp(v, -100, 100))],
];

const RECOVERY: readonly Simple[] = [
  ["ShadowRecovery", "shadows", "Shadow", (v) => round1(clamp(v, -100, 100))],
  ["WhiteRecovery", "whites", "White", (v) => round1(clamp(v, -100, 100))],
  ["BlackRecovery", "blacks", "Black", (v) => round1(clamp(v, -100, 100))],
  ["Clarity", "clarity", "Clarity", (v) => round1(clamp(v, -100, 100))],
  ["ClarityStructure", "structure", "Structure", (v) => round1(clamp(v, -100, 100))],
  ["DehazeAmount", "dehaze", "Dehaze", (v) => round1(clamp(v, -100, 100))],
];

/** A simple setting's value: absent, non-finite and 0 all count as absent. */
const simple = (s: CaptureOneSettings, key: string): number | null => {
  const v = num(s[key]);
  return v === null || v === 0 ? null : v;
};

// ---- curves ------------------------------------------------------------------------------

const CURVES: readonly [string, keyof Curves][] = [
  ["GradationCurve", "master"],
  ["GradationCurveRed", "r"],
  ["GradationCurveGreen", "g"],
  ["GradationCurveBlue", "b"],
  ["GradationCurveY", "luma"],
];

/** The points of a curve setting, or null when it has fewer than two or is the identity. */
export function parseCurve(text: string | undefined): Point[] | null {
  if (text == null) return null;
  const pts: Point[] = [];
  for (const pair of text.split(";")) {
    const xy = pair.split(",");
    if (xy.length !== 2) continue;
    const x = num(xy[0]);
    const y = num(xy[1]);
    if (x === null || y === null) continue;
    pts.push({ x: clamp(x, 0, 1), y: clamp(y, 0, 1) });
  }
  if (pts.length < 2) return null;
  if (pts.length === 2 && pts[0].x === 0 && pts[0].y === 0 && pts[1].x === 1 && pts[1].y === 1) return null;
  return pts;
}

// ---- levels ------------------------------------------------------------------------------

const LEVEL_KEYS = ["Shadow", "Highlight", "Midtone", "TargetShadow", "TargetHighlight"] as const;
const LEVEL_DEFAULTS = [0, 1, 0, 0, 1];

function levelsOf(s: CaptureOneSettings): { master: Levels; rgb: Levels[] } | null {
  if (!LEVEL_KEYS.some((k) => s[k] != null)) return null;
  const cols = LEVEL_KEYS.map((k, j) => {
    const v = nums(s[k], ";");
    return v && v.length === 4 ? v : [0, 1, 2, 3].map(() => LEVEL_DEFAULTS[j]);
  });
  const at = (i: number): Levels => {
    const F = i < 3 ? 1.45 : 1;
    return {
      inB: cols[0][i] * F,
      inW: 1 - (1 - cols[1][i]) * F,
      gamma: roundTo(2 ** (1.5 * F * cols[2][i]), 4),
      outB: cols[3][i],
      outW: cols[4][i],
    };
  };
  return { master: at(3), rgb: [at(0), at(1), at(2)] };
}

const ID_LEVELS: Levels = { inB: 0, inW: 1, gamma: 1, outB: 0, outW: 1 };
const isIdentity = (l: Levels) => (Object.keys(ID_LEVELS) as (keyof Levels)[]).every((k) => Math.abs(l[k] - ID_LEVELS[k]) <= 1e-4);

// ---- colour editor ---------------------------------------------------------------------

export interface ColorEditorEntry {
  enabled: boolean;
  kind: number;
  dHue: number;
  dSat: number;
  dLum: number;
  rgb: [number, number, number];
  hueLo: number;
  hueHi: number;
  satLo: number;
  satHi: number;
  smooth: number;
  uniHue: number;
  uniSat: number;
  uniLum: number;
}

/** The entries of "ColorCorrections"; short or non-finite entries are dropped. */
export function parseColorEditor(text: string | undefined): ColorEditorEntry[] {
  if (!text) return [];
  const out: ColorEditorEntry[] = [];
  for (const entry of text.split(";")) {
    if (!entry.trim()) continue;
    const v = nums(entry, ",");
    if (!v || v.length < 14) continue;
    out.push({
      enabled: v[0] === 1,
      kind: v[2],
      dHue: v[3],
      dSat: v[4],
      dLum: v[5],
      rgb: [v[6], v[7], v[8]],
      hueLo: v[9],
      hueHi: v[10],
      satLo: v[11],
      satHi: v[12],
      smooth: v[13],
      uniHue: v[14] ?? 0,
      uniSat: v[15] ?? 0,
      uniLum: v[16] ?? 0,
    });
  }
  return out;
}

export interface ColorEditorResult {
  hsl: HslBand[] | null;
  colorRanges: ColorRange[];
  skin: Skin | null;
  masterSat: number;
}

const hueDistance = (a: number, b: number) => {
  const d = Math.abs((((a - b) % 360) + 360) % 360);
  return Math.min(d, 360 - d);
};

/** The colour-editor bands, colour ranges, skin settings and master-saturation shift of the entries. */
export function mapColorEditor(entries: readonly ColorEditorEntry[]): ColorEditorResult {
  const bands: HslBand[] = HSL_CENTERS.map(() => ({ hue: 0, sat: 0, lum: 0 }));
  let bandsChanged = false;
  const colorRanges: ColorRange[] = [];
  let skin: Skin | null = null;
  let masterSat = 0;
  for (const e of entries) {
    const dHue = clamp(e.dHue, -30, 30);
    const dSat = clamp(e.dSat * 1.5, -100, 100);
    const dLum = clamp(e.dLum * 10, -100, 100);
    const shifted = e.dHue !== 0 || e.dSat !== 0 || e.dLum !== 0;
    if (e.kind === 1 && !e.enabled) {
      masterSat += e.dSat;
      continue;
    }
    if (!e.enabled) continue;
    const { h, s } = hsvOf(e.rgb);
    if (e.kind === 2) {
      if (!shifted && !e.uniHue && !e.uniSat && !e.uniLum) continue;
      skin = {
        hue: round1(h),
        range: round1(clamp((Math.abs(e.hueLo) + Math.abs(e.hueHi)) / 2, 5, 90)),
        uniHue: clamp(e.uniHue, 0, 100),
        uniSat: clamp(e.uniSat, 0, 100),
        uniLum: clamp(e.uniLum, 0, 100),
        dHue,
        dSat,
        dLum,
      };
      continue;
    }
    if (!shifted) continue;
    if (e.kind === 1) {
      let best = 0;
      for (let i = 1; i < HSL_CENTERS.length; i++) if (hueDistance(h, HSL_CENTERS[i]) < hueDistance(h, HSL_CENTERS[best])) best = i;
      bands[best].hue += dHue;
      bands[best].sat += dSat;
      bands[best].lum += dLum;
      bandsChanged = true;
      continue;
    }
    if (colorRanges.length >= 6) continue;
    const range: ColorRange = {
      hue: round1(h),
      width: clamp(((Math.abs(e.hueLo) + Math.abs(e.hueHi)) / 2) * 1.5, 5, 90),
      smooth: clamp(e.smooth / 50, 0, 1),
      dHue,
      dSat,
      dLum,
    };
    const unlimited = Math.abs(e.satLo) > 1000 || (e.satLo <= -100 && e.satHi >= 100);
    if (!unlimited) {
      range.satLo = clamp(s * 100 + e.satLo, 0, 95);
      range.satHi = clamp(s * 100 + e.satHi, 5, 100);
    }
    colorRanges.push(range);
  }
  const hsl = bandsChanged ? bands.map((b) => ({ hue: roundTo(b.hue, 2), sat: round1(b.sat), lum: round1(b.lum) })) : null;
  return { hsl, colorRanges, skin, masterSat };
}

// ---- colour balance --------------------------------------------------------------------

const ANCHOR_ANGLES = [340.3, 39.8, 69.3, 101.3, 152.4, 166, 181.1, 208.5, 273.7, 293.1, 307, 320.2, 340.3];
const ANCHOR_RADII = [0.753, 0.522, 0.933, 1.162, 1.47, 1.043, 0.777, 0.553, 0.872, 0.993, 1.163, 0.912, 0.753];

interface WheelSpec {
  setting: string;
  amount: number;
  offset: number;
  lumUp: number;
  lumDown: number;
  hue: number;
}

const WHEELS: Record<WheelName, WheelSpec> = {
  master: { setting: "ColorBalance", amount: 1, offset: 0, lumUp: 200, lumDown: 200, hue: 0 },
  shadows: { setting: "ColorBalanceShadow", amount: 1.58, offset: -10, lumUp: 233, lumDown: 183, hue: 220 },
  mids: { setting: "ColorBalanceMidtone", amount: 0.68, offset: -10, lumUp: 220, lumDown: 200, hue: 40 },
  highs: { setting: "ColorBalanceHighlight", amount: 1.45, offset: -10, lumUp: 290, lumDown: 195, hue: 50 },
};

/** Hue (degrees), saturation (0..1) and light of three gains. */
export function gainsToWheel(gains: readonly number[]): { hue: number; sat: number; light: number } {
  const t = Math.max(gains[0], gains[1], gains[2]);
  const m = Math.min(gains[0], gains[1], gains[2]);
  const light = roundTo(t >= 1 ? (t - 1) * 3 : (t - 1) * 4, 3);
  if (t <= 0 || t - m < 1e-6) return { hue: 0, sat: 0, light };
  return { hue: roundTo(hueOf(gains), 2), sat: roundTo(Math.min(1, (t - m) / t / 0.3), 4), light };
}

/** One colour-balance wheel from its three gains. */
export function balanceWheel(gains: readonly number[], wheel: WheelName, scale = 1): Wheel {
  const spec = WHEELS[wheel];
  const { hue, sat, light } = gainsToWheel(gains);
  const seg = Math.min(11, Math.max(0, Math.floor(hue / 30)));
  const f = (hue - seg * 30) / 30;
  const vec = (i: number): [number, number] => {
    const a = (ANCHOR_ANGLES[i] * Math.PI) / 180;
    const r = ANCHOR_RADII[i] * 30;
    return [r * Math.cos(a), r * Math.sin(a)];
  };
  const [ax, ay] = vec(seg);
  const [bx, by] = vec(seg + 1);
  const k = (sat / 0.3) * spec.amount * scale;
  const x = (ax + (bx - ax) * f) * k;
  const y = (ay + (by - ay) * f) * k;
  const angle = (Math.atan2(y, x) * 180) / Math.PI;
  return {
    hue: round1((((angle + spec.offset) % 360) + 360) % 360),
    amount: round1(Math.min(100, Math.hypot(x, y))),
    lum: clamp(light * (light >= 0 ? spec.lumUp : spec.lumDown), -100, 100),
  };
}

const scaleFor = (o: CaptureOneOptions, w: WheelName): number => {
  const s = o.balanceScale;
  const v = typeof s === "number" ? s : s?.[w];
  return typeof v === "number" && Number.isFinite(v) ? v : 1;
};

// ---- sharpening and noise --------------------------------------------------------------

interface Changed {
  value: number;
  def: number;
  changed: boolean;
}

function changeOf(s: CaptureOneSettings, key: string, given: number): Changed {
  const def = num(s["_DL_" + key]) ?? given;
  const value = num(s[key]);
  if (value === null) return { value: def, def, changed: false };
  return { value, def, changed: Math.abs(value - def) >= 1e-6 };
}

const ratio = (c: Changed) => (!c.changed ? 1 : c.def > 0 ? c.value / c.def : c.value > 0 ? 2 : 1);

// ---- geometry ----------------------------------------------------------------------------

const mod4 = (v: number) => ((v % 4) + 4) % 4;

function geometryOf(s: CaptureOneSettings): CaptureOneGeometry | null {
  const d = num(s._DL_Rotation) ?? 0;
  const r = num(s.Rotation) ?? d;
  const qd = mod4(Math.round(d / 90));
  const qr = mod4(Math.round(r / 90));
  const a = r - Math.round(r / 90) * 90;
  let e = mod4(qr - qd);
  const flip = num(s.Flip) ?? num(s._DL_Flip) ?? 0;
  let flipH = false;
  if (flip === 1) flipH = true;
  else if (flip === 2) {
    flipH = true;
    e = mod4(e + 2);
  }
  const W = num(s._Width) ?? 0;
  const H = num(s._Height) ?? 0;
  const [Wd, Hd] = qd % 2 ? [H, W] : [W, H];
  let crop: Crop | undefined;
  const box = nums(s.Crop ?? s._DL_Crop, ";") ?? nums(s.Crop ?? s._DL_Crop, ",");
  if (box && box.length === 4 && box.some((v) => v !== 0) && W > 0 && H > 0) {
    const [x, y] = box;
    const centres: [number, number][] = [
      [x, y],
      [H - y, x],
      [W - x, H - y],
      [y, W - x],
    ];
    const [cx, cy] = centres[qd];
    const [w, h] = e % 2 ? [box[3], box[2]] : [box[2], box[3]];
    const full = Math.abs(w - Wd) <= 1 && Math.abs(h - Hd) <= 1 && Math.abs(cx - Wd / 2) <= 1 && Math.abs(cy - Hd / 2) <= 1;
    if (!full || a !== 0) crop = { cx: cx / Wd, cy: cy / Hd, w: Math.min(1, w / Wd), h: Math.min(1, h / Hd), angle: 0, aspect: "free" };
  }
  if (a !== 0) {
    const base: Crop = crop ?? { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0, aspect: "free" };
    const turned = { ...base, angle: roundTo(-a, 3) };
    crop = Wd > 0 && Hd > 0 ? constrainCrop(turned, Wd, Hd) : turned;
  }
  const aspectText = s.CropAspectRatioName ?? s._DL_CropAspectRatioName;
  const m = aspectText ? /^\s*(\d+(?:\.\d+)?)\s*(?:x|:|×)\s*(\d+(?:\.\d+)?)\s*$/i.exec(aspectText) : null;
  if (crop && m) crop = { ...crop, aspect: `${Number(m[1])}:${Number(m[2])}` };
  const geo: CaptureOneGeometry = {};
  if (crop) geo.crop = crop;
  if (e) geo.rotate = e;
  if (flipH) geo.flipH = true;
  return Object.keys(geo).length ? geo : null;
}

// ---- the whole map ---------------------------------------------------------------------

const LABELS: Record<number, string> = { 1: "red", 2: "red", 3: "yellow", 4: "green", 5: "blue", 6: "purple", 7: "purple" };

function labelOf(s: CaptureOneSettings): string | null | undefined {
  const own = num(s.Color_Tag_Index);
  const v = own ?? num(s._DL_Color_Tag_Index);
  if (v === null) return undefined;
  if (v > 0) return LABELS[v] ?? null;
  if (v === 0 && own !== null) return null;
  return undefined;
}

function ratingOf(s: CaptureOneSettings): number | null {
  const own = num(s.Basic_Rating);
  const dl = num(s._DL_Basic_Rating);
  const v = own ?? (dl ? dl : null);
  return v === null ? null : clamp(Math.round(v), 0, 5);
}

function wbMulOf(s: CaptureOneSettings): [number, number, number] | null {
  const cur = nums(s.WhiteBalance, ";");
  const def = nums(s._DL_WhiteBalance, ";");
  if (!cur || !def || cur.length !== 3 || def.length !== 3 || ![...cur, ...def].every((v) => v > 0)) return null;
  const m = cur.map((v, i) => v / def[i]);
  if (!m.some((v) => Math.abs(v - 1) > 0.005)) return null;
  return [m[0] / m[1], 1, m[2] / m[1]];
}

function unsupportedOf(s: CaptureOneSettings): string[] {
  const out: string[] = [];
  const keystone = Object.keys(s).some((k) => /^GeometryKeystone.*(TiltX|TiltY|Skew)$/.test(k) && (num(s[k]) ?? 0) !== 0);
  if (keystone) out.push("Keystone");
  if (["Spots", "RelativeSpots", "RelativeDust"].some((k) => (num(s[k]) ?? 0) !== 0)) out.push("Spots");
  for (const name of (s._Unknown ?? "").split(",")) if (name.trim()) out.push(`<${name.trim()}>`);
  return out;
}

/** The partial record and the rest of one image's Capture One settings. */
export function mapCaptureOne(settings: CaptureOneSettings, options: CaptureOneOptions = {}): CaptureOneResult {
  const s = settings;
  const adjust: Partial<Adjust> = {};
  const keys: string[] = [];
  const set = <K extends keyof Adjust>(field: K, value: Adjust[K], group: string) => {
    adjust[field] = value;
    keys.push(group);
  };

  for (const [key, field, group, map] of SIMPLE) {
    const v = simple(s, key);
    if (v !== null) set(field, map(v) as never, group);
  }
  const hlEx = simple(s, "HighlightRecoveryEx");
  const hl = simple(s, "HighlightRecovery");
  if (hlEx !== null) set("highlights", round1(clamp(hlEx, -100, 100)), "Highlight");
  else if (hl !== null) set("highlights", round1(clamp(-hl, -100, 100)), "Highlight");
  for (const [key, field, group, map] of RECOVERY) {
    const v = simple(s, key);
    if (v !== null) set(field, map(v) as never, group);
  }
  const vig = num(s.Vignetting?.split("|")[0]);
  if (vig) set("vignette", { amount: round1(clamp((vig / 1.5) * 100, -100, 100)), midpoint: 50 }, "Vignetting");

  const curves: Partial<Curves> = {};
  for (const [key, ch] of CURVES) {
    const pts = parseCurve(s[key]);
    if (pts) {
      curves[ch] = pts;
      keys.push(key);
    }
  }
  if (Object.keys(curves).length) adjust.curves = curves as Curves;

  const levels = levelsOf(s);
  if (levels && !isIdentity(levels.master)) set("levels", levels.master, "Levels");
  if (levels && levels.rgb.some((l) => !isIdentity(l))) set("levelsRGB", { r: levels.rgb[0], g: levels.rgb[1], b: levels.rgb[2] }, "LevelsRGB");

  if (simple(s, "BwEnabled") !== null) set("bw", true, "BwEnabled");
  const mix = ["BwRed", "BwYellow", "BwGreen", "BwCyan", "BwBlue", "BwMagenta"].map((k) => clamp(Math.round(num(s[k]) ?? 0), -100, 100));
  if (mix.some((v) => v !== 0)) set("bwMix", mix, "BwMix");
  const lightSat = num(s.BwLightSaturation) ?? 0;
  const darkSat = num(s.BwDarkSaturation) ?? 0;
  if (lightSat || darkSat) {
    set(
      "split",
      {
        shadowHue: num(s.BwDarkHue) ?? 220,
        shadowSat: clamp(Math.round(darkSat), 0, 100),
        highHue: num(s.BwLightHue) ?? 45,
        highSat: clamp(Math.round(lightSat), 0, 100),
        balance: 0,
      },
      "BwSplit",
    );
  }

  const ce = mapColorEditor(parseColorEditor(s.ColorCorrections));
  if (ce.hsl) set("hsl", ce.hsl, "ColorEditor");
  if (ce.colorRanges.length) set("colorRanges", ce.colorRanges, "ColorEditorAdvanced");
  if (ce.skin) set("skin", ce.skin, "ColorEditorSkin");
  if (ce.masterSat) set("saturation", round1(clamp((adjust.saturation ?? 0) + ce.masterSat, -100, 100)), "ColorEditorSaturation");

  const found: Partial<Balance> = {};
  const foundNames: string[] = [];
  for (const [name, spec] of Object.entries(WHEELS) as [WheelName, WheelSpec][]) {
    const g = nums(s[spec.setting], ";");
    if (!g || g.length !== 3 || !g.some((v) => Math.abs(v - 1) > 1e-4)) continue;
    found[name] = balanceWheel(g, name, scaleFor(options, name));
    foundNames.push(spec.setting);
  }
  if (foundNames.length) {
    const wheel = (n: WheelName): Wheel => found[n] ?? { hue: WHEELS[n].hue, amount: 0, lum: 0 };
    adjust.balance = { master: wheel("master"), shadows: wheel("shadows"), mids: wheel("mids"), highs: wheel("highs") };
    keys.push(...foundNames);
  }

  const amount = changeOf(s, "UsmAmount", 160);
  const radius = changeOf(s, "UsmRadius", 0.8);
  const threshold = changeOf(s, "UsmThreshold", 1);
  const halo = changeOf(s, "UsmHaloControl", 0);
  if ([amount, radius, threshold, halo].some((c) => c.changed)) {
    set(
      "sharpen",
      {
        amount: Math.round(clamp(40 * ratio(amount), 0, 300)),
        radius: roundTo(clamp(1 * ratio(radius), 0.5, 3), 2),
        threshold: threshold.changed ? Math.round(clamp((threshold.value - threshold.def) * 5, 0, 100)) : 0,
        halo: halo.changed ? Math.round(clamp(50 + halo.value - halo.def, 0, 100)) : 50,
      },
      "Sharpening",
    );
  }

  const nr = changeOf(s, "NrAmount", 50);
  const cnr = changeOf(s, "CnrAmount", 50);
  const detail = changeOf(s, "NoiseDetailsAmount", 50);
  const longExp = changeOf(s, "CleanLongExposureAmount", 0);
  if ([nr, cnr, detail, longExp].some((c) => c.changed)) {
    const scaled = (c: Changed, base: number) => (!c.changed ? base : c.def === 0 ? c.value : Math.round(clamp((base * c.value) / c.def, 0, 100)));
    set(
      "noise",
      {
        luma: scaled(nr, 20),
        color: scaled(cnr, 25),
        detail: detail.changed ? Math.round(clamp(detail.value, 0, 100)) : 50,
        ...(longExp.changed ? { singlePixel: Math.round(clamp(longExp.value, 0, 100)) } : {}),
      },
      "NoiseReduction",
    );
  }

  const wbMul = wbMulOf(s);
  if (wbMul) keys.push("WhiteBalance");

  return { adjust, rating: ratingOf(s), label: labelOf(s), geo: geometryOf(s), wbMul, keys, unsupported: unsupportedOf(s) };
}
