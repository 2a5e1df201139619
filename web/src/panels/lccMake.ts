// A lens-cast calibration from a photo of a white diffuser: per cell of a 48-column grid, the
// gain that brings the cell's colour to the colour at the centre.

import { halfToFloat } from "../develop/renderer/colour";

export const LCC_COLUMNS = 48;

export interface LccRecord {
  id: string;
  name: string;
  w: number;
  h: number;
  /** w x h x 3 gains, row by row, four decimals. */
  gain: number[];
  amount: number;
}

export interface HalfFrame {
  width: number;
  height: number;
  /** width x height x `channels` half floats, top row first. */
  data: Uint16Array;
  channels?: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The cell means of the grid; null marks a cell without a usable sample. */
function cellMeans(f: HalfFrame, cols: number, rows: number): (number[] | null)[] {
  const ch = f.channels ?? 3;
  const step = Math.max(1, Math.floor(Math.min(f.width / cols, f.height / rows) / 6));
  const sum = new Float64Array(cols * rows * 3);
  const count = new Uint32Array(cols * rows);
  for (let y = 0; y < f.height; y += step) {
    const cy = Math.min(rows - 1, Math.floor((y * rows) / f.height));
    for (let x = 0; x < f.width; x += step) {
      const o = (y * f.width + x) * ch;
      const r = halfToFloat(f.data[o]);
      const g = halfToFloat(f.data[o + 1]);
      const b = halfToFloat(f.data[o + 2]);
      if (Math.max(r, g, b) > 0.97 || Math.min(r, g, b) <= 0) continue;
      const c = cy * cols + Math.min(cols - 1, Math.floor((x * cols) / f.width));
      sum[c * 3] += r;
      sum[c * 3 + 1] += g;
      sum[c * 3 + 2] += b;
      count[c]++;
    }
  }
  return Array.from({ length: cols * rows }, (_, c) => (count[c] ? [sum[c * 3] / count[c], sum[c * 3 + 1] / count[c], sum[c * 3 + 2] / count[c]] : null));
}

/** One 3 x 3 smoothing pass: the mean of the existing neighbours (1 when none); `fillOnly` keeps cells that have a value. */
function smooth(cells: (number[] | null)[], cols: number, rows: number, fillOnly: boolean): (number[] | null)[] {
  return cells.map((own, i) => {
    if (fillOnly && own) return own;
    const x = i % cols;
    const y = Math.floor(i / cols);
    const acc = [0, 0, 0];
    let n = 0;
    for (let dy = -1; dy <= 1; dy++) {
      for (let dx = -1; dx <= 1; dx++) {
        const xx = x + dx;
        const yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= cols || yy >= rows) continue;
        const c = cells[yy * cols + xx];
        if (!c) continue;
        acc[0] += c[0];
        acc[1] += c[1];
        acc[2] += c[2];
        n++;
      }
    }
    return n ? acc.map((v) => v / n) : [1, 1, 1];
  });
}

/** The gain grid of a white reference frame. */
export function lccGains(f: HalfFrame): { w: number; h: number; gain: number[] } {
  const cols = LCC_COLUMNS;
  const rows = Math.max(2, Math.round((LCC_COLUMNS * f.height) / f.width));
  let cells = cellMeans(f, cols, rows);
  for (let pass = 0; pass < 4; pass++) cells = smooth(cells, cols, rows, pass < 2);
  const whole = cells.map((c) => c ?? [1, 1, 1]);
  const ref = [0, 0, 0];
  const cx = Math.floor(cols / 2);
  const cy = Math.floor(rows / 2);
  let n = 0;
  for (let dy = -1; dy <= 1; dy++) {
    for (let dx = -1; dx <= 1; dx++) {
      const y = clamp(cy + dy, 0, rows - 1);
      const x = clamp(cx + dx, 0, cols - 1);
      const c = whole[y * cols + x];
      for (let k = 0; k < 3; k++) ref[k] += c[k];
      n++;
    }
  }
  const gain: number[] = [];
  for (const c of whole) for (let k = 0; k < 3; k++) gain.push(Math.round(clamp(ref[k] / n / Math.max(c[k], 1e-6), 0.125, 8) * 1e4) / 1e4);
  return { w: cols, h: rows, gain };
}

const ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

export function lccId(random: () => number = Math.random): string {
  let s = "";
  for (let i = 0; i < 8; i++) s += ID_CHARS[Math.floor(random() * 36) % 36];
  return s;
}

/** An LCC record from a decoded white reference. */
export function makeLcc(f: HalfFrame, name: string): LccRecord {
  return { id: lccId(), name, ...lccGains(f), amount: 100 };
}

const LCC_MAX = 12;

/** The stored list with `rec` in front: newest first, unique by name, at most 12. */
export function withLcc(list: readonly LccRecord[], rec: LccRecord): LccRecord[] {
  return [rec, ...list.filter((r) => r.name !== rec.name)].slice(0, LCC_MAX);
}

const isLcc = (v: unknown): v is LccRecord => {
  const o = v as LccRecord;
  return !!o && typeof o === "object" && typeof o.id === "string" && typeof o.name === "string" && Number.isInteger(o.w) && Number.isInteger(o.h) && Array.isArray(o.gain) && o.gain.length === o.w * o.h * 3;
};

/** The well-formed records of a stored list. */
export const storedLccs = (v: unknown): LccRecord[] => (Array.isArray(v) ? v.filter(isLcc) : []);
