// What the store reaches outside itself. Tests hand in a fake command client and storage;
// the modules that are not built into this page yet (the camera-JPEG match) answer as if they
// had nothing to add, so records are never changed on their behalf.

import { api as realApi, type Api } from "../core/api";
import type { Info } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { noteCaptures as realNoteCaptures, captureAutoSelect as realAutoSelect } from "../capture/captures";
import * as people from "../portrait/people";
import { cameraDefaults as colourDefaults } from "../colour/defaults";
import { hasLook } from "../colour/looks";
import { BUILTIN_STYLES } from "../develop/styles";

export type StoreApi = Pick<
  Api,
  | "listFolder"
  | "infos"
  | "info"
  | "sessionInfo"
  | "readSettings"
  | "writeSettings"
  | "readSidecar"
  | "readSidecars"
  | "writeSidecar"
  | "readPresets"
  | "writePresets"
  | "moveFiles"
  | "lensProfile"
>;

export interface CameraDefaults {
  /** The record with the camera's defaults when it is still untouched; otherwise the record itself. */
  withCameraDefaults(adjust: Adjust, info: Info): Adjust;
  /** A record for a raster photo opened under older defaults, or null when nothing applies. */
  olderRasterOpened(adjust: Adjust, info: Info, defaultsRev: number | undefined): Adjust | null;
  /** True for a camera look the colour module knows. */
  isCameraLook(name: string): boolean;
  /** A camera look of that look name for a make, or null. */
  lookFallback(make: string, model: string, look: string): string | null;
}

export interface BuiltinStyle {
  name: string;
  adjust: Partial<Adjust>;
}

export interface JpegMatcher {
  fitForPhoto(path: string, adjust: Adjust, info: Info): Promise<unknown | null>;
}

export interface People {
  detectionOf: typeof people.detectionOf;
  foldPerson: typeof people.foldPerson;
  unfoldPerson: typeof people.unfoldPerson;
  rebindAiLayers: typeof people.rebindAiLayers;
  predetect: typeof people.predetect;
}

export interface StoreDeps {
  api: StoreApi;
  cameraDefaults: CameraDefaults;
  builtinStyles: () => readonly BuiltinStyle[];
  loadJpegMatcher: () => Promise<JpegMatcher | null>;
  people: People;
  noteCaptures: (paths: string[], force?: boolean) => void;
  captureAutoSelect: () => boolean;
  /** Window events ("halvane-keymap"); nothing outside a page. */
  dispatch: (name: string) => void;
  /** Browser console, for failures that must leave a trace even when the status is replaced. */
  warn: (text: string, err: unknown) => void;
}

/** Camera defaults that leave every record as it is. */
export const NO_CAMERA_DEFAULTS: CameraDefaults = {
  withCameraDefaults: (adjust) => adjust,
  olderRasterOpened: () => null,
  isCameraLook: () => false,
  lookFallback: () => null,
};

/** The colour module's camera defaults and looks. */
export const COLOUR_CAMERA_DEFAULTS: CameraDefaults = {
  withCameraDefaults: (adjust, info) => colourDefaults.withCameraDefaults(adjust, info),
  olderRasterOpened: (adjust, info, rev) => colourDefaults.olderRasterOpened(adjust, info, rev),
  isCameraLook: (name) => hasLook(name),
  lookFallback: (make, model, look) => {
    // Older records name the camera as one text; its make is the first word.
    const at = model ? -1 : make.indexOf(" ");
    const cam = at < 0 ? { make, model } : { make: make.slice(0, at), model: make.slice(at + 1) };
    return colourDefaults.c1LookFallback({ ...cam, look });
  },
};

function dispatchWindowEvent(name: string): void {
  const w = globalThis as { dispatchEvent?: (e: Event) => boolean };
  if (typeof w.dispatchEvent === "function" && typeof Event === "function") w.dispatchEvent(new Event(name));
}

export function defaultDeps(): StoreDeps {
  return {
    api: realApi,
    cameraDefaults: COLOUR_CAMERA_DEFAULTS,
    builtinStyles: () => BUILTIN_STYLES,
    // The matcher is its own module, loaded the first time a photo asks for a match.
    loadJpegMatcher: () => import("../colour/jpegMatch").then((m) => ({ fitForPhoto: (path, adjust, info) => m.fitForPhoto(path, adjust, info) })),
    people: {
      detectionOf: people.detectionOf,
      foldPerson: people.foldPerson,
      unfoldPerson: people.unfoldPerson,
      rebindAiLayers: people.rebindAiLayers,
      predetect: people.predetect,
    },
    noteCaptures: realNoteCaptures,
    captureAutoSelect: realAutoSelect,
    dispatch: dispatchWindowEvent,
    warn: (text, err) => console.warn(text, err),
  };
}
