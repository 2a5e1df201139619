// The shape of one develop operator: a GLSL chunk, the statement that applies it, the record
// fields it reads and how it sets its uniforms. The programs are assembled from the operator
// list, and each stage's cache key is built from the fields its operators read, so adding an
// operator touches its own file and the list in `index.ts`.

import type { Adjust } from "../../adjust";
import type { Info } from "../../../core/types";
import type { Program } from "../gl";
import type { Vec3 } from "../colour";

/**
 * Where an operator runs: "camera" in `pre` (source resolution, scene-referred, before
 * geometry), "tone" in `cache` (scene-referred in, display-encoded out), "colour" in `cached`.
 * "local" is the slot for neighbourhood operators (compiled into `heavy`).
 */
export type Stage = "camera" | "tone" | "local" | "colour";

export interface OpContext {
  info: Info;
  raw: boolean;
  /** White-balance multipliers, green = 1. */
  mul: Vec3;
  fullW: number;
  fullH: number;
  /** Baked tables the operators bind (owned by the renderer). */
  curves: WebGLTexture | null;
  lut: { tex: WebGLTexture; size: number; min: Vec3; max: Vec3 } | null;
  blur: WebGLTexture | null;
}

export interface Operator {
  name: string;
  stage: Stage;
  /** Record fields the operator reads; a change of any of them re-runs its stage. */
  reads: readonly (keyof Adjust)[];
  /** Uniform declarations and functions. Names are prefixed with the operator's name. */
  glsl: string;
  /** GLSL statements run in order on `c` (vec3) with `uv` (source texture coordinates). */
  apply: string;
  set(p: Program, a: Adjust, ctx: OpContext): void;
}
