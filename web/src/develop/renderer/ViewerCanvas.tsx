// The canvas of the viewer in context: sizes the drawing buffer to the element (in device
// pixels), forwards the pointer and the wheel to the viewer, and redraws when the photo or its
// record changes. Without a viewer in context it draws nothing.

import { useEffect, useRef, useState } from "react";
import type { DecodedFrame } from "../../core/frame";
import type { DrawOptions, Prepared } from "./renderer";
import { gpuStep } from "./gpuStep";
import { useViewer } from "./ViewerContext";

export const NO_WEBGL = "이 컴퓨터에서는 WebGL2를 쓸 수 없어 사진을 그릴 수 없어요";

export interface ViewerCanvasProps {
  frame: DecodedFrame | null;
  prepared: Prepared | null;
  options?: DrawOptions;
  className?: string;
}

export function ViewerCanvas({ frame, prepared, options, className }: ViewerCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const viewer = useViewer();
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !viewer) return;
    try {
      viewer.attach(canvas);
    } catch (e) {
      setFailed(NO_WEBGL);
      gpuStep.log(`viewer: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    const resize = () => {
      const dpr = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
      const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
        viewer.resized();
      }
    };
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(resize) : null;
    ro?.observe(canvas);
    resize();
    return () => {
      ro?.disconnect();
      viewer.detach();
    };
  }, [viewer]);

  // A new frame (or viewer) shows the photo afresh; a new record alone only updates it.
  const shown = useRef<{ viewer: unknown; frame: DecodedFrame } | null>(null);
  useEffect(() => {
    if (!viewer || !prepared) return;
    viewer.options = options ?? {};
    if (frame && (shown.current?.viewer !== viewer || shown.current.frame !== frame)) {
      shown.current = { viewer, frame };
      viewer.show(frame, prepared);
    } else viewer.update(prepared);
  }, [viewer, frame, prepared, options]);

  const overlay = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!viewer) return;
    viewer.attachOverlay(overlay.current);
    return () => viewer.attachOverlay(null);
  }, [viewer]);

  const mods = (e: { altKey: boolean; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; pointerType?: string; pressure?: number }) => ({
    alt: e.altKey,
    shift: e.shiftKey,
    cmd: e.ctrlKey || e.metaKey,
    ...(e.pointerType === "pen" && typeof e.pressure === "number" ? { pressure: e.pressure } : {}),
  });
  const at = (e: { clientX: number; clientY: number }) => {
    const c = ref.current!;
    const r = c.getBoundingClientRect();
    return [((e.clientX - r.left) * c.width) / r.width, ((e.clientY - r.top) * c.height) / r.height] as const;
  };

  if (failed) {
    return (
      <div className={className} data-testid="viewer-failed" style={{ width: "100%", height: "100%", display: "flex", alignItems: "center", justifyContent: "center" }}>
        {failed}
      </div>
    );
  }
  return (
    <div className={className} style={{ position: "relative", width: "100%", height: "100%" }}>
      <canvas
        ref={ref}
        style={{ width: "100%", height: "100%", display: "block", touchAction: "none" }}
        onPointerDown={(e) => {
          (e.target as HTMLCanvasElement).setPointerCapture(e.pointerId);
          viewer?.pointerDown(...at(e), mods(e));
        }}
        onPointerMove={(e) => viewer?.pointerMove(...at(e), mods(e))}
        onPointerUp={(e) => viewer?.pointerUp(...at(e), mods(e))}
        onPointerLeave={() => viewer?.tools.hover(null)}
        onDoubleClick={(e) => viewer?.toggleZoomAt(...at(e))}
        onWheel={(e) => viewer?.wheelAt(Math.exp(-e.deltaY * 0.0015), ...at(e))}
      />
      {/* Tool handles, guides and readouts: drawn by the viewer's overlay drawers, never hit. */}
      <canvas ref={overlay} className="viewer-overlay" style={{ position: "absolute", inset: 0, width: "100%", height: "100%", pointerEvents: "none" }} />
    </div>
  );
}
