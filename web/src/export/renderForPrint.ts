// Small sRGB renders of photos with their stored records, on the shared off-screen renderer:
// prints, contact sheets, the LUT export and the analysis tools use them.

import { api } from "../core/api";
import type { Adjust } from "../develop/adjust";
import { fitLongEdge, withOffscreen } from "../develop/renderer";
import { cameraDefaultAdjust, realPath, useStore } from "../store";

export interface PrintRender {
  path: string;
  w: number;
  h: number;
  /** w x h x 3 bytes, top row first. */
  rgb: Uint8Array;
}

export type RecordMapper = (record: Adjust, path: string) => Adjust;

/** The stored record of a photo, or its camera defaults when it has none yet. */
function storedRecord(path: string, info: Parameters<typeof cameraDefaultAdjust>[0]): Adjust {
  const own = useStore.getState().sidecars[path]?.adjust;
  return own ? structuredClone(own) : cameraDefaultAdjust(info);
}

/**
 * Renders each photo (decoded at half size) with its stored record, or the mapper's result,
 * at a longer side of at most `longEdge` pixels (never enlarged); one render at a time.
 */
export async function renderForPrint(paths: readonly string[], longEdge: number, progress?: (done: number, total: number) => void, mapper?: RecordMapper): Promise<PrintRender[]> {
  const out: PrintRender[] = [];
  for (const path of paths) {
    const frame = await api.decode(path, true);
    const s = useStore.getState();
    const info = s.infos[realPath(path)] ?? s.infos[path] ?? frame.info;
    const base = storedRecord(path, info);
    const adjust = mapper ? mapper(base, path) : base;
    const lens = s.lenses[path] ?? s.lenses[realPath(path)] ?? null;
    const one = await withOffscreen((r) => {
      r.setSource(frame);
      r.prepare({ adjust, info, fullW: info.width, fullH: info.height, lens });
      const size = r.outputSize();
      if (!size) throw new Error("no photo to render");
      const { w, h } = fitLongEdge(size.w, size.h, Math.max(1, longEdge));
      return { path, w, h, rgb: r.renderPixels(w, h, "srgb", 8) as Uint8Array };
    });
    out.push(one);
    progress?.(out.length, paths.length);
  }
  return out;
}
