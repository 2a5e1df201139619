// Every slider bound to a field of the adjustment record: its section, label, range and step.
// Its default is the field's value in a fresh record, so a double-click, "기본값으로" and the
// section's reset agree and an untouched photo never looks changed; the table's own default
// counts only for fields a fresh record does not hold.

import { defaultAdjust } from "../develop/adjust";
import { getPath } from "./paths";

export interface BoundDef {
  section: string;
  path: string;
  label: string;
  min: number;
  max: number;
  step: number;
  /** The default for a field a fresh record leaves out. */
  absent: number;
}

type Row = [section: string, paths: string | string[], label: string | string[], min: number, max: number, step?: number, absent?: number];

const WHEELS = ["master", "shadows", "mids", "highs"];
const BANDS = [0, 1, 2, 3, 4, 5, 6, 7];

const ROWS: Row[] = [
  ["exposure", "exposure", "Exposure", -5, 5, 0.01],
  ["exposure", "contrast", "Contrast", -100, 100],
  ["exposure", "brightness", "Brightness", -100, 100],
  ["exposure", "saturation", "Saturation", -100, 100],
  ["exposure", "vibrance", "Vibrance", -100, 100],
  ["hdr", "highlights", "Highlight", -100, 100],
  ["hdr", "shadows", "Shadow", -100, 100],
  ["hdr", "whites", "White", -100, 100],
  ["hdr", "blacks", "Black", -100, 100],
  ["clarity", "clarity", "Clarity", -100, 100],
  ["clarity", "structure", "Structure", -100, 100],
  ["dehaze", "dehaze", "Amount", -100, 100],
  ["calib", ["calib.rHue", "calib.gHue", "calib.bHue"], "Hue", -100, 100],
  ["calib", ["calib.rSat", "calib.gSat", "calib.bSat"], "Saturation", -100, 100],
  ["calib", "calib.shadowTint", "Shadows Tint", -100, 100],
  ["balance", WHEELS.map((w) => `balance.${w}.hue`), "Hue", 0, 360, 0.1],
  ["balance", WHEELS.map((w) => `balance.${w}.amount`), "Saturation", 0, 100, 0.1],
  ["balance", WHEELS.map((w) => `balance.${w}.lum`), "Lightness", -100, 100, 0.1],
  ["balance", "gradeBlend", "Blending", 0, 100, 1, 50],
  ["balance", "gradeBias", "Balance", -100, 100],
  ["coloreditor", BANDS.map((b) => `hsl.${b}.hue`), "Hue", -30, 30, 0.5],
  ["coloreditor", BANDS.map((b) => `hsl.${b}.sat`), "Saturation", -100, 100],
  ["coloreditor", BANDS.map((b) => `hsl.${b}.lum`), "Lightness", -100, 100],
  ["skin", "skin.hue", "Skin hue", 0, 60, 1, 25],
  ["skin", "skin.range", "Range", 5, 60, 1, 25],
  ["skin", "skin.dHue", "Hue", -20, 20, 0.5],
  ["skin", ["skin.dSat", "skin.dLum"], ["Saturation", "Lightness"], -100, 100],
  ["skin", ["skin.uniHue", "skin.uniSat", "skin.uniLum"], ["Hue", "Saturation", "Lightness"], 0, 100],
  ["bw", [0, 1, 2, 3, 4, 5].map((i) => `bwMix.${i}`), ["Red", "Yellow", "Green", "Cyan", "Blue", "Magenta"], -100, 100],
  ["bw", "split.highHue", "Highlight hue", 0, 360, 1, 45],
  ["bw", "split.highSat", "Highlight sat", 0, 100],
  ["bw", "split.shadowHue", "Shadow hue", 0, 360, 1, 220],
  ["bw", "split.shadowSat", "Shadow sat", 0, 100],
  ["bw", "split.balance", "Balance", -100, 100],
  ["sharpen", "sharpen.amount", "Amount", 0, 300, 1, 40],
  ["sharpen", "sharpen.radius", "Radius", 0.5, 3, 0.1, 1],
  ["sharpen", "sharpen.threshold", "Threshold", 0, 100],
  ["sharpen", "sharpen.halo", "Halo suppr.", 0, 100, 1, 50],
  ["noise", "noise.luma", "Luminance", 0, 100],
  ["noise", "noise.detail", "Details", 0, 100, 1, 50],
  ["noise", "noise.color", "Color", 0, 100, 1, 25],
  ["noise", "noise.singlePixel", "Single pixel", 0, 100],
  ["moire", "moire", "Amount", 0, 100],
  ["diffusion", "diffusion", "Amount", 0, 100],
  ["grain", "grain", "Impact", 0, 100],
  ["grain", "grainSize", "Granularity", 0, 100, 1, 30],
  ["vignette", "vignette.amount", "Amount", -100, 100],
  ["vignette", "vignette.midpoint", "Midpoint", 0, 100, 1, 50],
  ["lut", "lut.amount", "Amount", 0, 100, 1, 100],
  ["keystone", "keystone.v", "Vertical", -100, 100],
  ["keystone", "keystone.h", "Horizontal", -100, 100],
  ["keystone", "keystone.amount", "Amount", 0, 100, 1, 100],
  ["keystone", "keystone.aspect", "Aspect", -100, 100],
  ["lens", "lens.distortion", "Distortion", 0, 100, 1, 100],
  ["lens", "lens.falloff", "Light falloff", 0, 100],
  ["lens", "lens.sharpFalloff", "Sharpness falloff", 0, 100],
  ["lens", "defringe", "Purple fringe", 0, 100],
];

export const BOUND_SLIDERS: readonly BoundDef[] = ROWS.flatMap(([section, paths, label, min, max, step = 1, absent = 0]) => {
  const list = Array.isArray(paths) ? paths : [paths];
  return list.map((path, i) => ({ section, path, label: Array.isArray(label) ? label[i] : label, min, max, step, absent }));
});

const byPath = new Map(BOUND_SLIDERS.map((d) => [d.path, d]));

/** The bound slider of a field path. */
export function boundDef(path: string): BoundDef | undefined {
  return byPath.get(path);
}

/** The default of a bound field: its value in a fresh record, else the table's. */
export function boundDefault(path: string): number {
  const v = getPath(defaultAdjust(), path);
  if (typeof v === "number") return v;
  return byPath.get(path)?.absent ?? 0;
}

/** Fields whose slider turns on the clipping warning while it is pressed. */
export const CLIP_PEEK = new Set(["exposure", "highlights", "whites", "blacks"]);
