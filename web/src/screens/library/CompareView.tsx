// The compare and multi-photo view, shown in place of the single viewer: up to four live cells
// drawn developed with a shared zoom and centre, or up to twelve cells of which only the current
// photo's is live. Live cells borrow renderers from a pool of four.

import { memo, useEffect, useRef, useState, type MouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { api } from "../../core/api";
import type { DecodedFrame } from "../../core/frame";
import type { Info } from "../../core/types";
import { Renderer } from "../../develop/renderer";
import { basePath, isAdjusted } from "../../library/browse";
import { compareCells, compareColumns, COMPARE_LIVE, multiCells } from "../../library/cull";
import { useStore, type StoreState } from "../../store";
import { fileName } from "../../store/address";
import { visibleRows } from "../../store/selection";
import { create } from "zustand";
import { LABEL_COLORS } from "./Cell";
import { useCulling } from "./culling";

const BG: [number, number, number] = [0.09, 0.09, 0.1];

/** Whether the compare or multi-photo view replaces the single viewer. */
export function compareShown(s: Pick<StoreState, "compare" | "selected" | "compareRef" | "current" | "tool">): boolean {
  if (s.compare) return s.selected.length > 1 || (!!s.compareRef && !!s.current && s.current !== s.compareRef);
  return s.selected.length > 1 && s.tool === "hand";
}

// ---- the renderer pool ----

const pool: Renderer[] = [];
let lastMade = 0;
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function takeRenderer(): Promise<Renderer> {
  while (pool.length) {
    const r = pool.pop()!;
    if (!r.gl.isContextLost()) return r;
    r.dispose();
  }
  // Contexts are made at least 120 ms apart, so a burst of cells does not stall the GPU process.
  for (let wait = lastMade + 120 - Date.now(); wait > 0; wait = lastMade + 120 - Date.now()) await sleep(wait);
  lastMade = Date.now();
  return new Renderer(document.createElement("canvas"), { display: true });
}

function blankFrame(info: Info): DecodedFrame {
  return { info: { ...info, width: 1, height: 1 }, width: 1, height: 1, data: new Uint16Array(3), half: true };
}

function giveBack(r: Renderer, info: Info | null): void {
  if (pool.length >= COMPARE_LIVE || r.gl.isContextLost() || !info) {
    r.dispose();
    return;
  }
  r.setSource(blankFrame(info));
  pool.push(r);
}

// ---- the shared zoom ----

interface Zoom {
  /** null: fit; else output pixels per canvas pixel, with the centre in 0..1 of the output. */
  scale: number | null;
  cx: number;
  cy: number;
}

const useZoom = create<Zoom>()(() => ({ scale: null, cx: 0.5, cy: 0.5 }));

function viewOf(z: Zoom, cw: number, ch: number, ow: number, oh: number) {
  if (z.scale === null) {
    const scale = 0.96 * Math.min(cw / ow, ch / oh);
    return { scale, offX: (cw - ow * scale) / 2, offY: (ch - oh * scale) / 2 };
  }
  return { scale: z.scale, offX: cw / 2 - z.cx * ow * z.scale, offY: ch / 2 - z.cy * oh * z.scale };
}

// ---- pictures of the cells that are not live ----

/** The 1024-pixel pictures, the oldest dropped first and its URL released 2 s later. */
const big = new Map<string, Promise<string>>();

function bigPicture(path: string): Promise<string> {
  const have = big.get(path);
  if (have) {
    big.delete(path);
    big.set(path, have);
    return have;
  }
  const p = api.thumbUrl(basePath(path), 1024);
  big.set(path, p);
  p.catch(() => big.delete(path));
  while (big.size > 24) {
    const [oldest, url] = big.entries().next().value!;
    big.delete(oldest);
    void url.then((u) => setTimeout(() => URL.revokeObjectURL(u), 2000)).catch(() => undefined);
  }
  return p;
}

function Picture({ path, large }: { path: string; large: boolean }) {
  const thumb = useStore((s) => s.thumbs[path]);
  const edited = useCulling((c) => c.edited[path]);
  const adjusted = useStore((s) => isAdjusted(s.sidecars[path]?.adjust));
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!large || (adjusted && edited)) return;
    let live = true;
    bigPicture(path).then((u) => live && setUrl(u), () => undefined);
    return () => {
      live = false;
    };
  }, [path, large, adjusted, edited]);
  const src = (adjusted && edited) || (large ? url : null) || thumb;
  return src ? <img className="cmp-pic" src={src} alt="" draggable={false} /> : <div className="cmp-pic" />;
}

// ---- live cells ----

const LiveCell = memo(function LiveCell({ path }: { path: string }) {
  const host = useRef<HTMLDivElement>(null);
  const adjust = useStore((s) => s.sidecars[path]?.adjust ?? null);
  const lens = useStore((s) => s.lenses[path] ?? null);
  const zoom = useZoom();
  const [state, setState] = useState<{ r: Renderer; frame: DecodedFrame } | null>(null);

  useEffect(() => {
    let live = true;
    let got: Renderer | null = null;
    let info: Info | null = null;
    void (async () => {
      const frame = await api.decode(path, true);
      info = frame.info;
      if (!live) return;
      await useStore.getState().ensureSidecar(path).catch(() => null);
      const r = await takeRenderer();
      got = r;
      if (!live) return giveBack(r, info);
      const canvas = r.canvas as HTMLCanvasElement;
      canvas.className = "cmp-canvas";
      host.current?.appendChild(canvas);
      r.setSource(frame);
      setState({ r, frame });
    })().catch(() => undefined);
    return () => {
      live = false;
      if (got) {
        (got.canvas as HTMLCanvasElement).remove();
        giveBack(got, info);
      }
    };
  }, [path]);

  useEffect(() => {
    if (!state || !adjust) return;
    const { r, frame } = state;
    const canvas = r.canvas as HTMLCanvasElement;
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
    const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const info = useStore.getState().infos[basePath(path)] ?? frame.info;
    r.prepare({ adjust, info, fullW: info.width, fullH: info.height, lens });
    const out = r.outputSize();
    if (!out) return;
    r.draw(viewOf(zoom, w, h, out.w, out.h), { bg: BG });
  }, [state, adjust, lens, zoom, path]);

  const press = useRef<{ x: number; y: number; cx: number; cy: number; moved: number } | null>(null);
  const onDown = (e: ReactPointerEvent) => {
    const z = useZoom.getState();
    press.current = { x: e.clientX, y: e.clientY, cx: z.cx, cy: z.cy, moved: 0 };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onMove = (e: ReactPointerEvent) => {
    const p = press.current;
    const out = state?.r.outputSize();
    if (!p || !out) return;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    p.moved = Math.max(p.moved, Math.hypot(dx, dy));
    const z = useZoom.getState();
    if (z.scale === null || p.moved < 3) return;
    const dpr = window.devicePixelRatio || 1;
    useZoom.setState({ cx: p.cx - (dx * dpr) / (out.w * z.scale), cy: p.cy - (dy * dpr) / (out.h * z.scale) });
  };
  const onUp = () => {
    const p = press.current;
    press.current = null;
    // A press that hardly moved is a click: the photo becomes current, the selection stays.
    if (p && p.moved < 3) void useStore.getState().setCurrent(path, "keep");
  };
  const onDouble = (e: MouseEvent) => {
    const z = useZoom.getState();
    const out = state?.r.outputSize();
    const canvas = state?.r.canvas as HTMLCanvasElement | undefined;
    if (!out || !canvas) return;
    if (z.scale !== null) return useZoom.setState({ scale: null, cx: 0.5, cy: 0.5 });
    const box = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const v = viewOf(z, canvas.width, canvas.height, out.w, out.h);
    const px = ((e.clientX - box.left) * dpr - v.offX) / (v.scale * out.w);
    const py = ((e.clientY - box.top) * dpr - v.offY) / (v.scale * out.h);
    useZoom.setState({ scale: 1, cx: Math.min(1, Math.max(0, px)), cy: Math.min(1, Math.max(0, py)) });
  };
  return (
    <div
      ref={host}
      className="cmp-live"
      data-live={state ? "1" : "0"}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onDoubleClick={onDouble}
    />
  );
});

function Caption({ path, isRef }: { path: string; isRef: boolean }) {
  const meta = useStore((s) => s.sidecars[path]?.meta);
  const rating = meta?.rating ?? 0;
  const label = meta?.label ?? null;
  return (
    <div className="cmp-caption">
      {label ? <span className="swatch" style={{ background: LABEL_COLORS[label] }} /> : null}
      <span data-notr="">{fileName(path)}</span>
      <span className="dots">
        {[1, 2, 3, 4, 5].map((n) => (
          <span
            key={n}
            className={n <= rating ? "star on" : "star"}
            onClick={(e) => {
              e.stopPropagation();
              void useStore.getState().setMeta({ rating: n === rating ? 0 : n }, [path]);
            }}
          >
            ★
          </span>
        ))}
      </span>
      {meta?.pick ? <span>⚑</span> : null}
      {isRef ? <span title="비교 기준 (⇧↩로 고정)">📌 고정</span> : null}
    </div>
  );
}

export function CompareView() {
  const compare = useStore((s) => s.compare);
  const selected = useStore((s) => s.selected);
  const current = useStore((s) => s.current);
  const ref = useStore((s) => s.compareRef);
  const images = useStore((s) => s.images);
  const order = visibleRows(useStore.getState()).map((r) => r.path);
  void images;
  const chosen = new Set([...selected, ...(current ? [current] : []), ...(compare && ref ? [ref] : [])]);
  const photos = order.filter((p) => chosen.has(p));
  for (const p of chosen) if (!photos.includes(p)) photos.push(p);

  let shown: string[];
  let note = "";
  let more = 0;
  if (compare) {
    const c = compareCells(photos, ref);
    shown = c.shown;
    if (c.over) note = `+${c.over}장은 비교에서 제외됨 (최대 ${COMPARE_LIVE}장)`;
  } else {
    const m = multiCells(photos, current);
    shown = m.shown;
    more = m.more;
  }
  const cells = shown.length + (more ? 1 : 0);
  const cols = compareColumns(cells);
  const allLive = cells <= COMPARE_LIVE;

  // The neighbours of the current photo are decoded ahead.
  useEffect(() => {
    if (!current) return;
    const rows = visibleRows(useStore.getState()).map((r) => r.path);
    const at = rows.indexOf(current);
    for (const p of [rows[at - 1], rows[at + 1]]) if (p) void api.prefetch(p).catch(() => undefined);
  }, [current]);

  // Z toggles fit and 1:1 (not with ⌘, not in text fields).
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (e.key !== "z" && e.key !== "Z") return;
      if (e.metaKey || e.ctrlKey || (t && /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
      const z = useZoom.getState();
      useZoom.setState(z.scale === null ? { scale: 1, cx: 0.5, cy: 0.5 } : { scale: null, cx: 0.5, cy: 0.5 });
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  return (
    <div className="compare-view" data-testid="compare" style={{ gridTemplateColumns: `repeat(${cols}, 1fr)` }}>
      {shown.map((p) => (
        <div
          key={p}
          className={p === current ? "cmp-cell cur" : "cmp-cell"}
          data-path={p}
          onClick={allLive || p === current ? undefined : () => void useStore.getState().setCurrent(p, "keep")}
        >
          {allLive || p === current ? <LiveCell path={p} /> : <Picture path={p} large={cells <= 8} />}
          <Caption path={p} isRef={compare && p === ref} />
        </div>
      ))}
      {more ? (
        <div className="cmp-cell cmp-more" title={`선택한 ${photos.length}장 중 ${shown.length}장 표시 — 브라우저에서 고르거나 화살표 키로 넘기면 마지막 칸에 보여요`}>
          +{more}
        </div>
      ) : null}
      {note ? <div className="cmp-note">{note}</div> : null}
    </div>
  );
}
