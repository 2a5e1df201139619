// Sources for new heal spots on the current photo: the retouch engine's choice (`spots.ts`)
// over a small render of the photo made ahead, once the heal tool is taken up. Until that render
// is there the engine proposes nothing and callers take their fallback.

import type { Adjust } from "../develop/adjust";
import { renderSourcePixels, type SourcePixels } from "./sourcePixels";
import { chooseSpotSource, type SpotAround, type SpotSourceOptions } from "./spots";

/** Long edge of the render spot sources are chosen on. */
const SPOT_EDGE = 512;

let held: { path: string; pic: SourcePixels } | null = null;
let pending: { path: string; job: Promise<void> } | null = null;

/** Renders the photo for spot sources (once per photo; the last photo's render is kept). */
export function prepareSpotPicture(path: string, record: Adjust, render: typeof renderSourcePixels = renderSourcePixels): Promise<void> {
  if (held?.path === path) return Promise.resolve();
  if (pending?.path === path) return pending.job;
  const job = render(path, { ...record, layers: [], spots: [], fills: [] }, SPOT_EDGE).then(
    (pic) => {
      if (pending?.path === path) held = { path, pic };
    },
    () => undefined,
  );
  pending = { path, job };
  return job;
}

/** Drops the held render (a changed photo file, a test). */
export function forgetSpotPicture(): void {
  held = null;
  pending = null;
}

/** A proposed source for a new spot at (x, y) with radius r on `path`, or null before its render is there. */
export function proposeSpotSourceOn(path: string | null, x: number, y: number, r: number, spots: readonly SpotAround[] = [], edge?: SpotSourceOptions["edge"]): { x: number; y: number } | null {
  if (!path || held?.path !== path) return null;
  return chooseSpotSource(held.pic, x, y, r, { spots, edge });
}
