// Small sRGB renders of photos with their stored records, on the shared off-screen renderer:
// prints, contact sheets, the clipboard copy, the LUT export and the analysis tools use them.

import { api } from "../core/api";
import { fitLongEdge, withOffscreen } from "../develop/renderer";
import { photoInputs, preparePhoto, type RecordMapper } from "./prepare";

export type { RecordMapper } from "./prepare";

export interface PrintRender {
  path: string;
  w: number;
  h: number;
  /** w x h x 3 bytes, top row first. */
  rgb: Uint8Array;
}

/**
 * Renders each photo (decoded at half size) with its stored record, or the mapper's result,
 * at a longer side of at most `longEdge` pixels (never enlarged); one render at a time,
 * read back without holding the page.
 * `progress` hears each photo's index before its render. With `stall`, the pixels are read back
 * the way that holds the page until the GPU is done, for a command the photographer waits on.
 */
export async function renderForPrint(paths: readonly string[], longEdge: number, progress?: (index: number) => void, mapper?: RecordMapper, stall = false): Promise<PrintRender[]> {
  const out: PrintRender[] = [];
  for (const [index, path] of paths.entries()) {
    progress?.(index);
    const frame = await api.decode(path, true);
    const inputs = await photoInputs(path, frame, mapper);
    const one = await withOffscreen(async (r) => {
      preparePhoto(r, frame, inputs);
      const size = r.outputSize();
      if (!size) throw new Error("no photo to render");
      const { w, h } = fitLongEdge(size.w, size.h, Math.max(1, longEdge));
      // Read back without stalling: edited thumbnails render here while the photographer works.
      const rgb = stall ? r.renderPixels(w, h, "srgb", 8, { resample: true }) : await r.renderPixelsAsync(w, h, "srgb", 8, { resample: true });
      return { path, w, h, rgb: rgb as Uint8Array };
    });
    out.push(one);
  }
  return out;
}
