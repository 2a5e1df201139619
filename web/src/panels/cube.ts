// The current colour grade as a 33-point .cube LUT: an identity image rendered through a
// neutral copy of the record (no local, detail, lens or geometry work), read back cell by cell.

import { defaultAdjust, type Adjust } from "../develop/adjust";

export const CUBE_N = 33;
export const CUBE_BLOCK = 3;
export const CUBE_W = CUBE_N * CUBE_N * CUBE_BLOCK;
export const CUBE_H = CUBE_N * CUBE_BLOCK;
export const BAD_SIZE = "LUT 렌더 크기가 맞지 않아요";

/** The record with only its global colour grade left. */
export function neutralGrade(a: Adjust): Adjust {
  const d = defaultAdjust();
  return {
    ...a,
    base: "linear",
    profile: null,
    hlRecover: false,
    highlights: 0,
    shadows: 0,
    clarity: 0,
    structure: 0,
    dehaze: 0,
    diffusion: 0,
    moire: 0,
    defringe: 0,
    grain: 0,
    sharpen: { ...a.sharpen, amount: 0 },
    noise: { ...a.noise, luma: 0, color: 0 },
    vignette: { ...a.vignette, amount: 0 },
    lens: { ...a.lens, enabled: false },
    lcc: null,
    skin: { ...a.skin, uniHue: 0, uniSat: 0, uniLum: 0 },
    crop: d.crop,
    rotate: 0,
    flipH: false,
    keystone: d.keystone,
    layers: [],
    spots: [],
    fills: [],
    wb: { ...a.wb, mode: "asShot" },
  };
}

/** The LUT's title: the photo's file name without variant and extension, double quotes made apostrophes. */
export function cubeName(path: string): string {
  const file = path.replace(/#[A-Za-z0-9]*$/, "").split("/").pop() ?? "";
  const dot = file.lastIndexOf(".");
  return (dot > 0 ? file.slice(0, dot) : file).replace(/"/g, "'");
}

/** The .cube text of a CUBE_W x CUBE_H render of the identity image. */
export function cubeText(name: string, rgb: Uint8Array, w: number, h: number): string {
  if (w !== CUBE_W || h !== CUBE_H) throw new Error(BAD_SIZE);
  const lines = [`TITLE "${name}"`, "# Halvane Studio colour grade, display-referred sRGB / Rec.709", `LUT_3D_SIZE ${CUBE_N}`, "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 1.0 1.0 1.0"];
  const c = (v: number) => (v / 255).toFixed(6);
  for (let b = 0; b < CUBE_N; b++) {
    for (let g = 0; g < CUBE_N; g++) {
      for (let r = 0; r < CUBE_N; r++) {
        const x = (r + CUBE_N * g) * CUBE_BLOCK + 1;
        const y = CUBE_BLOCK * b + 1;
        const o = (y * w + x) * 3;
        lines.push(`${c(rgb[o])} ${c(rgb[o + 1])} ${c(rgb[o + 2])}`);
      }
    }
  }
  return lines.join("\n") + "\n";
}
