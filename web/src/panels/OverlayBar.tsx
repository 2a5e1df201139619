// The overlay scroll bar laid over the right edge of a scrolling element (the tool panel's
// body, the browser): shown while it scrolls, hidden when everything fits.

import { useEffect, useRef, useState, type RefObject } from "react";

const HIDE_MS = 900;
const MIN_THUMB = 28;
const MIN_USABLE = 20;

interface Geometry {
  top: number;
  height: number;
  width: number;
  custom: boolean;
  thumbTop: number;
  thumbH: number;
}

function measure(el: HTMLElement): Geometry | null {
  const cs = getComputedStyle(el);
  const start = parseFloat(cs.getPropertyValue("--sb-inset-start")) || 0;
  const end = parseFloat(cs.getPropertyValue("--sb-inset-end")) || 0;
  const pad = parseFloat(cs.paddingRight) || 0;
  const usable = el.clientHeight - start - end;
  if (el.scrollHeight <= el.clientHeight + 1 || usable < MIN_USABLE) return null;
  const thumbH = Math.max(MIN_THUMB, (usable * el.clientHeight) / el.scrollHeight);
  const range = el.scrollHeight - el.clientHeight;
  const thumbTop = range > 0 ? ((usable - thumbH) * el.scrollTop) / range : 0;
  return { top: el.offsetTop + start, height: usable, width: pad >= 4 ? pad : 9, custom: pad >= 4, thumbTop, thumbH };
}

export function OverlayBar({ target }: { target: RefObject<HTMLElement | null> }) {
  const [geo, setGeo] = useState<Geometry | null>(null);
  const [show, setShow] = useState(false);
  const [dragging, setDragging] = useState(false);
  const hover = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const drag = useRef<{ y: number; scroll: number } | null>(null);

  const armHide = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (!hover.current && !drag.current) setShow(false);
    }, HIDE_MS);
  };

  useEffect(() => {
    const el = target.current;
    if (!el) return;
    const update = () => setGeo(measure(el));
    const onScroll = () => {
      update();
      setShow(true);
      armHide();
    };
    update();
    el.addEventListener("scroll", onScroll, { passive: true });
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(update) : null;
    ro?.observe(el);
    if (el.firstElementChild) ro?.observe(el.firstElementChild);
    if (el.parentElement) ro?.observe(el.parentElement);
    const mo = typeof MutationObserver !== "undefined" ? new MutationObserver(update) : null;
    mo?.observe(el, { childList: true, subtree: true });
    return () => {
      el.removeEventListener("scroll", onScroll);
      ro?.disconnect();
      mo?.disconnect();
      if (timer.current) clearTimeout(timer.current);
    };
  }, [target]);

  if (!geo) return null;
  const el = target.current;
  const freeTrack = geo.height - geo.thumbH;
  const range = el ? el.scrollHeight - el.clientHeight : 0;
  return (
    <div
      className={`ov-bar${show ? " show" : ""}${dragging ? " drag" : ""}`}
      style={{ position: "absolute", right: 0, top: geo.top, height: geo.height, width: geo.width }}
      onPointerEnter={() => (hover.current = true)}
      onPointerLeave={() => {
        hover.current = false;
        armHide();
      }}
      onPointerDown={(e) => {
        if (!el || e.target !== e.currentTarget) return;
        const y = e.clientY - e.currentTarget.getBoundingClientRect().top;
        el.scrollTop = freeTrack > 0 ? ((y - geo.thumbH / 2) / freeTrack) * range : 0;
      }}
    >
      <div
        className="ov-thumb"
        style={{
          position: "absolute",
          top: geo.thumbTop,
          height: geo.thumbH,
          left: geo.custom ? geo.width / 4 : 0,
          width: geo.custom ? geo.width / 2 : geo.width,
          borderRadius: geo.custom ? geo.width / 4 : undefined,
        }}
        onPointerDown={(e) => {
          if (!el) return;
          e.stopPropagation();
          e.currentTarget.setPointerCapture?.(e.pointerId);
          drag.current = { y: e.clientY, scroll: el.scrollTop };
          setDragging(true);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d || !el || freeTrack <= 0) return;
          el.scrollTop = d.scroll + ((e.clientY - d.y) * range) / freeTrack;
        }}
        onPointerUp={() => {
          drag.current = null;
          setDragging(false);
          armHide();
        }}
      />
    </div>
  );
}
