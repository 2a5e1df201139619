// The portrait analysis put behind the seam the Portrait Retouch tab calls: detection, the
// skin map and the liquify fields, and the skin map as the step that follows a detection made
// ahead of use.

import { onPredetect } from "./people";
import { computeLiquify, onLiquifyField, setLiquifyBusy, warmLiquify } from "./liquify";
import { setPortraitEngine } from "./retouch";
import { ensureSkinMap, skinMapOf } from "./skinMap";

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
    computeLiquify: (path, liquify, done) => computeLiquify(path, liquify, done),
    onLiquifyField: (fn) => onLiquifyField(() => fn()),
    setLiquifyBusy,
    warmLiquify: (path, part) => void warmLiquify(path, part).catch(() => undefined),
  });
  onPredetect((path, record) => ensureSkinMap(path, record));
}
