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
  for (const path of paths) if (!known.has(path)) fresh.push({ path, at });
}

/** The fresh captures recorded so far, oldest first. */
export function freshCaptures(): readonly FreshCapture[] {
  return fresh;
}

export function clearFreshCaptures(): void {
  fresh = [];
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
