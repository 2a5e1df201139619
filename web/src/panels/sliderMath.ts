// The numbers behind a slider: snapping, the arrow-key step, typed values and scrubbing.

export interface Range {
  min: number;
  max: number;
  step: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

/** The nearest step from min, within the range, rounded to 6 decimals. */
export function snap(v: number, r: Range): number {
  const step = r.step > 0 ? r.step : 1;
  const s = Math.round((clamp(v, r.min, r.max) - r.min) / step) * step + r.min;
  return round6(Math.min(r.max, s));
}

/** One arrow-key press: a coarser step on fine sliders, x10 with Shift, x0.1 with Alt. */
export function arrowStep(r: Range, mods: { shift?: boolean; alt?: boolean }): number {
  const base = r.step >= 1 ? r.step : Math.max(r.step, (r.max - r.min) / 100);
  return Math.max(r.step, base * (mods.shift ? 10 : 1) * (mods.alt ? 0.1 : 1));
}

/** The value after an arrow key, snapped. */
export function stepped(value: number, dir: 1 | -1, r: Range, mods: { shift?: boolean; alt?: boolean }): number {
  return snap(value + dir * arrowStep(r, mods), r);
}

/** A typed value: clamped to the range but kept as typed; null when it is not a number. */
export function typedValue(text: string, r: Pick<Range, "min" | "max">): number | null {
  const t = text.trim().replace(",", ".");
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? clamp(n, r.min, r.max) : null;
}

/** Value change per pixel of a label scrub: 1/300 of the range, fine with Alt, coarse with Shift. */
export function scrubRate(r: Pick<Range, "min" | "max">, mods: { shift?: boolean; alt?: boolean }): number {
  return ((r.max - r.min) / 300) * (mods.alt ? 0.1 : 1) * (mods.shift ? 4 : 1);
}

/** The shown number: the format when given, else at most two decimals. */
export function shown(v: number, fmt?: (v: number) => string): string {
  if (fmt) return fmt(v);
  return String(Math.round(v * 100) / 100);
}

/** The stepper's next value: the next multiple of step below or above, clamped. */
export function nextMultiple(value: number, dir: 1 | -1, step: number, min: number, max: number): number {
  const q = value / step;
  const k = dir > 0 ? Math.floor(q + 1e-9) + 1 : Math.ceil(q - 1e-9) - 1;
  return round6(clamp(k * step, min, max));
}
