// The adjustment record: the page's develop settings of one photo. Everything that stores,
// pastes or renders a record goes through `normalizeAdjust` so partial and older records
// never reach the renderer with holes in them.

import type { Info, JsonValue } from "../core/types";

export interface Point {
  x: number;
  y: number;
}

export type WbMode = "asShot" | "auto" | "custom" | (string & {});

export interface WhiteBalance {
  mode: WbMode;
  temp: number;
  tint: number;
  [extra: string]: JsonValue | undefined;
}

export interface Curves {
  master: Point[];
  r: Point[];
  g: Point[];
  b: Point[];
  luma: Point[];
}

export interface Levels {
  inB: number;
  inW: number;
  gamma: number;
  outB: number;
  outW: number;
}

export interface LevelsRGB {
  r: Levels;
  g: Levels;
  b: Levels;
}

export interface HslBand {
  hue: number;
  sat: number;
  lum: number;
}

export interface Wheel {
  hue: number;
  amount: number;
  lum: number;
}

export interface Balance {
  master: Wheel;
  shadows: Wheel;
  mids: Wheel;
  highs: Wheel;
}

export interface Calib {
  rHue: number;
  rSat: number;
  gHue: number;
  gSat: number;
  bHue: number;
  bSat: number;
  shadowTint: number;
}

export interface Split {
  shadowHue: number;
  shadowSat: number;
  highHue: number;
  highSat: number;
  balance: number;
}

export interface Skin {
  hue: number;
  range: number;
  uniHue: number;
  uniSat: number;
  uniLum: number;
  dHue: number;
  dSat: number;
  dLum: number;
}

export interface Sharpen {
  amount: number;
  radius: number;
  threshold: number;
  halo: number;
}

export interface Noise {
  luma: number;
  color: number;
  detail: number;
  singlePixel?: number;
}

export type VignetteMethod = "elliptic" | "circular" | "fill";

export interface Vignette {
  amount: number;
  midpoint: number;
  method?: VignetteMethod;
}

export interface Lens {
  enabled: boolean;
  distortion: number;
  tca: boolean;
  falloff: number;
  autoScale: boolean;
  sharpFalloff?: number;
  diffraction?: boolean;
}

export interface Crop {
  cx: number;
  cy: number;
  w: number;
  h: number;
  /** Degrees, -45..45. */
  angle: number;
  /** "free", "original" or "w:h". */
  aspect: string;
}

export interface Keystone {
  v: number;
  h: number;
  amount: number;
  aspect: number;
}

export interface Lut {
  path: string;
  name: string;
  amount: number;
}

export interface ColorRange {
  hue: number;
  width: number;
  smooth: number;
  dHue: number;
  dSat: number;
  dLum: number;
  satLo?: number;
  satHi?: number;
  lumLo?: number;
  lumHi?: number;
  invert?: boolean;
}

export type ClarityMode = "natural" | "punch" | "neutral" | "classic";

export type MaskType = "full" | "brush" | "linear" | "radial";

export interface BrushStroke {
  pts: number[];
  size: number;
  hardness: number;
  flow: number;
  erase?: boolean;
  /** Pen pressure per point (0..1), only for strokes drawn with a pen. */
  pressure?: number[];
  /** What the pressure changes: "size", "flow" or "both". */
  pressureUse?: string;
}

export interface LayerMask {
  type: MaskType;
  invert: boolean;
  a: Point;
  b: Point;
  r: Point;
  angle: number;
  feather: number;
  strokes: BrushStroke[];
  luma: { enabled: boolean; low: number; high: number; feather: number; radius?: number };
  color: {
    enabled: boolean;
    hue: number;
    width: number;
    smooth: number;
    satLo?: number;
    satHi?: number;
    lumLo?: number;
    lumHi?: number;
    invert?: boolean;
  };
  blur?: number;
  refineEdges?: boolean;
  ai?: { kind: string; id: string; edge?: number; refine?: boolean };
  limit?: { enabled: boolean; a: Point; b: Point };
}

export interface LayerAdjust {
  exposure: number;
  temp: number;
  tint: number;
  contrast: number;
  brightness: number;
  saturation: number;
  clarity: number;
  highlights: number;
  shadows: number;
  hue: number;
  dehaze: number;
  sharpen: number;
  noise: number;
  structure: number;
  moire: number;
  balance: Balance;
  colorEdit: { enabled: boolean; hue: number; width: number; smooth: number; dHue: number; dSat: number; dLum: number };
  curves: Curves;
  levels: Levels;
  skinUni: { hue: number; sat: number; lum: number };
  hsl: HslBand[];
}

export interface Layer {
  id: string;
  name: string;
  enabled: boolean;
  opacity: number;
  mask: LayerMask;
  adj: LayerAdjust;
  filled?: boolean;
  auto?: { kind: string; for: JsonValue };
}

export interface Adjust {
  v: 1;
  wb: WhiteBalance;
  exposure: number;
  contrast: number;
  brightness: number;
  saturation: number;
  vibrance: number;
  highlights: number;
  shadows: number;
  whites: number;
  blacks: number;
  clarity: number;
  structure: number;
  dehaze: number;
  hlRecover: boolean;
  curves: Curves;
  levels: Levels;
  levelsRGB: LevelsRGB;
  hsl: HslBand[];
  colorRanges: ColorRange[];
  balance: Balance;
  gradeBlend: number;
  gradeBias: number;
  calib: Calib;
  colorModel: "oklab" | "hsv";
  toneModel: "c1" | "hv";
  bw: boolean;
  bwMix: number[];
  split: Split;
  skin: Skin;
  sharpen: Sharpen;
  noise: Noise;
  moire: number;
  defringe: number;
  diffusion: number;
  grain: number;
  grainType: string;
  grainSize: number;
  vignette: Vignette;
  lens: Lens;
  lcc: JsonValue;
  crop: Crop;
  /** Quarter turns, 0..3. */
  rotate: number;
  flipH: boolean;
  keystone: Keystone;
  base: string;
  profile: string | null;
  lut: Lut | null;
  layers: Layer[];
  spots: JsonValue[];
  fills: JsonValue[];
  // Absent until a tool sets them; readers take the documented default when absent.
  clarityMode?: ClarityMode;
  dehazeTone?: number[] | null;
  skinRetouch?: JsonValue;
  faceFix?: JsonValue;
  hair?: JsonValue;
  backdrop?: JsonValue;
  liquify?: JsonValue;
  people?: JsonValue;
  jpegMatch?: JsonValue;
}

export interface Meta {
  rating: number;
  label: string | null;
  pick: boolean;
  keywords?: string[];
  title?: string;
  caption?: string;
  exportedAt?: number;
  timeShift?: number;
  [extra: string]: JsonValue | undefined;
}

export const MAX_LAYERS = 16;
export const HSL_NAMES = ["Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"] as const;
export const HSL_CENTERS = [0, 30, 60, 120, 180, 225, 270, 315] as const;
export const HSL_SWATCH = ["#e0443e", "#ee8a2c", "#e8cf32", "#45b84a", "#3cc4c9", "#3c6fe0", "#8a4fd8", "#d848b0"] as const;

/** Documented defaults of fields that a fresh record leaves out. */
export const CLARITY_MODE_DEFAULT: ClarityMode = "natural";
export const VIGNETTE_METHOD_DEFAULT: VignetteMethod = "circular";
export const LUT_AMOUNT_DEFAULT = 100;

const levelsId = (): Levels => ({ inB: 0, inW: 1, gamma: 1, outB: 0, outW: 1 });

/** The identity levels block (a fresh copy each time it is read). */
export const LEVELS_ID: Readonly<Levels> = Object.freeze(levelsId());

const identityCurve = (): Point[] => [
  { x: 0, y: 0 },
  { x: 1, y: 1 },
];

const defaultCurves = (): Curves => ({
  master: identityCurve(),
  r: identityCurve(),
  g: identityCurve(),
  b: identityCurve(),
  luma: identityCurve(),
});

const zeroBands = (): HslBand[] => HSL_NAMES.map(() => ({ hue: 0, sat: 0, lum: 0 }));

const defaultBalance = (): Balance => ({
  master: { hue: 30, amount: 0, lum: 0 },
  shadows: { hue: 220, amount: 0, lum: 0 },
  mids: { hue: 40, amount: 0, lum: 0 },
  highs: { hue: 50, amount: 0, lum: 0 },
});

export function defaultAdjust(): Adjust {
  return {
    v: 1,
    wb: { mode: "asShot", temp: 5500, tint: 0 },
    exposure: 0,
    contrast: 0,
    brightness: 0,
    saturation: 0,
    vibrance: 0,
    highlights: 0,
    shadows: 0,
    whites: 0,
    blacks: 0,
    clarity: 0,
    structure: 0,
    dehaze: 0,
    hlRecover: true,
    curves: defaultCurves(),
    levels: levelsId(),
    levelsRGB: { r: levelsId(), g: levelsId(), b: levelsId() },
    hsl: zeroBands(),
    colorRanges: [],
    balance: defaultBalance(),
    gradeBlend: 50,
    gradeBias: 0,
    calib: { rHue: 0, rSat: 0, gHue: 0, gSat: 0, bHue: 0, bSat: 0, shadowTint: 0 },
    colorModel: "oklab",
    toneModel: "c1",
    bw: false,
    bwMix: [0, 0, 0, 0, 0, 0],
    split: { shadowHue: 220, shadowSat: 0, highHue: 45, highSat: 0, balance: 0 },
    skin: { hue: 25, range: 25, uniHue: 0, uniSat: 0, uniLum: 0, dHue: 0, dSat: 0, dLum: 0 },
    sharpen: { amount: 40, radius: 1, threshold: 0, halo: 50 },
    noise: { luma: 20, color: 25, detail: 50 },
    moire: 0,
    defringe: 0,
    diffusion: 0,
    grain: 0,
    grainType: "fine",
    grainSize: 30,
    vignette: { amount: 0, midpoint: 50 },
    lens: { enabled: true, distortion: 100, tca: true, falloff: 0, autoScale: true },
    lcc: null,
    crop: { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0, aspect: "free" },
    rotate: 0,
    flipH: false,
    keystone: { v: 0, h: 0, amount: 100, aspect: 0 },
    base: "standard",
    profile: null,
    lut: null,
    layers: [],
    spots: [],
    fills: [],
  };
}

export function defaultLayerAdjust(): LayerAdjust {
  return {
    exposure: 0,
    temp: 0,
    tint: 0,
    contrast: 0,
    brightness: 0,
    saturation: 0,
    clarity: 0,
    highlights: 0,
    shadows: 0,
    hue: 0,
    dehaze: 0,
    sharpen: 0,
    noise: 0,
    structure: 0,
    moire: 0,
    balance: defaultBalance(),
    colorEdit: { enabled: false, hue: 25, width: 25, smooth: 0.5, dHue: 0, dSat: 0, dLum: 0 },
    curves: defaultCurves(),
    levels: levelsId(),
    skinUni: { hue: 0, sat: 0, lum: 0 },
    hsl: zeroBands(),
  };
}

function defaultMask(type: MaskType): LayerMask {
  return {
    type,
    invert: false,
    a: { x: 0.5, y: 0.3 },
    b: { x: 0.5, y: 0.7 },
    r: { x: 0.25, y: 0.25 },
    angle: 0,
    feather: 0.5,
    strokes: [],
    luma: { enabled: false, low: 0, high: 1, feather: 0.1 },
    color: { enabled: false, hue: 25, width: 25, smooth: 0.5 },
  };
}

let layerCounter = 0;

export function newLayer(type: MaskType, name?: string): Layer {
  layerCounter += 1;
  return {
    id: "L" + Date.now().toString(36) + layerCounter,
    name: name ?? "Layer " + layerCounter,
    enabled: true,
    opacity: 1,
    mask: defaultMask(type),
    adj: defaultLayerAdjust(),
  };
}

export function defaultMeta(): Meta {
  return { rating: 0, label: null, pick: false };
}

export const COPY_GROUPS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  wb: ["wb"],
  exposure: ["exposure", "contrast", "brightness", "saturation", "vibrance", "base", "levels", "levelsRGB", "toneModel"],
  hdr: ["highlights", "shadows", "whites", "blacks", "clarity", "clarityMode", "dehaze", "dehazeTone", "structure"],
  curves: ["curves"],
  color: ["hsl", "balance", "gradeBlend", "gradeBias", "calib", "colorModel", "bw", "bwMix", "split", "skin", "colorRanges", "lut"],
  detail: ["sharpen", "noise", "grain", "grainType", "grainSize", "diffusion", "moire"],
  lens: ["vignette", "lens", "defringe", "lcc"],
  crop: ["crop", "rotate", "flipH", "keystone"],
  layers: ["layers"],
  retouch: ["spots"],
  portrait: ["skinRetouch", "liquify", "backdrop", "faceFix", "hair", "people"],
});

/** Camera look key: make and model, and the film look when the camera reported one. */
export function lookKey(info: Pick<Info, "make" | "model" | "look">): string {
  const base = `${info.make ?? ""} ${info.model ?? ""}`;
  return info.look ? `${base} · ${info.look}` : base;
}

/** The capture time in Unix seconds shifted by the photo's time shift; null when none was recorded. */
export function captureTime(timestamp: number | null | undefined, meta?: { timeShift?: number } | null): number | null {
  if (!timestamp || !Number.isFinite(timestamp)) return null;
  const shift = meta && typeof meta.timeShift === "number" && Number.isFinite(meta.timeShift) ? meta.timeShift : 0;
  return timestamp + shift;
}

// ---- normalisation ----

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function clone<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

/**
 * Lays `stored` over `def` key by key. A stored value whose kind differs from the default's is
 * dropped (a string where a number belongs would poison the shaders); keys the defaults lack
 * are kept, since later tools add fields of their own.
 */
function mergeShape(def: unknown, stored: unknown): unknown {
  if (stored === undefined) return def;
  if (def === null) return clone(stored);
  if (typeof def === "number") return isNum(stored) ? stored : def;
  if (typeof def === "boolean" || typeof def === "string") return typeof stored === typeof def ? stored : def;
  if (Array.isArray(def)) return Array.isArray(stored) ? clone(stored) : def;
  if (isObj(def)) {
    if (!isObj(stored)) return def;
    const out: Obj = { ...def };
    for (const [k, v] of Object.entries(stored)) {
      if (v === undefined) continue;
      out[k] = k in def ? mergeShape(def[k], v) : clone(v);
    }
    return out;
  }
  return def;
}

/** Curve points: objects {x, y} (older records stored [x, y] pairs), finite, sorted by x. */
function normalizePoints(v: unknown, fallback: Point[]): Point[] {
  if (!Array.isArray(v)) return fallback;
  const pts: Point[] = [];
  for (const p of v) {
    const x = Array.isArray(p) ? p[0] : isObj(p) ? p.x : undefined;
    const y = Array.isArray(p) ? p[1] : isObj(p) ? p.y : undefined;
    if (isNum(x) && isNum(y)) pts.push({ x, y });
  }
  return pts.sort((a, b) => a.x - b.x);
}

function normalizeCurves(v: unknown): Curves {
  const out = defaultCurves();
  // The oldest records kept a single point list: the master curve.
  const src: Obj = Array.isArray(v) ? { master: v } : isObj(v) ? v : {};
  for (const ch of Object.keys(out) as (keyof Curves)[]) out[ch] = normalizePoints(src[ch], out[ch]);
  return out;
}

function normalizeBands(v: unknown): HslBand[] {
  const out = zeroBands();
  if (!Array.isArray(v)) return out;
  return out.map((band, i) => mergeShape(band, v[i]) as HslBand);
}

function normalizeBalance(v: unknown): Balance {
  return mergeShape(defaultBalance(), v) as Balance;
}

/** Quarter turns 0..3; records from before quarter turns held degrees (90, 180, 270). */
function normalizeRotate(v: unknown): number {
  if (!isNum(v)) return 0;
  let q = Math.round(v);
  if (Math.abs(v) >= 4 && v % 90 === 0) q = v / 90;
  return ((q % 4) + 4) % 4;
}

function baseName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  return name.replace(/\.cube$/i, "");
}

/** A LUT is {path, name, amount}; older records held the bare path. */
function normalizeLut(v: unknown): Lut | null {
  if (typeof v === "string") return v ? { path: v, name: baseName(v), amount: LUT_AMOUNT_DEFAULT } : null;
  if (!isObj(v) || typeof v.path !== "string" || !v.path) return null;
  const out = clone(v) as Obj;
  if (!isNum(out.amount)) out.amount = LUT_AMOUNT_DEFAULT;
  if (typeof out.name !== "string") out.name = baseName(v.path);
  return out as unknown as Lut;
}

export function normalizeLayerAdjust(stored?: unknown): LayerAdjust {
  const def = defaultLayerAdjust();
  const src = isObj(stored) ? stored : {};
  const out = mergeShape(def, src) as LayerAdjust;
  out.curves = normalizeCurves(src.curves);
  out.hsl = normalizeBands(src.hsl);
  out.balance = normalizeBalance(src.balance);
  return out;
}

function normalizeLayer(stored: unknown, index: number): Layer | null {
  if (!isObj(stored)) return null;
  const mask = isObj(stored.mask) ? stored.mask : {};
  const type: MaskType = ["full", "brush", "linear", "radial"].includes(mask.type as string) ? (mask.type as MaskType) : "full";
  const out = { ...clone(stored) } as Obj;
  out.id = typeof stored.id === "string" && stored.id ? stored.id : `L${index}`;
  out.name = typeof stored.name === "string" ? stored.name : `Layer ${index + 1}`;
  out.enabled = typeof stored.enabled === "boolean" ? stored.enabled : true;
  out.opacity = isNum(stored.opacity) ? Math.min(1, Math.max(0, stored.opacity)) : 1;
  out.mask = mergeShape(defaultMask(type), mask);
  out.adj = normalizeLayerAdjust(stored.adj);
  return out as unknown as Layer;
}

const normalized = new WeakSet<object>();

/** Notes a record as whole (made by `normalizeAdjust`, or changed from one by typed code). */
export function markNormalized<T extends object>(adjust: T): T {
  normalized.add(adjust);
  return adjust;
}

/** True for a record known to be whole: `normalizeAdjust` would give it back unchanged. */
export function isNormalized(adjust: unknown): adjust is Adjust {
  return typeof adjust === "object" && adjust !== null && normalized.has(adjust);
}

/** A complete record from a stored (possibly partial or older) one; nothing gives the defaults. */
export function normalizeAdjust(stored?: unknown): Adjust {
  return markNormalized(normalizeWhole(stored));
}

function normalizeWhole(stored?: unknown): Adjust {
  if (!isObj(stored)) return defaultAdjust();
  const out = mergeShape(defaultAdjust(), stored) as Adjust;
  out.v = 1;
  out.curves = normalizeCurves(stored.curves);
  out.hsl = normalizeBands(stored.hsl);
  out.balance = normalizeBalance(stored.balance);
  out.rotate = normalizeRotate(stored.rotate);
  out.lut = normalizeLut(stored.lut);
  out.profile = typeof stored.profile === "string" ? stored.profile : null;
  out.layers = Array.isArray(stored.layers)
    ? stored.layers.map(normalizeLayer).filter((l): l is Layer => l !== null)
    : [];
  if ("clarityMode" in out && !["natural", "punch", "neutral", "classic"].includes(out.clarityMode as string)) {
    delete out.clarityMode;
  }
  if (out.vignette.method !== undefined && !["elliptic", "circular", "fill"].includes(out.vignette.method)) {
    delete out.vignette.method;
  }
  return out;
}

/**
 * A whole metadata record from a stored one. Sidecars come from disk, older versions and other
 * programs, so every known field is checked: a rating is a whole number 0..5, keywords are
 * texts; fields of the wrong kind fall back to their defaults (or are left out) and fields
 * this page does not know are kept as they are.
 */
export function normalizeMeta(stored?: unknown): Meta {
  const out: Meta = defaultMeta();
  if (!isObj(stored)) return out;
  for (const [k, v] of Object.entries(stored)) {
    if (v === undefined || k in out) continue;
    out[k] = clone(v) as JsonValue;
  }
  const { rating, label, pick, keywords, title, caption, exportedAt, timeShift } = stored;
  if (isNum(rating)) out.rating = Math.min(5, Math.max(0, Math.round(rating)));
  if (typeof label === "string" && label) out.label = label;
  if (typeof pick === "boolean") out.pick = pick;
  delete out.keywords;
  if (Array.isArray(keywords)) out.keywords = keywords.filter((k): k is string => typeof k === "string");
  for (const [k, v] of [["title", title], ["caption", caption]] as const) {
    delete out[k];
    if (typeof v === "string") out[k] = v;
  }
  for (const [k, v] of [["exportedAt", exportedAt], ["timeShift", timeShift]] as const) {
    delete out[k];
    if (isNum(v)) out[k] = v;
  }
  return out;
}

/** The clarity method, the documented default when the record has none. */
export function clarityModeOf(a: Pick<Adjust, "clarityMode">): ClarityMode {
  return a.clarityMode ?? CLARITY_MODE_DEFAULT;
}

/** The vignette method, the documented default when the record has none. */
export function vignetteMethodOf(a: Pick<Adjust, "vignette">): VignetteMethod {
  return a.vignette.method ?? VIGNETTE_METHOD_DEFAULT;
}
