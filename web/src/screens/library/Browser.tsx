// The browser: one cell per photo of the open folder, with its thumbnail. A cell follows only
// whether its own photo is current or selected, so a click re-renders the cells that change.

import { memo, useEffect } from "react";
import { api } from "../../core/api";
import type { Entry } from "../../core/types";
import { setThumb, useStore } from "../../store";

const THUMB_SIZE = 400;
const THUMB_JOBS = 4;
const thumbWanted = new Set<string>();
let thumbRunning = 0;
const thumbQueue: string[] = [];

/** Fetches thumbnails a few at a time, each once (one that fails waits for the next start). */
function wantThumb(path: string): void {
  if (thumbWanted.has(path)) return;
  thumbWanted.add(path);
  thumbQueue.push(path);
  pumpThumbs();
}

function pumpThumbs(): void {
  while (thumbRunning < THUMB_JOBS && thumbQueue.length) {
    const path = thumbQueue.shift()!;
    thumbRunning++;
    api
      .thumbUrl(path, THUMB_SIZE)
      .then((url) => setThumb(path, url))
      .catch(() => undefined)
      .finally(() => {
        thumbRunning--;
        pumpThumbs();
      });
  }
}

/** The selection as a set, made once per selection list (each browser cell asks it). */
const selectionSets = new WeakMap<readonly string[], ReadonlySet<string>>();
export function selectionSet(selected: readonly string[]): ReadonlySet<string> {
  let set = selectionSets.get(selected);
  if (!set) selectionSets.set(selected, (set = new Set(selected)));
  return set;
}

/** One cell: it follows only whether its own photo is current or selected, and its thumbnail. */
const BrowserCell = memo(function BrowserCell({ entry }: { entry: Entry }) {
  const path = entry.path;
  const current = useStore((s) => s.current === path);
  const selected = useStore((s) => selectionSet(s.selected).has(path));
  const thumb = useStore((s) => s.thumbs[path]);
  return (
    <div
      data-path={path}
      className={`cell${current ? " current" : ""}${selected ? " selected" : ""}`}
      onClick={(e) => void useStore.getState().setCurrent(path, e.shiftKey ? "range" : e.metaKey || e.ctrlKey ? "toggle" : undefined)}
    >
      {thumb ? <img src={thumb} alt="" draggable={false} /> : <div className="cell-ph" />}
      <span className="cell-name" data-notr="">
        {entry.name}
      </span>
    </div>
  );
});

export function Browser() {
  const images = useStore((s) => s.images);
  useEffect(() => {
    const thumbs = useStore.getState().thumbs;
    for (const i of images) if (!thumbs[i.path]) wantThumb(i.path);
  }, [images]);
  return (
    <div className="browser" data-testid="browser">
      {images.map((i) => (
        <BrowserCell key={i.path} entry={i} />
      ))}
    </div>
  );
}

