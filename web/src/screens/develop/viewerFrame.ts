// What the viewer column draws: the record of the shown photo (the preview, the camera
// defaults while "before" is on, or the photo's own record) and the viewer's options.

import type { Adjust } from "../../develop/adjust";
import type { DrawOptions, Prepared } from "../../develop/renderer";
import type { Info, JsonValue } from "../../core/types";
import { cameraDefaultAdjust, realPath, shownAdjust, type StoreState } from "../../store";

const WHOLE_FRAME = { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0 };
const uncropped = new WeakMap<Adjust, Adjust>();

/** The record with its crop set aside: the crop tool shows the whole keystoned frame. */
function wholeFrame(a: Adjust): Adjust {
  let out = uncropped.get(a);
  if (!out) {
    out = { ...a, crop: { ...a.crop, ...WHOLE_FRAME } };
    uncropped.set(a, out);
  }
  return out;
}

/** The record drawn for `address`: a held preview, the camera defaults while before, else its own (uncropped while cropping). */
export function drawnAdjust(s: StoreState, address: string): Adjust | null {
  const own = address === s.current ? shownAdjust(s) : (s.sidecars[address]?.adjust ?? null);
  if (!own) return null;
  if (address === s.current && s.previewAdjust) return s.previewAdjust;
  if (s.before) return cameraDefaultAdjust(infoOf(s, address));
  return address === s.current && s.tool === "crop" ? wholeFrame(own) : own;
}

export function infoOf(s: Pick<StoreState, "infos">, address: string): Info | null {
  return s.infos[realPath(address)] ?? s.infos[address] ?? null;
}

/** What the renderer is prepared with. */
export function preparedFor(adjust: Adjust, info: Info | null, frameInfo: Info, lens: JsonValue | null | undefined): Prepared {
  const i = info ?? frameInfo;
  return { adjust, info: i, fullW: i.width, fullH: i.height, lens: lens ?? null };
}

/** The viewer background: "r,g,b" in 0..1 (the view menu's greys), or the renderer's own. */
export function backgroundOf(bg: string | null): DrawOptions["bg"] {
  if (!bg) return null;
  const parts = bg.split(",").map(Number);
  return parts.length === 3 && parts.every((n) => Number.isFinite(n)) ? [parts[0], parts[1], parts[2]] : bg;
}
