// Fresh captures as the capture screens see them: which photos arrived, and when. The store
// reports arrivals here; the camera and hot-folder screens read them.

import { settings } from "../store/settings";

export interface FreshCapture {
  path: string;
  at: number;
}

let sourceActive = false;
let fresh: FreshCapture[] = [];
let lastArrival = 0;
const savedAt = new Map<string, number>();
let arrivalListener: ((paths: string[], at: number) => void) | null = null;
const FRESH_MS = 60_000;
const SAVED_MAX = 400;

/** The camera store hears of each batch of new captures (its count and newest shot). */
export function onNewCaptures(listener: ((paths: string[], at: number) => void) | null): void {
  arrivalListener = listener;
}

/** The capture screens say whether a capture source (Wi-Fi camera, tethering, a camera model) is on. */
export function setCaptureSourceActive(on: boolean): void {
  sourceActive = on;
}

/** Records new photos as fresh captures when a capture source is active, or when forced. */
export function noteCaptures(paths: readonly string[], force = false): void {
  if (!paths.length || !(sourceActive || force)) return;
  const at = Date.now();
  lastArrival = at;
  const known = new Set(fresh.map((c) => c.path));
  const added: string[] = [];
  for (const path of paths) {
    if (known.has(path)) continue;
    known.add(path);
    added.push(path);
    fresh.push({ path, at });
  }
  if (added.length) arrivalListener?.(added, at);
}

/** The camera's save time of each file the tethered session reported (ms since the epoch). */
export function noteSaveTimes(files: readonly unknown[], times: readonly unknown[]): void {
  files.forEach((f, i) => {
    const t = times[i];
    if (typeof f !== "string" || typeof t !== "number" || !(t > 0)) return;
    savedAt.delete(f);
    savedAt.set(f, t);
  });
  while (savedAt.size > SAVED_MAX) savedAt.delete(savedAt.keys().next().value as string);
}

const arrivalOf = (path: string): number | undefined => fresh.find((c) => c.path === path)?.at;

/** The photo arrived as a capture within the last minute. */
export function isFreshCapture(path: string): boolean {
  const at = arrivalOf(path);
  return at !== undefined && Date.now() - at < FRESH_MS;
}

/** A capture arrived within the last `ms`. */
export function capturesArriving(ms = 2500): boolean {
  return lastArrival > 0 && Date.now() - lastArrival < ms;
}

/** How long ago the capture was saved by the camera, else since the page saw it arrive. */
export function sinceArrival(path: string): { ms: number; from: "saved" | "seen" } | null {
  const saved = savedAt.get(path);
  if (saved !== undefined) return { ms: Date.now() - saved, from: "saved" };
  const at = arrivalOf(path);
  return at !== undefined ? { ms: Date.now() - at, from: "seen" } : null;
}

/** The fresh captures recorded so far, oldest first. */
export function freshCaptures(): readonly FreshCapture[] {
  return fresh;
}

export function clearFreshCaptures(): void {
  fresh = [];
  lastArrival = 0;
  savedAt.clear();
}

/** Jumping to the newest capture is on unless "halvane.capAutoSelect" is "0". */
export function captureAutoSelect(): boolean {
  return settings.captureAutoSelect.read();
}

/** Resolves once no capture has arrived within the quiet time. */
export function capturesQuiet(quietMs = 2500): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (Date.now() - lastArrival >= quietMs) resolve();
      else setTimeout(check, 300);
    };
    check();
  });
}
