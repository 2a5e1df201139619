// Where a recent folder lives, as one short line: the computer or the volume, then the
// folders below it, the user's well-known folders under their own names.

import { below, COMPUTER_WORD, partsOf, trimSlash, WELL_KNOWN, type Place } from "../../library/panel";

export type { Place };

/** The places of a `home_dirs` reply. */
export const placesOf = (v: unknown): Place[] =>
  Array.isArray(v) ? v.filter((p): p is Place => !!p && typeof p.name === "string" && typeof p.path === "string") : [];

/** What stands for this computer when the phone link names none. */
export const THIS_COMPUTER = COMPUTER_WORD;

/** The user folders `home_dirs` names besides the home folder (their XDG paths may be localised). */
const XDG_PLACES = new Set(["Pictures", "Desktop", "Downloads"]);

/**
 * The location line of a folder. `places` is the reply of `home_dirs`: "Home", the user
 * folders, then the mounted volumes; `translate` turns a folder word into the page's language.
 */
export function locationLine(path: string, places: readonly Place[], computer: string, translate: (word: string) => string = (w) => w): string {
  const p = trimSlash(path);
  const join = (head: string, rest: string[]) => [head, ...rest].join(" › ");
  // The user folders first: a localised XDG folder ("Bilder") still reads as the pictures folder.
  for (const place of places) {
    if (!XDG_PLACES.has(place.name)) continue;
    const rest = below(p, place.path);
    if (rest !== null) return join(computer, [translate(WELL_KNOWN[place.name]), ...partsOf(rest)]);
  }
  const home = places.find((pl) => pl.name === "Home");
  const inHome = home ? below(p, home.path) : null;
  if (inHome !== null) {
    const [first, ...rest] = partsOf(inHome);
    if (first === undefined) return computer;
    return join(computer, [WELL_KNOWN[first] ? translate(WELL_KNOWN[first]) : first, ...rest]);
  }
  // Volumes: the deepest mount point holding the folder names it.
  let best: { name: string; rest: string; depth: number } | null = null;
  for (const place of places) {
    if (place.name === "Home" || XDG_PLACES.has(place.name)) continue;
    const rest = below(p, place.path);
    const depth = partsOf(place.path).length;
    if (rest !== null && (!best || depth > best.depth)) best = { name: place.name, rest, depth };
  }
  if (best) return join(best.name, partsOf(best.rest));
  return join(computer, partsOf(p));
}

/** The name of this computer from the phone link's status, else the generic one. */
export function computerName(linkStatus: unknown): string {
  const o = linkStatus && typeof linkStatus === "object" ? (linkStatus as Record<string, unknown>) : {};
  return typeof o.name === "string" && o.name.trim() ? o.name.trim() : THIS_COMPUTER;
}
