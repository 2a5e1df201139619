// The viewer column of both windows: decodes the current photo, draws it developed with its
// record, follows the store's zoom, measures the histogram for the panels (main window) and
// lays the overlay image over it.

import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../core/api";
import type { DecodedFrame } from "../../core/frame";
import { ViewerCanvas, ViewerProvider, storeTool, storeZoom, useNewViewer, type Viewer } from "../../develop/renderer";
import { loadRetouch, retouchKey, wantsPortrait } from "../../develop/renderer/retouchData";
import { liquifyFor, preparePortrait } from "../../portrait/engine";
import { detectionOf, onDetection, onForgetDetection } from "../../portrait/detect";
import { liquifyGrid, wantsLiquify } from "../../portrait/liquify";
import type { Adjust } from "../../develop/adjust";
import { publishHistogram, useHistogramFeed } from "../../panels";
import { publishMainViewer, publishShown } from "../../panels/mainViewer";
import { installDevelopTools } from "./tools";
import { useStore, viewMemory } from "../../store";
import { backgroundOf, drawnAdjust, infoOf, preparedFor } from "./viewerFrame";
import { ViewerBar } from "./ViewerBar";

const HISTOGRAM_DELAY_MS = 150;
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Decodes the current photo; a newer pick wins over an older decode still under way. */
function useCurrentFrame(): { shown: { address: string; frame: DecodedFrame } | null; failed: string | null } {
  const current = useStore((s) => s.current);
  const [shown, setShown] = useState<{ address: string; frame: DecodedFrame } | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (!current) {
      setShown(null);
      setFailed(null);
      return;
    }
    let live = true;
    setFailed(null);
    api.decode(current).then(
      (frame) => live && setShown({ address: current, frame }),
      (e: unknown) => {
        if (!live) return;
        setShown(null);
        setFailed(errorText(e));
        useStore.getState().say(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, [current]);
  // Until the new photo has arrived the last one stays, drawn with its own record.
  return { shown, failed };
}

function OverlayImage() {
  const o = useStore((s) => s.overlay);
  if (!o.url || !o.show) return null;
  return (
    <img
      className="viewer-overlay-img"
      src={o.url}
      alt=""
      draggable={false}
      style={{
        position: "absolute",
        left: "50%",
        top: "50%",
        maxWidth: "100%",
        maxHeight: "100%",
        pointerEvents: "none",
        opacity: o.opacity / 100,
        transform: `translate(-50%, -50%) translate(${o.x}%, ${o.y}%) scale(${o.scale / 100})`,
      }}
    />
  );
}

/** Keeps the viewer on the store's zoom, and ends a tool drag when the photo changes under it. */
function useViewerFollowsStore(viewer: Viewer, main: boolean): void {
  useEffect(
    () =>
      useStore.subscribe((s, p) => {
        if (s.zoom !== p.zoom && viewer.zoom() !== s.zoom) viewer.applyZoom(s.zoom);
        if (s.current !== p.current) viewer.endGesture();
      }),
    [viewer],
  );
  useEffect(() => {
    if (!main) return;
    const off = installDevelopTools(viewer);
    publishMainViewer(viewer);
    return () => {
      off();
      publishMainViewer(null);
    };
  }, [viewer, main]);
  useEffect(() => {
    if (!main) return;
    viewMemory.setHooks({ center: () => viewer.nav.center() ?? null, panTo: (c) => viewer.nav.panTo(c.x, c.y) });
    return () => viewMemory.setHooks({ center: () => null, panTo: () => {} });
  }, [viewer, main]);
}

/** Reads the shown photo's AI masks, fills and (when asked for) skin map whenever its record names other ones. */
function useRetouchData(viewer: Viewer, address: string | null, adjust: Adjust | null): void {
  const key = adjust ? retouchKey(adjust) : "";
  const latest = useRef(adjust);
  latest.current = adjust;
  useEffect(() => {
    const a = latest.current;
    if (!address || !a) {
      viewer.useRetouch(null);
      return;
    }
    let live = true;
    void loadRetouch(address, a).then((d) => {
      if (!live) return;
      viewer.useRetouch(d);
      // The people's skin map comes after detection, which can take a while: the rest draws first.
      if (wantsPortrait(a))
        void preparePortrait(address, a).then(
          (p) => live && p.maps && viewer.useRetouch({ ...d, portrait: p.maps, people: p.people }),
          () => undefined,
        );
    });
    return () => {
      live = false;
    };
  }, [viewer, address, key]);
}

/**
 * Gives the viewer the shown photo's liquify grid whenever its record's liquify or people
 * change (a drag redraws from the fields already computed), and again once a detection its
 * sliders wait for is there.
 */
function useLiquifyGrid(viewer: Viewer, address: string | null, adjust: Adjust | null): void {
  const key = adjust ? JSON.stringify([adjust.liquify ?? null, adjust.people ?? null]) : "";
  const latest = useRef(adjust);
  latest.current = adjust;
  const [detections, setDetections] = useState(0);
  useEffect(() => {
    const bump = () => setDetections((n) => n + 1);
    const offs = [onDetection(bump), onForgetDetection(bump)];
    return () => offs.forEach((off) => off());
  }, []);
  useEffect(() => {
    const a = latest.current;
    if (!address || !a) {
      viewer.useLiquify(null);
      return;
    }
    viewer.useLiquify(liquifyGrid(address, a));
    let live = true;
    if (wantsLiquify(a).sliders && !detectionOf(address))
      void liquifyFor(address, a).then(
        (g) => live && viewer.useLiquify(g),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [viewer, address, key, detections]);
}

export function ViewerColumn({ main = true }: { main?: boolean }) {
  const viewer = useNewViewer({ tool: storeTool(useStore), pickTarget: () => useStore.getState().pickTarget, zoom: storeZoom(useStore) });
  useViewerFollowsStore(viewer, main);
  const { shown, failed } = useCurrentFrame();
  const address = shown?.address ?? null;
  const adjust = useStore((s) => (address ? drawnAdjust(s, address) : null));
  const info = useStore((s) => (address ? infoOf(s, address) : null));
  const lens = useStore((s) => (address ? s.lenses[address] : null));
  const clip = useStore((s) => s.clip);
  const bg = useStore((s) => s.viewerBg);
  const current = useStore((s) => s.current);
  // The mask view and the display modes are the viewer's only; renders never see them.
  const shownMask = useStore((s) => (s.showMask ? s.activeLayer : null));
  const shownRange = useStore((s) => (s.viewRange ? s.activeRange : null));
  const viewSkin = useStore((s) => s.viewSkin);
  useRetouchData(viewer, address, adjust);
  useLiquifyGrid(viewer, address, adjust);
  const prepared = useMemo(() => (shown && adjust ? preparedFor(adjust, info, shown.frame.info, lens) : null), [shown, adjust, info, lens]);
  const options = useMemo(() => ({ clip, bg: backgroundOf(bg), mask: shownMask, range: shownRange, skin: viewSkin }), [clip, bg, shownMask, shownRange, viewSkin]);
  // The canvas has been given the frame by the time this runs (a child's effects run first).
  const drawable = !!shown && !!prepared;
  useEffect(() => {
    if (main) publishShown(drawable ? address : null);
  }, [main, address, drawable]);

  const histTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const histShown = useHistogramFeed((s) => s.shown > 0);
  useEffect(() => {
    if (!main || !histShown) return;
    if (histTimer.current) clearTimeout(histTimer.current);
    if (!prepared) {
      publishHistogram(null);
      return;
    }
    let live = true;
    histTimer.current = setTimeout(() => {
      histTimer.current = null;
      // Read back without holding up the page; a newer record's measure replaces this one.
      const r = viewer.renderer;
      if (!r) return publishHistogram(null);
      r.histogramAsync().then(
        (h) => live && publishHistogram(h),
        () => live && publishHistogram(null),
      );
    }, HISTOGRAM_DELAY_MS);
    return () => {
      live = false;
      if (histTimer.current) clearTimeout(histTimer.current);
    };
  }, [prepared, viewer, main, histShown]);

  return (
    <ViewerProvider viewer={viewer}>
      {main ? <ViewerBar /> : null}
      <div className={main ? "viewer with-bar" : "viewer"} data-testid="viewer" data-shown={address ?? ""} data-current={current ?? ""}>
        {/* Without WebGL2 the canvas itself says so. */}
        {shown ? <ViewerCanvas className="viewer-canvas" frame={shown.frame} prepared={prepared} options={options} /> : null}
        <OverlayImage />
        {failed && !shown ? <div className="viewer-msg">{failed}</div> : null}
      </div>
    </ViewerProvider>
  );
}
