// What the layer and spot operations reach outside the store: the prompt, the vision
// commands, the source render and the JPEG encoder. Tests hand in stand-ins.

import type { SourcePixels } from "../../portrait/sourcePixels";
import type { StoreFields, StoreState } from "../../store";
import type { Adjust } from "../../develop/adjust";

export interface LayerStore {
  getState(): StoreState;
  setState(partial: Partial<StoreFields>): void;
}

/** A proposed source for a new spot at (x, y) with radius r (source fractions), or null. */
export type SpotSourceChooser = (x: number, y: number, r: number) => { x: number; y: number } | null;

export interface LayerEnv {
  store: LayerStore;
  ask(title: string, value: string): Promise<string | null>;
  aiMask(kind: string, jpeg: Uint8Array): Promise<Uint8Array>;
  aiLandmarks(jpeg: Uint8Array): Promise<unknown>;
  saveMask(path: string, id: string, mask: Uint8Array): Promise<unknown>;
  /** Whether a mask of that id is kept beside the photo (a layer's own mask, not one pasted from another photo). */
  hasMask?(path: string, id: string): Promise<boolean>;
  /** The photo developed over its whole frame (no crop, turn, layers), 8-bit sRGB. */
  renderSource(path: string, record: Adjust, longEdge: number): Promise<SourcePixels>;
  encodeJpeg(px: Uint8Array, w: number, h: number, quality: number): Promise<Uint8Array>;
  /** "no" where subject masks cannot be made: subjects are then found as people. */
  subjectSupport(): "unknown" | "yes" | "no";
  proposeSpotSource: SpotSourceChooser;
  /** Saved style brushes. */
  readBrushes(): unknown;
  writeBrushes(list: unknown): void;
}
