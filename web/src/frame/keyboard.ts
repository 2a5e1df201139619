// The main window's key dispatch: a few fixed keys, then the user's key map.

import { useStore, type StoreState } from "../store";
import { visibleRows } from "../store/selection";
import { performAction } from "./actions";
import { actionForKey, keyString, loadKeymap, type KeyMap } from "./keys";
import { updateBlocking } from "./update";

const ARROWS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"]);

function typing(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "SELECT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

/** Columns of the grid as laid out: cells sharing the first cell's top. */
function gridColumns(): number {
  const cells = [...document.querySelectorAll<HTMLElement>("[data-path]")];
  if (!cells.length) return 1;
  const top = cells[0].getBoundingClientRect().top;
  return Math.max(1, cells.filter((c) => Math.abs(c.getBoundingClientRect().top - top) < 2).length);
}

type Store = { getState: () => StoreState; setState: (p: Partial<StoreState>) => void };

export function dispatchKey(e: KeyboardEvent, store: Store = useStore, map: KeyMap = loadKeymap()): boolean {
  if (updateBlocking() || typing(e.target)) return false;
  const s = store.getState();
  const plain = !e.metaKey && !e.ctrlKey && !e.altKey;
  if (s.slideshow && (e.key === "Escape" || e.key === " ")) {
    s.setView({ slideshow: false });
    e.preventDefault();
    return true;
  }
  const forward = e.key === "ArrowRight" || e.key === "ArrowDown";
  if (plain && ARROWS.has(e.key)) {
    const shown = s.selected.length > 1 && !s.grid;
    if (shown && !e.shiftKey) {
      // Step through the photos shown side by side (the first four selected in image order).
      const order = s.images.map((i) => i.path).filter((p) => s.selected.includes(p));
      const ring = s.compare ? order.slice(0, 4) : order;
      const at = s.current ? ring.indexOf(s.current) : -1;
      const next = ring[(at + (forward ? 1 : -1) + ring.length) % ring.length];
      if (next) void s.setCurrent(next, "keep");
      e.preventDefault();
      return true;
    }
    const rows = visibleRows(s).map((r) => r.path);
    const at = s.current ? rows.indexOf(s.current) : -1;
    const by = s.grid && (e.key === "ArrowUp" || e.key === "ArrowDown") ? gridColumns() : 1;
    const next = rows[Math.min(rows.length - 1, Math.max(0, at + (forward ? by : -by)))];
    if (next && next !== s.current) void s.setCurrent(next, e.shiftKey ? "range" : undefined);
    e.preventDefault();
    return true;
  }
  if (plain && !e.shiftKey && e.key === "Enter" && s.tool === "crop") {
    s.setTool("hand");
    return true;
  }
  if (plain && !e.shiftKey && e.key === "Escape") {
    s.setTool("hand");
    s.setView({ compare: false });
    return true;
  }
  const id = actionForKey(map, keyString(e));
  if (!id) return false;
  e.preventDefault();
  const several = s.compare && s.selected.length > 1;
  performAction(id, several && s.current ? [s.current] : undefined, e.shiftKey, store);
  return true;
}

let installed: (() => void) | null = null;

/** Listens to the window's keys; returns the uninstaller. A second install while one is live does nothing. */
export function installKeyboard(): () => void {
  if (installed) return () => undefined;
  let map = loadKeymap();
  const onKeymap = () => (map = loadKeymap());
  const onKey = (e: KeyboardEvent) => void dispatchKey(e, useStore, map);
  window.addEventListener("halvane-keymap", onKeymap);
  window.addEventListener("keydown", onKey);
  const uninstall = () => {
    window.removeEventListener("halvane-keymap", onKeymap);
    window.removeEventListener("keydown", onKey);
    if (installed === uninstall) installed = null;
  };
  installed = uninstall;
  return uninstall;
}
