// The 3D LUT a photo uses: its shown name and the recently used LUT files.

import type { Lut } from "../develop/adjust";

const RECENT_MAX = 8;
const RECENT_SHOWN = 4;

export const fileOf = (path: string): string => path.split("/").pop() ?? path;

/** The LUT's name: its TITLE, else its file name without ".cube". */
export function lutName(path: string, title: string | null | undefined): string {
  const t = title?.trim();
  return t ? t : fileOf(path).replace(/\.cube$/i, "");
}

/** The recent list with `path` in front: newest first, no repeats, at most eight. */
export const withRecent = (list: readonly string[], path: string): string[] => [path, ...list.filter((p) => p !== path)].slice(0, RECENT_MAX);

/** The recent LUTs offered as buttons: at most four, never the one applied. */
export const recentShown = (list: readonly string[], applied: string | null | undefined): string[] => list.filter((p) => p !== applied).slice(0, RECENT_SHOWN);

/** The record's LUT for a loaded file, keeping the amount of the LUT it replaces. */
export function lutFor(path: string, title: string | null, previous: Lut | null | undefined, amount?: number): Lut {
  return { path, name: lutName(path, title), amount: amount ?? previous?.amount ?? 100 };
}
