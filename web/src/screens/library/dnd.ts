// Dragging photos in the browser: the drag start of a cell and the grid's drops that reorder
// the open folder's custom order.

import type { DragEvent } from "react";
import { autoScroll, dragPaths, dropSpot, fillDrag, isPageDrag, readDragPaths, type DropSpot } from "../../library/drag";
import { reorder } from "../../library/browse";
import { settings, useStore } from "../../store";

/** A cell's drag: the selection when the cell is in it, else the cell alone (made current). */
export function startCellDrag(e: DragEvent, path: string): void {
  const s = useStore.getState();
  const paths = dragPaths(path, s.selected);
  if (!s.selected.includes(path)) void s.setCurrent(path);
  fillDrag(e, paths);
}

/** Moves photos before `before` in the open folder's custom order and shows the grid in it. */
export function reorderGrid(moved: readonly string[], before: string | null): void {
  const s = useStore.getState();
  const folder = s.listing?.path;
  if (!folder || s.catalog) return;
  const all = s.images.map((i) => i.path);
  const order = reorder(all, settings.folderOrder(folder).read(), moved, before);
  settings.folderOrder(folder).write(order);
  useStore.setState({ orderRev: s.orderRev + 1 });
}

/** Where a drop in the grid would go, in the canvas's coordinates. */
export function gridSpot(scroller: HTMLElement, canvas: HTMLElement, x: number, y: number): DropSpot | null {
  const cells = [...scroller.querySelectorAll<HTMLElement>("[data-path]")].map((el) => {
    const r = el.getBoundingClientRect();
    return { path: el.dataset.path!, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  });
  const spot = dropSpot(cells, x, y);
  if (!spot) return null;
  const c = canvas.getBoundingClientRect();
  return { ...spot, x: spot.x - c.left, top: spot.top - c.top };
}

/** The scroller's handlers while a page drag is over it; `show` draws or hides the drop line. */
export function gridDropHandlers(scroller: () => HTMLElement | null, canvas: () => HTMLElement | null, show: (spot: DropSpot | null) => void) {
  const custom = () => useStore.getState().browse.sortBy === "custom" && !useStore.getState().catalog;
  return {
    onDragOver: (e: DragEvent<HTMLElement>) => {
      const el = scroller();
      if (!el || !isPageDrag(e.dataTransfer)) return;
      const { dx, dy } = autoScroll(el.getBoundingClientRect(), el, e.clientX, e.clientY);
      if (dx || dy) el.scrollBy(dx, dy);
      if (!custom()) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
      const cv = canvas();
      show(cv ? gridSpot(el, cv, e.clientX, e.clientY) : null);
    },
    onDragLeave: (e: DragEvent<HTMLElement>) => {
      const to = e.relatedTarget as Node | null;
      if (!to || !e.currentTarget.contains(to)) show(null);
    },
    onDrop: (e: DragEvent<HTMLElement>) => {
      const el = scroller();
      const cv = canvas();
      show(null);
      const paths = readDragPaths(e.dataTransfer);
      if (!el || !cv || !paths.length || !custom()) return;
      e.preventDefault();
      const spot = gridSpot(el, cv, e.clientX, e.clientY);
      reorderGrid(paths, spot?.before ?? null);
    },
  };
}
