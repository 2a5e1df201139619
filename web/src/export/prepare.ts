// One photo made ready for an off-screen render: the record as edited (or its camera defaults),
// the look-up table, camera profile and lens profile it names, its AI masks and fills, the skin
// map of its people when it asks for portrait retouching, and its output geometry. The
// export loop, print renders, the clipboard copy and the browser's per-recipe exports share it.

import { api } from "../core/api";
import type { DecodedFrame } from "../core/frame";
import type { Info, JsonValue } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { outputGeometry, type OutputGeometry } from "../develop/geometry";
import { loadLut } from "../develop/lut";
import type { Renderer } from "../develop/renderer";
import { applyRetouch, wantsPortrait, type RetouchData } from "../develop/renderer/retouchData";
import { liquifyFor, prepareRetouch } from "../portrait/engine";
import { asShotWhiteBalance, loadCameraProfile } from "../colour";
import type { TempTint } from "../colour/wb";
import { cameraDefaultAdjust, realPath, useStore } from "../store";

export type RecordMapper = (record: Adjust, path: string) => Adjust;

export interface PhotoInputs {
  adjust: Adjust;
  info: Info;
  asShot: TempTint;
  lens: JsonValue | null;
  /** The undecimated source size the record's geometry refers to. */
  fullW: number;
  fullH: number;
  geometry: OutputGeometry;
  /** The AI mask bitmaps and fills the record names, and its people's skin map (null: it needs none). */
  retouch: RetouchData | null;
}

const asShotCache = new Map<string, TempTint>();

/** The as-shot white balance of a photo, kept per path while the page is open. */
export function asShotTT(address: string, info: Info): TempTint {
  const key = realPath(address);
  let tt = asShotCache.get(key);
  if (!tt) {
    tt = asShotWhiteBalance(info);
    asShotCache.set(key, tt);
  }
  return tt;
}

/** The stored record of a photo, or its camera defaults when it has none yet. */
function storedRecord(address: string, info: Info): Adjust {
  const own = useStore.getState().sidecars[address]?.adjust;
  return own ? structuredClone(own) : cameraDefaultAdjust(info);
}

async function lensOf(address: string, info: Info): Promise<JsonValue | null> {
  const known = useStore.getState().lenses;
  const cached = known[address] ?? known[realPath(address)];
  if (cached !== undefined) return cached;
  if (!info.lens) return null;
  try {
    return ((await api.lensProfile(info.lens, info.focalLen, info.aperture)) as JsonValue) ?? null;
  } catch {
    return null;
  }
}

/** Whether a record names AI masks or fills, whose pixels are read beside the photo, or asks for its people's skin map. */
const namesRetouch = (a: Adjust): boolean => (a.fills?.length ?? 0) > 0 || (a.layers ?? []).some((l) => l.mask?.ai?.id) || wantsPortrait(a);

/**
 * Everything a render of the photo needs besides its pixels. A look-up table, camera profile,
 * lens profile, AI mask or fill that cannot be loaded is left out: the photo renders without it.
 */
export async function photoInputs(address: string, frame: DecodedFrame, mapper?: RecordMapper): Promise<PhotoInputs> {
  // A photo whose sidecar cannot be read renders with its camera defaults.
  await useStore.getState().ensureSidecar(address).catch(() => undefined);
  const s = useStore.getState();
  const info = s.infos[realPath(address)] ?? s.infos[address] ?? frame.info;
  const base = storedRecord(address, info);
  const adjust = mapper ? mapper(base, address) : base;
  const lutPath = adjust.lut?.path;
  if (lutPath) await loadLut(lutPath).catch(() => undefined);
  if (adjust.profile) await loadCameraProfile(adjust.profile).catch(() => undefined);
  const lens = await lensOf(address, info);
  const loaded = namesRetouch(adjust) ? await prepareRetouch(address, adjust).catch(() => null) : null;
  // Every render of the photo draws its liquify: the grid goes with the retouch data.
  const liquify = await liquifyFor(address, adjust).catch(() => null);
  const retouch = loaded || liquify ? { masks: new Map(), fills: [], ...loaded, liquify } : null;
  const fullW = info.width || frame.width * (frame.half ? 2 : 1);
  const fullH = info.height || frame.height * (frame.half ? 2 : 1);
  return { adjust, info, asShot: asShotTT(address, info), lens, fullW, fullH, geometry: outputGeometry(adjust, fullW, fullH), retouch };
}

/** Gives the renderer the photo's pixels and inputs; a renderer never keeps another photo's masks or fills. */
export function preparePhoto(r: Renderer, frame: DecodedFrame, p: PhotoInputs): void {
  r.setSource(frame);
  r.prepare({ adjust: p.adjust, info: p.info, asShot: { ...p.asShot }, fullW: p.fullW, fullH: p.fullH, lens: p.lens });
  applyRetouch(r, p.retouch);
}
