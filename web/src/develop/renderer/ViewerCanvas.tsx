// The viewer's canvas element: sizes the drawing buffer to the element (in device pixels),
// forwards the pointer and the wheel to the viewer, and redraws when the photo or its record
// changes.

import { useEffect, useRef } from "react";
import type { DecodedFrame } from "../../core/frame";
import type { DrawOptions, Prepared } from "./renderer";
import { Viewer } from "./viewer";

export interface ViewerCanvasProps {
  frame: DecodedFrame | null;
  prepared: Prepared | null;
  options?: DrawOptions;
  className?: string;
}

export function ViewerCanvas({ frame, prepared, options, className }: ViewerCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const viewer = useRef<Viewer | null>(null);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    let v: Viewer;
    try {
      v = new Viewer(canvas);
    } catch {
      return; // no WebGL2: the page shows its own message
    }
    viewer.current = v;
    const resize = () => {
      const dpr = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
      const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
        v.fit();
      }
    };
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(resize) : null;
    ro?.observe(canvas);
    resize();
    return () => {
      ro?.disconnect();
      v.dispose();
      viewer.current = null;
    };
  }, []);

  useEffect(() => {
    const v = viewer.current;
    if (v && frame && prepared) v.show(frame, prepared);
  }, [frame]);

  useEffect(() => {
    const v = viewer.current;
    if (!v || !prepared) return;
    v.options = options ?? {};
    v.update(prepared);
  }, [prepared, options]);

  const at = (e: { clientX: number; clientY: number }) => {
    const c = ref.current!;
    const r = c.getBoundingClientRect();
    return [((e.clientX - r.left) * c.width) / r.width, ((e.clientY - r.top) * c.height) / r.height] as const;
  };

  return (
    <canvas
      ref={ref}
      className={className}
      style={{ width: "100%", height: "100%", display: "block", touchAction: "none" }}
      onPointerDown={(e) => {
        (e.target as HTMLCanvasElement).setPointerCapture(e.pointerId);
        viewer.current?.pointerDown(...at(e));
      }}
      onPointerMove={(e) => viewer.current?.pointerMove(...at(e))}
      onPointerUp={() => viewer.current?.pointerUp()}
      onDoubleClick={() => viewer.current?.fit()}
      onWheel={(e) => viewer.current?.zoomAt(Math.exp(-e.deltaY * 0.0015), ...at(e))}
    />
  );
}
