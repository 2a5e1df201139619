// The shape of one develop operator: a GLSL chunk, the statement that applies it, the record
// fields it reads and how it sets its uniforms. The programs are assembled from the operator
// list, and each stage's cache key is built from the fields its operators read, so adding an
// operator touches its own file and the list in `index.ts`.

import type { Adjust } from "../../adjust";
import type { LensModel } from "../../lens";
import type { Info } from "../../../core/types";
import type { Program } from "../gl";
import type { Vec3 } from "../colour";
import type { ProfileContext } from "../cameraProfile";
import type { PortraitPeople } from "./portraitMasks";

/**
 * Where an operator runs:
 *   "camera"  per source texel, before geometry (`pre`, and inside the one-pass reads of the
 *             source); `c` is camera RGB, `raw` the texel as recorded, `suv` its position;
 *   "tone"    per output point of the tone pass (`cache`, `heavy`): scene-linear in,
 *             display-encoded out; `uv` is the recorded source position, `c0` the camera-stage
 *             colour before any tone operator;
 *   "local"   tone-pass operators that read the cached luminance decomposition or masks
 *             (they sit among the tone operators, in list order);
 *   "denoise" and "sharpen": neighbourhood operators on the tone pass's output at its own
 *             scale (`dTap`, `dTapF`, `dPos`, `uDetailStep`), one pass each, in list order;
 *   "colour"  per output pixel of the last pass (`cached`, `light`): display-linear, `cP` the
 *             output position, `cFoot` output pixels under one drawn pixel.
 */
export type Stage = "camera" | "tone" | "local" | "denoise" | "sharpen" | "colour";

export interface OpContext {
  info: Info;
  raw: boolean;
  /** White-balance multipliers, green = 1. */
  mul: Vec3;
  fullW: number;
  fullH: number;
  /** Output size (full-size pixels, after crop and rotation). */
  outW: number;
  outH: number;
  /** The one-dimensional tables (`tables.ts`), bound for every pass as uTables (owned by the renderer). */
  tables: WebGLTexture | null;
  lut: { tex: WebGLTexture; size: number; min: Vec3; max: Vec3 } | null;
  /** The smooth source-space mask: log2 luminance and linear RGB, long edge 256. */
  blur: WebGLTexture | null;
  /** The edge-aware luminance decomposition: fine (structure) and coarse (clarity) coefficients. */
  fine: WebGLTexture | null;
  coarse: WebGLTexture | null;
  /** The brightest haze-free light of the photo (linear luminance), for dehaze. */
  hazeLight: number;
  lens: LensModel | null;
  lcc: WebGLTexture | null;
  /** The layers' masks and tables (null without layers); `show` is the layer whose mask the viewer shows, or -1. */
  layers: { count: number; show: number; mask: WebGLTexture | null } | null;
  /** The record's camera profile (null: the camera matrix, or a raster photo). */
  profile: ProfileContext | null;
  /** Per-photo seed of the grain pattern. */
  seed: number;
  /** The faces of the photo's people, for the portrait operators' per-person values (null: everyone draws the common values). */
  people?: PortraitPeople | null;
}

export interface Operator {
  name: string;
  stage: Stage;
  /** Record fields the operator reads; a change of any of them re-runs its stage. */
  reads: readonly (keyof Adjust)[];
  /** Uniform declarations and functions. Names are prefixed with the operator's name. */
  glsl: string;
  /** GLSL statements run in order on `c` (vec3). */
  apply: string;
  set(p: Program, a: Adjust, ctx: OpContext): void;
  /** Neighbourhood operators: whether the record asks anything of it (an idle pass is skipped). */
  active?(a: Adjust, ctx: Pick<OpContext, "info" | "raw">): boolean;
}
