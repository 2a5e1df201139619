// A canvas drawn at the screen's pixel density, redrawn whenever its inputs change.

import { useEffect, useRef, type RefObject } from "react";

export function useDrawn(w: number, h: number, draw: (g: CanvasRenderingContext2D, w: number, h: number) => void, deps: unknown[]): RefObject<HTMLCanvasElement | null> {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = ref.current;
    const g = c?.getContext?.("2d");
    if (!c || !g) return;
    const dpr = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
    if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
    }
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    draw(g, w, h);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [w, h, ...deps]);
  return ref;
}

/** The pointer's position in the element's own pixels. */
export function localAt(e: { clientX: number; clientY: number; currentTarget: Element }): { x: number; y: number } {
  const r = e.currentTarget.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

/** The largest bin of 2..253: the clipped ends never set the scale. */
export function histScale(bins: readonly number[]): number {
  let m = 0;
  for (let i = 2; i <= 253; i++) m = Math.max(m, bins[i] ?? 0);
  return m > 0 ? Math.sqrt(m) : 1;
}
