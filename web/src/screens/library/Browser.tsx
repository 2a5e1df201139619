// The browser: the open folder as a grid, a filmstrip beside or below the viewer, or a list.
// Only the lines within a margin of the view are built; thumbnails are asked for the cells
// within 400 px of it, and a request still queued for a cell that scrolled away is dropped.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { api } from "../../core/api";
import { registerFeature } from "../../frame/features";
import { IS_MAC } from "../../frame/keys";
import { applyStacks, basePath, buildStacks, captureTime, dayLabel, visibleImages, type DisplayRow } from "../../library/browse";
import { cellSize, wheelZoom } from "../../library/cull";
import { settings, setThumb, useStore } from "../../store";
import { BrowserBar } from "./Bar";
import { QuickLook } from "./QuickLook";
import { Cell, ListRow } from "./Cell";
import { computeSimilar, resetCulling, useCulling, wantCulling } from "./culling";
import { resetEdited, wantEdited } from "./edited";
import { cellsAcross, cellsInRect, layoutOf, linesIn, scrollToNearest, type Layout, type Line } from "./layout";
import { browserActions, emptyMenu, filterMenu } from "./menus";
import { gridDropHandlers } from "./dnd";
import type { DropSpot } from "../../library/drag";
import { createThumbQueue } from "./thumbQueue";

const THUMB_SIZE = 400;
/** Cells this far outside the view are built and get their thumbnails. */
export const MARGIN = 400;

export const thumbs = createThumbQueue(
  (path) => api.thumbUrl(path, THUMB_SIZE),
  (path, url) => setThumb(path, url),
  (path) => !!useStore.getState().thumbs[path],
  6,
);

/** The display rows of the browser: filters, the face view's closed-eye filter, stacks. */
function useDisplayRows(): DisplayRow[] {
  const images = useStore((s) => s.images);
  const sidecars = useStore((s) => s.sidecars);
  const infos = useStore((s) => s.infos);
  const listing = useStore((s) => s.listing);
  const browse = useStore((s) => s.browse);
  const filterRating = useStore((s) => s.filterRating);
  const filterLabel = useStore((s) => s.filterLabel);
  const filterKeyword = useStore((s) => s.filterKeyword);
  const filterStatus = useStore((s) => s.filterStatus);
  const facets = useStore((s) => s.facets);
  const album = useStore((s) => s.album);
  const search = useStore((s) => s.search);
  const openStacks = useStore((s) => s.openStacks);
  const orderRev = useStore((s) => s.orderRev);
  const faceOn = useCulling((c) => c.faceOn);
  const hideClosed = useCulling((c) => c.hideClosed);
  const eyes = useCulling((c) => c.eyes);
  const similar = useCulling((c) => c.similar);
  const visible = useMemo(() => {
    void orderRev;
    const rows = visibleImages(
      images,
      sidecars,
      { filterRating, filterLabel, filterKeyword, filterStatus: filterStatus as never, facets, album, search, infos, listing },
      browse,
    );
    return faceOn && hideClosed ? rows.filter((r) => !eyes[r.path]?.closed) : rows;
  }, [images, sidecars, infos, listing, browse, filterRating, filterLabel, filterKeyword, filterStatus, facets, album, search, orderRev, faceOn, hideClosed, eyes]);
  const similarMode = !!browse.stack && browse.stackMode === "similar";
  useEffect(() => {
    if (similarMode) void computeSimilar(images, browse.stackSim ?? 0.5);
  }, [similarMode, images, browse.stackSim]);
  const stacks = useMemo(() => {
    if (!browse.stack) return new Map<string, string[]>();
    return similarMode ? (similar ?? new Map<string, string[]>()) : buildStacks(images, browse.stackGap ?? 2);
  }, [browse.stack, similarMode, similar, images, browse.stackGap]);
  return useMemo(() => applyStacks(visible, stacks, openStacks), [visible, stacks, openStacks]);
}

const dayKey = (seconds: number) => {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
};

function DayHeader({ line, width }: { line: Extract<Line, { kind: "header" }>; width: number }) {
  const label = dayLabel(line.seconds);
  return (
    <div
      className="day-header"
      style={{ top: line.y, width }}
      title="클릭: 이 날 사진 모두 선택"
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => useStore.getState().select(line.paths, `${label} ${line.paths.length}장 선택`)}
    >
      <span data-notr="">{label}</span> <span className="count">{line.paths.length}장</span>
    </div>
  );
}

interface Marquee {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  add: boolean;
  before: string[];
  moved: boolean;
}

/** The side strip's drag handle: the width follows the pointer and is kept on release. */
function SideHandle({ side, width, setWidth }: { side: string; width: number; setWidth: (w: number) => void }) {
  const onDown = (e: ReactPointerEvent) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = width;
    let w = w0;
    const move = (ev: PointerEvent) => {
      const dx = ev.clientX - x0;
      w = Math.round(Math.min(Math.max(260, 0.6 * window.innerWidth), Math.max(200, side === "right" ? w0 - dx : w0 + dx)));
      setWidth(w);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      settings.browserW.write(w);
      window.dispatchEvent(new Event("resize"));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      className={`strip-handle ${side}`}
      onPointerDown={onDown}
      onDoubleClick={() => {
        setWidth(392);
        settings.browserW.write(392);
        window.dispatchEvent(new Event("resize"));
      }}
    />
  );
}

export function Browser() {
  const grid = useStore((s) => s.grid);
  const pos = useStore((s) => s.browserPos);
  const browse = useStore((s) => s.browse);
  const current = useStore((s) => s.current);
  const infos = useStore((s) => s.infos);
  const listing = useStore((s) => s.listing);
  const rows = useDisplayRows();
  const faceOn = useCulling((c) => c.faceOn);
  const list = browse.view === "list";
  const across = !grid && pos === "bottom";
  const size = cellSize(grid, pos, browse.thumbSize);
  const scroller = useRef<HTMLDivElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const filterButton = useRef<HTMLButtonElement>(null);
  const [view, setView] = useState({ pos: 0, w: 0, h: 0 });
  const [stripW, setStripW] = useState(() => settings.browserW.read());
  const [marquee, setMarquee] = useState<Marquee | null>(null);
  const canvas = useRef<HTMLDivElement>(null);
  const [dropLine, setDropLine] = useState<DropSpot | null>(null);
  const drops = useMemo(() => gridDropHandlers(() => scroller.current, () => canvas.current, setDropLine), []);
  // The end of any drag, wherever it ends, takes the line away.
  useEffect(() => {
    const off = () => setDropLine(null);
    document.addEventListener("dragend", off);
    return () => document.removeEventListener("dragend", off);
  }, []);

  const withHeaders = grid && !list && browse.sortBy === "date";
  const layout: Layout = useMemo(
    () =>
      layoutOf({
        rows,
        size,
        width: view.w,
        across,
        list,
        dayOf: withHeaders
          ? (r) => {
              const t = captureTime(infos[basePath(r.row.path)]);
              return t === null ? null : { day: dayKey(t), seconds: t };
            }
          : undefined,
      }),
    [rows, size, view.w, across, list, withHeaders, infos],
  );

  // The view's size and scroll position, read once per frame.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      setView((v) => {
        const next = { pos: across ? el.scrollLeft : el.scrollTop, w: el.clientWidth, h: el.clientHeight };
        return v.pos === next.pos && v.w === next.w && v.h === next.h ? v : next;
      });
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    const ro = new ResizeObserver(later);
    ro.observe(el);
    el.addEventListener("scroll", later, { passive: true });
    return () => {
      ro.disconnect();
      el.removeEventListener("scroll", later);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [across]);

  // A zooming wheel must not reach the web view, which would zoom the page.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      const k = IS_MAC && e.ctrlKey ? 0.01 : 0.002;
      const st = useStore.getState();
      const next = wheelZoom(st.browse.thumbSize, e.deltaY, k);
      if (next !== st.browse.thumbSize) st.setBrowse({ thumbSize: next });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  useEffect(
    () =>
      registerFeature({
        actions: browserActions(
          () => searchBox.current?.focus(),
          () => {
            const r = filterButton.current?.getBoundingClientRect();
            filterMenu({ clientX: r ? r.left : 40, clientY: r ? r.bottom : 40 });
          },
        ),
      }),
    [],
  );

  // A folder opened: what was learnt about the last one's photos is dropped.
  useEffect(() => {
    thumbs.reset();
    resetCulling();
    resetEdited();
  }, [listing?.path]);

  // What is built, and what is near enough to load.
  const viewLen = across ? view.w : view.h;
  const lines = across ? [] : linesIn(layout, view.pos - MARGIN, view.pos + viewLen + MARGIN);
  const acrossCells = across ? cellsAcross(layout, view.pos - MARGIN, view.pos + viewLen + MARGIN) : [];
  const near = useMemo(() => {
    const out: string[] = [];
    if (across) for (const c of acrossCells) out.push(c.row.path);
    else for (const l of lines) if (l.kind === "cells") for (const c of l.items) out.push(c.row.path);
    return out;
    // The paths near the view change only with the layout and the position.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layout, view.pos, viewLen, across]);
  const nearKey = near.join("\n");
  useEffect(() => {
    // Nearest first: the visible cells before the margin's.
    const mid = view.pos + viewLen / 2;
    const byDistance = [...near].sort((a, b) => {
      const ra = layout.rectOf(a);
      const rb = layout.rectOf(b);
      const da = ra ? Math.abs((across ? ra.x + ra.w / 2 : ra.y + ra.h / 2) - mid) : 0;
      const db = rb ? Math.abs((across ? rb.x + rb.w / 2 : rb.y + rb.h / 2) - mid) : 0;
      return da - db;
    });
    thumbs.want(byDistance);
    wantCulling(byDistance);
    wantEdited(byDistance);
    // Only a change of the near set (or the face view switched on) asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nearKey, faceOn]);

  // The current photo is scrolled into view (nearest edge) when it changes or grid mode toggles.
  useEffect(() => {
    const el = scroller.current;
    if (!el || !current) return;
    const r = layout.rectOf(current);
    if (!r) return;
    if (across) el.scrollLeft = scrollToNearest(el.scrollLeft, el.clientWidth, r.x, r.w);
    else el.scrollTop = scrollToNearest(el.scrollTop, el.clientHeight, r.y, r.h);
    // Not on every layout change: scrolling away from the current photo must stay possible.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, grid]);

  const paths = useMemo(() => rows.map((r) => r.row.path), [rows]);

  const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || list) return;
    const el = scroller.current!;
    const box = el.getBoundingClientRect();
    const x = e.clientX - box.left + el.scrollLeft;
    const y = e.clientY - box.top + el.scrollTop;
    const add = e.ctrlKey || e.metaKey || e.shiftKey;
    setMarquee({ x0: x, y0: y, x1: x, y1: y, add, before: add ? [...useStore.getState().selected] : [], moved: false });
    el.setPointerCapture(e.pointerId);
  };
  const onMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!marquee) return;
    const el = scroller.current!;
    const box = el.getBoundingClientRect();
    const x1 = e.clientX - box.left + el.scrollLeft;
    const y1 = e.clientY - box.top + el.scrollTop;
    const moved = marquee.moved || Math.hypot(x1 - marquee.x0, y1 - marquee.y0) >= 4;
    const next = { ...marquee, x1, y1, moved };
    setMarquee(next);
    if (moved) {
      const rect = { x: Math.min(next.x0, x1), y: Math.min(next.y0, y1), w: Math.abs(x1 - next.x0), h: Math.abs(y1 - next.y0) };
      const hit = cellsInRect(layout, paths, rect);
      const sel = next.add ? [...new Set([...next.before, ...hit])] : hit;
      useStore.getState().select(sel);
    }
  };
  const onUp = () => {
    if (!marquee) return;
    setMarquee(null);
    if (!marquee.moved) return;
    const st = useStore.getState();
    if (st.selected.length && (!st.current || !st.selected.includes(st.current))) void st.setCurrent(st.selected[0], "keep");
  };

  const side = !grid && pos !== "bottom";
  const cls = `browser${grid ? " grid" : " strip"}${across ? " across" : ""}${side ? " side" : ""}${list ? " list" : ""}`;
  const extent = layout.extent;
  const canvasStyle = across ? { width: extent, height: "100%" } : { height: extent, width: "100%" };
  const box = marquee?.moved
    ? { left: Math.min(marquee.x0, marquee.x1), top: Math.min(marquee.y0, marquee.y1), width: Math.abs(marquee.x1 - marquee.x0), height: Math.abs(marquee.y1 - marquee.y0) }
    : null;
  return (
    <div className={cls} data-testid="browser" style={side ? { width: stripW } : undefined}>
      {side ? <SideHandle side={pos} width={stripW} setWidth={setStripW} /> : null}
      <BrowserBar rows={rows} searchBox={searchBox} filterButton={filterButton} />
      {list ? (
        <div className="list-head">
          <span className="lr-thumb" />
          <span className="lr-name">이름</span>
          <span className="lr-date">날짜</span>
          <span className="lr-stars">별점</span>
          <span className="lr-label">태그</span>
          <span className="lr-size">크기</span>
        </div>
      ) : null}
      <div
        className="b-scroll"
        ref={scroller}
        data-testid="browser-scroll"
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onUp}
        onContextMenu={(e) => emptyMenu(e)}
        {...drops}
      >
        <div className="b-canvas" style={canvasStyle} ref={canvas}>
          {across
            ? acrossCells.map((item) => {
                const r = layout.rectOf(item.row.path)!;
                return <Cell key={item.row.path} item={item} x={r.x} y={r.y} size={size} />;
              })
            : lines.map((line) =>
                line.kind === "header" ? (
                  <DayHeader key={"d" + line.day} line={line} width={view.w - 12} />
                ) : (
                  line.items.map((item, k) =>
                    list ? (
                      <ListRow key={item.row.path} item={item} y={line.y} width={layout.w} />
                    ) : (
                      <Cell key={item.row.path} item={item} x={6 + k * (layout.w + 6)} y={line.y} size={size} />
                    ),
                  )
                ),
              )}
          {box ? <div className="marquee" style={box} /> : null}
          {dropLine ? <div className="thumb-drop-line" style={{ left: dropLine.x, top: dropLine.top, height: dropLine.height }} /> : null}
        </div>
      </div>
      <QuickLook />
    </div>
  );
}
