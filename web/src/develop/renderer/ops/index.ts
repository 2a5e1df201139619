// The operator order of the develop pipeline. Reordering or adding an operator is a change
// here and in its own file; the programs and the stage caches follow from this list.

import { blackWhite } from "./blackWhite";
import { calibration } from "./calibration";
import { camera } from "./camera";
import { clarity } from "./clarity";
import { colorBalance } from "./colorBalance";
import { colorEditor } from "./colorEditor";
import { curves } from "./curves";
import { defringe } from "./defringe";
import { dehaze } from "./dehaze";
import { diffusion } from "./diffusion";
import { exposure } from "./exposure";
import { grain } from "./grain";
import { highlightsShadows } from "./highlightsShadows";
import { layers } from "./layers";
import { look, profileMaps } from "./profile";
import { lcc } from "./lcc";
import { lens } from "./lens";
import { levels } from "./levels";
import { lut3d } from "./lut3d";
import { moire } from "./moire";
import { noise } from "./noise";
import { portraitBackdrop } from "./portraitBackdrop";
import { portraitFeatures } from "./portraitFeatures";
import { portraitHair } from "./portraitHair";
import { portraitMasks } from "./portraitMasks";
import { portraitSkin } from "./portraitSkin";
import { saturation } from "./saturation";
import { sharpen } from "./sharpen";
import { tone } from "./tone";
import type { Operator, Stage } from "./types";
import { vignette } from "./vignette";
import { whitesBlacks } from "./whitesBlacks";

export const OPERATORS: readonly Operator[] = [
  // camera stage (per source texel, camera RGB): the lens-cast gains, then white balance and
  // the camera matrix
  lcc,
  camera,
  // the camera profile's hue/sat map, exposure offset and look table
  profileMaps,
  // tone stage: scene-linear until `tone`, display-encoded after it. Distortion and lateral
  // colour are in its sampling (the geometry map); falloff and haze come before exposure
  lens,
  dehaze,
  exposure,
  whitesBlacks,
  highlightsShadows,
  clarity,
  diffusion,
  // portrait retouching in the people's masks: skin, then the face's features, hair, backdrop
  portraitMasks,
  portraitSkin,
  portraitFeatures,
  portraitHair,
  portraitBackdrop,
  // the local layers, each blended by its mask, still in scene-linear light
  layers,
  tone,
  // camera looks and the camera-JPEG match, on display values
  look,
  levels,
  curves,
  // neighbourhood passes on the tone stage's output, at its scale
  noise,
  moire,
  defringe,
  sharpen,
  // colour stage (`cached`, `light`): display-linear working primaries, then the effects
  calibration,
  saturation,
  colorEditor,
  colorBalance,
  blackWhite,
  lut3d,
  vignette,
  grain,
];

export const opsOf = (stage: Stage): Operator[] => OPERATORS.filter((o) => o.stage === stage);

/** The record fields the operators of these stages read, for the stage cache keys. */
export function fieldsOf(...stages: Stage[]): string[] {
  return [...new Set(OPERATORS.filter((o) => stages.includes(o.stage)).flatMap((o) => o.reads as string[]))].sort();
}

export type { Operator, OpContext, Stage } from "./types";
