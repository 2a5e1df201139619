// Photos dragged inside the page: what a drag carries, where a reorder drop goes in the grid,
// and when the grid scrolls under a dragged photo. The browser and the album rows use these.

import type { DragEvent } from "react";

/** The page's own drag data: a JSON list of image addresses. */
export const PATHS_TYPE = "application/x-halvane-paths";

/** What dragging a cell takes: the selection when the cell is in it, else the cell alone. */
export function dragPaths(cell: string, selected: readonly string[]): string[] {
  return selected.includes(cell) ? [...selected] : [cell];
}

type Transfer = Pick<DataTransfer, "types" | "getData">;

/** The paths of a page drag; nothing for other drags or data that is not a list of texts. */
export function readDragPaths(dt: Transfer | null | undefined): string[] {
  if (!dt || !Array.from(dt.types ?? []).includes(PATHS_TYPE)) return [];
  try {
    const v: unknown = JSON.parse(dt.getData(PATHS_TYPE));
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export const isPageDrag = (dt: Pick<DataTransfer, "types"> | null | undefined): boolean => !!dt && Array.from(dt.types ?? []).includes(PATHS_TYPE);

export interface CellBox {
  path: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface DropSpot {
  /** The path the dragged photos go before; null at the very end. */
  before: string | null;
  /** Where the 3 px line is drawn: its left edge, top and height. */
  x: number;
  top: number;
  height: number;
}

/**
 * Where a reorder drop at (x, y) goes among the cells (in document order): the row nearest the
 * pointer, then the first cell of it whose centre lies right of the pointer.
 */
export function dropSpot(cells: readonly CellBox[], x: number, y: number): DropSpot | null {
  if (!cells.length) return null;
  const dist = (c: CellBox) => (y >= c.top && y <= c.bottom ? 0 : Math.min(Math.abs(y - c.top), Math.abs(y - c.bottom)));
  const nearest = cells.reduce((a, b) => (dist(b) < dist(a) ? b : a));
  const row = cells.filter((c) => Math.abs(c.top - nearest.top) <= 2).sort((a, b) => a.left - b.left);
  const height = nearest.bottom - nearest.top;
  const at = row.findIndex((c) => (c.left + c.right) / 2 > x);
  let lineX: number;
  let before: string | null;
  if (at >= 0) {
    const cell = row[at];
    lineX = at === 0 ? cell.left - 3 : (row[at - 1].right + cell.left) / 2;
    before = cell.path;
  } else {
    const last = row[row.length - 1];
    lineX = last.right + 3;
    const i = cells.indexOf(last);
    before = cells[i + 1]?.path ?? null;
  }
  return { before, x: lineX - 1.5, top: row[0].top, height };
}

const EDGE = 44;
const STEP = 18;

/** How far a container scrolls under a dragged photo: sideways for a strip that only scrolls sideways. */
export function autoScroll(
  box: { left: number; right: number; top: number; bottom: number },
  scroll: { scrollWidth: number; clientWidth: number; scrollHeight: number; clientHeight: number },
  x: number,
  y: number,
): { dx: number; dy: number } {
  const sideways = scroll.scrollWidth > scroll.clientWidth && scroll.scrollHeight <= scroll.clientHeight;
  if (sideways) return { dx: x < box.left + EDGE ? -STEP : x > box.right - EDGE ? STEP : 0, dy: 0 };
  return { dx: 0, dy: y < box.top + EDGE ? -STEP : y > box.bottom - EDGE ? STEP : 0 };
}

/** Puts the paths on a starting drag, with a count badge for several photos. */
export function fillDrag(e: DragEvent, paths: readonly string[]): void {
  e.dataTransfer.setData(PATHS_TYPE, JSON.stringify(paths));
  e.dataTransfer.effectAllowed = "copyMove";
  if (paths.length < 2) return;
  const badge = document.createElement("div");
  badge.className = "drag-badge";
  badge.textContent = `${paths.length}장`;
  document.body.appendChild(badge);
  e.dataTransfer.setDragImage(badge, -10, -10);
  // The drag image is taken now; the element is not needed after this event.
  setTimeout(() => badge.remove(), 0);
}

/** Handlers that make an element a drop target for page drags. */
export function dropTarget(onPaths: (paths: string[]) => unknown) {
  return {
    onDragOver: (e: DragEvent<HTMLElement>) => {
      if (!isPageDrag(e.dataTransfer)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      e.currentTarget.classList.add("drop-on");
    },
    onDragLeave: (e: DragEvent<HTMLElement>) => e.currentTarget.classList.remove("drop-on"),
    onDrop: (e: DragEvent<HTMLElement>) => {
      e.currentTarget.classList.remove("drop-on");
      const paths = readDragPaths(e.dataTransfer);
      if (!paths.length) return;
      e.preventDefault();
      e.stopPropagation();
      void onPaths(paths);
    },
  };
}
