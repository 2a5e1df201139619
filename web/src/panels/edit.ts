// How the panels write the current photo's record. A gesture (a drag, a held key) belongs to
// the photo it began on: once another photo becomes current it writes nothing more, and the
// store has already closed the first photo's undo step on the way.

import { defaultAdjust, type Adjust } from "../develop/adjust";
import { useStore } from "../store";
import { setPath } from "./paths";

interface Gesture {
  address: string;
  stopped: boolean;
}

let gesture: Gesture | null = null;

useStore.subscribe(
  (s) => s.current,
  () => {
    if (gesture) gesture.stopped = true;
  },
);

/** Starts a gesture on the current photo. */
export function beginGesture(): void {
  const cur = useStore.getState().current;
  gesture = cur ? { address: cur, stopped: false } : null;
}

/** True while a gesture runs and still belongs to the current photo. */
export function gestureLive(): boolean {
  return !!gesture && !gesture.stopped && gesture.address === useStore.getState().current;
}

/** A live change (no undo step); inside a gesture only while its photo is still current. */
export function liveEdit(edit: (a: Adjust) => void): void {
  const s = useStore.getState();
  if (gesture) {
    if (gesture.stopped || gesture.address !== s.current) {
      gesture.stopped = true;
      return;
    }
  }
  s.update(edit);
}

/** Ends the gesture with an undo step, unless it was stopped by a change of photo. */
export function endGesture(): void {
  const g = gesture;
  gesture = null;
  if (g && g.stopped) return;
  useStore.getState().commit();
}

/** One change with its own undo step. */
export function commitEdit(edit: (a: Adjust) => void): void {
  useStore.getState().update(edit, { commit: true });
}

// Fields a fresh record has; the others (the portrait groups) are kept only while they hold values.
const ALWAYS = new Set(Object.keys(defaultAdjust()));

/** Removes the top-level groups that clearing keys inside them left empty, where the record has no default for them. */
function dropEmptied(a: Adjust, paths: readonly string[]): void {
  const bag = a as unknown as Record<string, unknown>;
  for (const path of paths) {
    const top = path.split(".")[0];
    if (top === path || ALWAYS.has(top)) continue;
    const v = bag[top];
    if (v && typeof v === "object" && !Array.isArray(v) && !Object.keys(v).length) delete bag[top];
  }
}

/** Sets dotted paths of the current record and commits. */
export function setFields(values: Record<string, unknown>): void {
  commitEdit((a) => {
    for (const [path, v] of Object.entries(values)) setPath(a, path, v);
    dropEmptied(a, Object.keys(values));
  });
}

/** Sets one dotted path live. */
export function setFieldLive(path: string, value: unknown): void {
  liveEdit((a) => setPath(a, path, value));
}
