// A photo developed with a record over its whole frame (no crop, turn, flip, keystone or
// layers), as 8-bit sRGB for the analyses that look at the picture rather than the edit.

import { api } from "../core/api";
import type { JsonValue } from "../core/types";
import { defaultAdjust, normalizeAdjust, type Adjust } from "../develop/adjust";
import { fitLongEdge, withOffscreen, type Renderer } from "../develop/renderer";
import { profiles } from "../colour/profiles";

export interface SourcePixels {
  w: number;
  h: number;
  /** w x h x 3 bytes, top row first. */
  px: Uint8Array;
}

type Runner = <T>(job: (r: Renderer) => T | Promise<T>) => Promise<T>;

export async function renderSourcePixels(path: string, record: Adjust, longEdge = 1536, runner: Runner = withOffscreen): Promise<SourcePixels> {
  const frame = await api.decode(path, true);
  const info = frame.info;
  if (record.profile) await profiles.loadProfile(record.profile).catch(() => undefined);
  let lens: JsonValue | null = null;
  try {
    lens = (await api.lensProfile(info.lens, info.focalLen, info.aperture)) as JsonValue;
  } catch {
    lens = null;
  }
  const d = defaultAdjust();
  const adjust = normalizeAdjust({
    ...record,
    crop: { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0, aspect: "free" },
    rotate: 0,
    flipH: false,
    keystone: d.keystone,
    layers: [],
  });
  const { w, h } = fitLongEdge(info.width, info.height, longEdge);
  return runner((r) => {
    r.setSource(frame);
    r.prepare({ adjust, info, fullW: info.width, fullH: info.height, lens });
    return { w, h, px: r.renderPixels(w, h, "srgb", 8) as Uint8Array };
  });
}
