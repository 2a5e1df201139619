// Applying a style, and its strength afterwards. Each photo the style went to is remembered with
// its own record from before the click and its own styled record, so the strength blends every
// photo between its own two records (never copying one photo's crop or layers onto another);
// a photo edited any other way since is forgotten.

import { create } from "zustand";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import { blendRecords, type Style } from "../develop/styles";
import { cameraDefaultAdjust, realPath, settings, useStore, type StoreState } from "../store";
import { sameJson } from "../store/record";

interface Remembered {
  before: Adjust;
  merged: Adjust;
  /** The record this module last put on the photo. */
  put: Adjust;
}

export interface StyleMemory {
  name: string | null;
  /** Strength in percent. */
  value: number;
  photos: Record<string, Remembered>;
}

export const useStyleMemory = create<StyleMemory>()(() => ({ name: null, value: 100, photos: {} }));

const RECENT_STYLES = 8;

/** The store these act on (the page's own, or a test's). */
export interface StoreLike {
  getState: () => StoreState;
  setState: (p: Partial<StoreState>) => void;
}

/** The remembered photos still holding what this module put on them. */
export function livePhotos(m: StyleMemory = useStyleMemory.getState(), store: StoreLike = useStore): string[] {
  const sidecars = store.getState().sidecars;
  return Object.keys(m.photos).filter((a) => sameJson(sidecars[a]?.adjust, m.photos[a].put));
}

/** Applies a style to the selection (or the current photo) and remembers each photo's records. */
export async function applyStyle(style: Style, store: StoreLike = useStore): Promise<void> {
  const s = store.getState();
  const targets = s.selected.length ? s.selected : s.current ? [s.current] : [];
  if (!targets.length) return;
  const before: Record<string, Adjust> = {};
  for (const a of targets) {
    const rec = await s.ensureSidecar(a).catch(() => null);
    if (!rec) continue;
    const info = store.getState().infos[realPath(a)];
    before[a] = info && sameJson(rec.adjust, defaultAdjust()) ? cameraDefaultAdjust(info) : rec.adjust;
  }
  await store.getState().applyPreset({ name: style.name, adjust: style.adjust }, Object.keys(before));
  const photos: Record<string, Remembered> = {};
  for (const [a, b] of Object.entries(before)) {
    const merged = store.getState().sidecars[a]?.adjust;
    if (merged) photos[a] = { before: b, merged, put: merged };
  }
  useStyleMemory.setState({ name: style.name, value: 100, photos });
  settings.styleRecent.write([style.name, ...settings.styleRecent.read().filter((n) => n !== style.name)].slice(0, RECENT_STYLES));
}

/** Shows the current photo at a strength while the slider moves. */
export function previewStrength(value: number, store: StoreLike = useStore): void {
  const m = useStyleMemory.getState();
  const cur = store.getState().current;
  const own = cur && livePhotos(m, store).includes(cur) ? m.photos[cur] : null;
  useStyleMemory.setState({ value });
  store.setState({ previewAdjust: own ? blendRecords(own.before, own.merged, value / 100) : null });
}

/** Puts the strength on every remembered photo, each blended between its own two records. */
export async function applyStrength(value: number, store: StoreLike = useStore): Promise<void> {
  const m = useStyleMemory.getState();
  const name = m.name;
  store.setState({ previewAdjust: null });
  if (!name) return;
  const photos = { ...m.photos };
  for (const a of livePhotos(m, store)) {
    const own = photos[a];
    await store.getState().applyPreset({ name, adjust: blendRecords(own.before, own.merged, value / 100) }, [a]);
    const put = store.getState().sidecars[a]?.adjust;
    if (put) photos[a] = { ...own, put };
  }
  useStyleMemory.setState({ value, photos });
}
