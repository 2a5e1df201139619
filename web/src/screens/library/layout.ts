// Where every cell and day header of the browser lies, computed without the DOM, so only the
// lines near the view are built and the marquee and scrolling work on cells not built yet.

import type { DisplayRow } from "../../library/browse";

export const HEADER_H = 30;
export const GAP = 6;
export const PAD = 6;
export const LIST_ROW_H = 30;

export type Line =
  | { kind: "header"; y: number; h: number; day: string; seconds: number; paths: string[] }
  | { kind: "cells"; y: number; h: number; first: number; items: DisplayRow[] };

export interface Layout {
  /** Along the scrolling axis: lines of a grid or side strip, one line of a bottom strip. */
  lines: Line[];
  /** The extent along the scrolling axis. */
  extent: number;
  cols: number;
  /** Cell width and height. */
  w: number;
  h: number;
  /** True when the strip scrolls sideways (a bottom filmstrip). */
  across: boolean;
  /** Each path's cell rectangle within the scrolled canvas. */
  rectOf: (path: string) => { x: number; y: number; w: number; h: number } | null;
}

export interface LayoutInput {
  rows: readonly DisplayRow[];
  /** The cell size s: a cell is s wide and s + 40 high. */
  size: number;
  /** The width of the scrolled area (a bottom strip: unused). */
  width: number;
  across: boolean;
  list: boolean;
  /** Day of each row (local date), when day headers are shown; null for rows without one. */
  dayOf?: (row: DisplayRow) => { day: string; seconds: number } | null;
}

export function layoutOf({ rows, size, width, across, list, dayOf }: LayoutInput): Layout {
  const w = list ? Math.max(200, width - 2 * PAD) : size;
  const h = list ? LIST_ROW_H : size + 40;
  const rects = new Map<string, { x: number; y: number; w: number; h: number }>();
  const lines: Line[] = [];
  if (across && !list) {
    rows.forEach((r, i) => rects.set(r.row.path, { x: PAD + i * (w + GAP), y: PAD, w, h }));
    lines.push({ kind: "cells", y: PAD, h, first: 0, items: [...rows] });
    return { lines, extent: PAD * 2 + rows.length * (w + GAP), cols: rows.length, w, h, across: true, rectOf: (p) => rects.get(p) ?? null };
  }
  const cols = list ? 1 : Math.max(1, Math.floor((width - 2 * PAD + GAP) / (w + GAP)));
  let y = PAD;
  let i = 0;
  // Rows of one day run up to the next header; without headers the whole list is one run.
  while (i < rows.length) {
    let end = rows.length;
    if (dayOf) {
      const d = dayOf(rows[i]);
      end = i + 1;
      while (end < rows.length && dayOf(rows[end])?.day === d?.day) end++;
      if (d) {
        lines.push({ kind: "header", y, h: HEADER_H, day: d.day, seconds: d.seconds, paths: rows.slice(i, end).map((r) => r.row.path) });
        y += HEADER_H;
      }
    }
    for (let at = i; at < end; at += cols) {
      const items = rows.slice(at, Math.min(end, at + cols));
      items.forEach((r, k) => rects.set(r.row.path, { x: PAD + k * (w + GAP), y, w, h }));
      lines.push({ kind: "cells", y, h, first: at, items });
      y += h + (list ? 0 : GAP);
    }
    i = end;
  }
  return { lines, extent: y + PAD, cols, w, h, across: false, rectOf: (p) => rects.get(p) ?? null };
}

/** The lines that meet [from, to] along the scrolling axis (binary search: lines are in order). */
export function linesIn(layout: Layout, from: number, to: number): Line[] {
  const { lines } = layout;
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].y + lines[mid].h < from) lo = mid + 1;
    else hi = mid;
  }
  const out: Line[] = [];
  for (let i = lo; i < lines.length && lines[i].y <= to; i++) out.push(lines[i]);
  return out;
}

/** The cells of a sideways strip that meet [from, to]. */
export function cellsAcross(layout: Layout, from: number, to: number): DisplayRow[] {
  const line = layout.lines[0];
  if (!line || line.kind !== "cells") return [];
  const step = layout.w + GAP;
  const a = Math.max(0, Math.floor((from - PAD) / step));
  const b = Math.min(line.items.length - 1, Math.floor((to - PAD) / step));
  return line.items.slice(a, b + 1);
}

/** Paths whose cells the rectangle touches (canvas coordinates). */
export function cellsInRect(layout: Layout, paths: readonly string[], r: { x: number; y: number; w: number; h: number }): string[] {
  return paths.filter((p) => {
    const c = layout.rectOf(p);
    return !!c && c.x < r.x + r.w && c.x + c.w > r.x && c.y < r.y + r.h && c.y + c.h > r.y;
  });
}

/** The scroll position that brings [start, start + size] into [pos, pos + view] at the nearest edge. */
export function scrollToNearest(pos: number, view: number, start: number, size: number): number {
  if (start < pos) return start;
  if (start + size > pos + view) return start + size - view;
  return pos;
}
