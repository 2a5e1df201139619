// The operator order of the develop pipeline. Reordering or adding an operator is a change
// here and in its own file; the programs and the stage caches follow from this list.

import { blackWhite } from "./blackWhite";
import { calibration } from "./calibration";
import { camera } from "./camera";
import { colorBalance } from "./colorBalance";
import { colorEditor } from "./colorEditor";
import { curves } from "./curves";
import { exposure } from "./exposure";
import { highlightsShadows } from "./highlightsShadows";
import { levels } from "./levels";
import { lut3d } from "./lut3d";
import { saturation } from "./saturation";
import { tone } from "./tone";
import type { Operator, Stage } from "./types";
import { whitesBlacks } from "./whitesBlacks";

export const OPERATORS: readonly Operator[] = [
  // camera stage (`pre`): lens corrections will join here, before the working texture is made
  camera,
  // tone stage: scene-linear until `tone`, display-encoded after it
  exposure,
  whitesBlacks,
  highlightsShadows,
  // local stage: clarity, structure, dehaze, sharpening, noise go here (program `heavy`)
  tone,
  levels,
  curves,
  // colour stage (`cached`): display-linear working primaries
  calibration,
  saturation,
  colorEditor,
  colorBalance,
  blackWhite,
  lut3d,
  // grain and vignette will follow the LUT, before the output transform
];

export const opsOf = (stage: Stage): Operator[] => OPERATORS.filter((o) => o.stage === stage);

/** The record fields the operators of these stages read, for the stage cache keys. */
export function fieldsOf(...stages: Stage[]): string[] {
  return [...new Set(OPERATORS.filter((o) => stages.includes(o.stage)).flatMap((o) => o.reads as string[]))].sort();
}

export type { Operator, OpContext, Stage } from "./types";
