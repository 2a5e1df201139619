// Page-wide services that every window starts once: error and hold logging, the update
// screen's poll and the translator.

import { api } from "../core/api";

const HOLD_TICK_MS = 250;
const HOLD_LATE_MS = 1500;
const HOLD_LINES = 40;

/** Logs when the page thread was held: a timer tick far later than asked. */
export function startHoldMonitor(log: (t: string) => unknown = (t) => api.log(t)): () => void {
  let expected = performance.now() + HOLD_TICK_MS;
  let visible = document.visibilityState === "visible";
  let lines = 0;
  const t = setInterval(() => {
    const now = performance.now();
    const late = now - expected;
    const visibleNow = document.visibilityState === "visible";
    if (late > HOLD_LATE_MS && visible && visibleNow && lines < HOLD_LINES) {
      lines++;
      void log(`page held ${Math.round(late)} ms`);
    }
    visible = visibleNow;
    expected = now + HOLD_TICK_MS;
  }, HOLD_TICK_MS);
  return () => clearInterval(t);
}

export function errorLine(message: string, file?: string, line?: number, col?: number): string {
  const name = file ? file.split("/").pop() : "";
  return name ? `error: ${message} @ ${name}:${line ?? 0}:${col ?? 0}` : `error: ${message}`;
}

export function installErrorLogging(): void {
  window.addEventListener("error", (e) => void api.log(errorLine(e.message, e.filename, e.lineno, e.colno)));
  window.addEventListener("unhandledrejection", (e) => {
    const r = e.reason as unknown;
    void api.log(`rejection: ${r instanceof Error ? r.message : String(r)}`);
  });
  // A pointer that was already released makes these throw; that is never worth a page error.
  const proto = Element.prototype;
  for (const name of ["setPointerCapture", "releasePointerCapture"] as const) {
    const orig = proto[name];
    proto[name] = function (this: Element, id: number) {
      try {
        orig.call(this, id);
      } catch {
        /* ignored on purpose */
      }
    };
  }
}
