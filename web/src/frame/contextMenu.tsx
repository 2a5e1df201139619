// The context menu: a list at the pointer, kept inside the window.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { create } from "zustand";
import { keyLabel, loadKeymap } from "./keys";
import { actionDef } from "./registry";

export type ContextItem =
  | "sep"
  | { heading: string }
  | { chips: { label: string; title?: string; color?: string; on?: boolean; run: () => unknown }[] }
  | { label: string; run: () => unknown; shortcut?: string; disabled?: boolean; danger?: boolean; checked?: boolean; after?: string; preview?: (on: boolean) => void };

interface MenuState {
  at: { x: number; y: number } | null;
  items: ContextItem[];
}

export const useContextMenu = create<MenuState>()(() => ({ at: null, items: [] }));

export function openContextMenu(e: { clientX: number; clientY: number; preventDefault?: () => void }, items: ContextItem[]): void {
  e.preventDefault?.();
  useContextMenu.setState({ at: { x: e.clientX, y: e.clientY }, items });
}

export function closeContextMenu(): void {
  useContextMenu.setState({ at: null, items: [] });
}

/** The shown form of an action's current key, or nothing. */
export function shortcutOf(id: string): string | undefined {
  if (!actionDef(id)) return undefined;
  const k = loadKeymap()[id];
  return k ? keyLabel(k) : undefined;
}

const EDGE = 6;

export function ContextMenuHost() {
  const { at, items } = useContextMenu();
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  useLayoutEffect(() => {
    if (!at || !box.current) return setPos(null);
    const r = box.current.getBoundingClientRect();
    setPos({
      x: Math.max(EDGE, Math.min(at.x, window.innerWidth - r.width - EDGE)),
      y: Math.max(EDGE, Math.min(at.y, window.innerHeight - r.height - EDGE)),
    });
  }, [at, items]);
  useEffect(() => {
    if (!at) return;
    const onDown = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) closeContextMenu();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && closeContextMenu();
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("wheel", closeContextMenu, true);
    window.addEventListener("blur", closeContextMenu);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("wheel", closeContextMenu, true);
      window.removeEventListener("blur", closeContextMenu);
    };
  }, [at]);
  if (!at) return null;
  const run = (fn: () => unknown) => {
    closeContextMenu();
    void Promise.resolve().then(fn);
  };
  return (
    <div ref={box} className="ctx-menu" style={{ position: "fixed", left: (pos ?? at).x, top: (pos ?? at).y, zIndex: 1000 }}>
      {items.map((it, i) => {
        if (it === "sep") return <div key={i} className="ctx-sep" />;
        if ("heading" in it) return <div key={i} className="ctx-h">{it.heading}</div>;
        if ("chips" in it)
          return (
            <div key={i} className="ctx-chips">
              {it.chips.map((c, j) => (
                <button key={j} className={c.on ? "chip on" : "chip"} title={c.title} style={c.color ? { background: c.color } : undefined} onClick={() => run(c.run)}>
                  {c.label}
                </button>
              ))}
            </div>
          );
        return (
          <div
            key={i}
            className={`ctx-item${it.disabled ? " disabled" : ""}${it.danger ? " danger" : ""}`}
            onPointerEnter={() => it.preview?.(true)}
            onPointerLeave={() => it.preview?.(false)}
            onClick={() => !it.disabled && run(it.run)}
          >
            {/* The mark is its own text, so the label translates on its own. */}
            {it.checked ? <span className="ctx-check">✓ </span> : null}
            <span>{it.label}</span>
            {it.after ? <span className="ctx-after">{it.after}</span> : null}
            {it.shortcut ? <span className="ctx-key">{it.shortcut}</span> : null}
          </div>
        );
      })}
    </div>
  );
}
