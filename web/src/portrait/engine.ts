// The portrait analysis put behind the seam the Portrait Retouch tab calls (the skin map; its
// detection and liquify fields it reaches directly), the skin map as the step that follows a
// detection made ahead of use, and what a renderer needs of one photo's portrait work (the
// viewer's and the export's).

import type { Adjust } from "../develop/adjust";
import type { PortraitPeople } from "../develop/renderer/ops/portraitMasks";
import { loadRetouch, wantsPortrait, type RetouchData } from "../develop/renderer/retouchData";
import { ensureDetection } from "./detect";
import { liquifyGrid, wantsLiquify, type LiquifyGrid } from "./liquify";
import { onPredetect } from "./people";
import { setPortraitEngine } from "./retouch";
import { ensureSkinMap, portraitMaps, skinMapOf, type PortraitMaps } from "./skinMap";

let installed = false;

/** Whether the photo's hair mask holds any hair; null before its skin map exists or without one. */
function foundHair(path: string): boolean | null {
  const hair = skinMapOf(path)?.hair;
  if (!hair) return null;
  for (let i = 0; i < hair.data.length; i += 7) if (hair.data[i] >= 128) return true;
  return false;
}

export function installPortraitEngine(): void {
  if (installed) return;
  installed = true;
  setPortraitEngine({
    ensureSkinMap: (path, record) => ensureSkinMap(path, record),
    found: (path, what) => (what === "hair" ? foundHair(path) : null),
  });
  onPredetect((path, record) => ensureSkinMap(path, record));
}

/**
 * One photo's portrait inputs for a renderer: its skin map as the renderer's masks and its
 * liquify grid, after detection and the skin map (both computed when missing). A photo whose
 * analysis fails gets no masks (the operators leave it alone) and the grid of its strokes.
 */
export async function preparePortrait(address: string, record: Adjust): Promise<{ maps: PortraitMaps | null; people: PortraitPeople | null; liquify: LiquifyGrid | null }> {
  const d = await ensureDetection(address, record).catch(() => undefined);
  const map = d ? await ensureSkinMap(address, record).catch(() => null) : null;
  const people = map && d?.faces.length ? { faces: d.faces.map((f) => ({ x: f.x, y: f.y, size: f.size })), aspect: d.aspect ?? 1 } : null;
  return { maps: map ? portraitMaps(map) : null, people, liquify: liquifyGrid(address, record, d) };
}

/**
 * Everything beside its pixels that one photo's retouching needs in a render (an export, a print,
 * a copy): the AI masks and fills its record names and, when the record asks for portrait
 * retouching, its people's skin map and faces, so that it draws what the viewer shows.
 */
export async function prepareRetouch(address: string, record: Adjust): Promise<RetouchData> {
  const data = await loadRetouch(address, record);
  if (!wantsPortrait(record)) return data;
  const p = await preparePortrait(address, record);
  return { ...data, portrait: p.maps, people: p.people };
}

/**
 * The liquify grid of a photo's record for a render: after detection when its sliders need
 * one (a photo whose analysis fails keeps the grid of its strokes); null when nothing moves.
 */
export async function liquifyFor(address: string, record: Adjust): Promise<LiquifyGrid | null> {
  const wants = wantsLiquify(record);
  if (!wants.any) return null;
  const d = wants.sliders ? await ensureDetection(address, record).catch(() => undefined) : undefined;
  return liquifyGrid(address, record, d);
}
