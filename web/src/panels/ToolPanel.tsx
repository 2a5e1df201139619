// The tool panel: the tab strip, the active tab's cards (pinned ones above the scrolling
// body), card dragging between places and tabs, the sticky headers and the width resizer.

import { settings } from "../store/settings";
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { setVisibleTabs } from "../frame/actions";
import { toast } from "../frame/toasts";
import { useStore } from "../store";
import { lsGet, lsSet } from "../store/local";
import { Histogram } from "./controls/Histogram";
import { useHistogramFeed } from "./histogramFeed";
import { LAYOUT_EVENT, moveCardTo, placeCards, readLayout, withOrder, writeLayout, type SectionLayout } from "./layout";
import { OverlayBar } from "./OverlayBar";
import { useSections } from "./registry";
import { OPEN_PREFIX, SectionPlaceContext, type SectionPlace } from "./Section";
import { TabStrip } from "./TabStrip";
import { HISTOGRAM_TABS, PHOTO_FREE_TABS, SECTIONS, TAB_SECTIONS, visibleTabIds } from "./tabs";

export const TOOL_WIDTH_KEY = settings.toolWidth.key;
export const TOOL_WIDTH_DEFAULT = 340;
export const TAB_RAIL_PX = 86;
const WIDTH_MIN = 280;
const WIDTH_MAX = 640;

const CARD_HOLD_MS = 400;
const CARD_STILL_PX = 6;
const EDGE_PX = 44;
const TAB_HOVER_MS = 500;
const TAIL_PX = 18;
const REFUSED = "이 도구는 다른 탭으로 옮길 수 없어요. 같은 탭 안에서는 순서를 바꿀 수 있어요.";

const clampWidth = (w: number) => Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, Math.round(w)));

export function storedToolWidth(): number {
  const n = Number(lsGet(TOOL_WIDTH_KEY));
  return Number.isFinite(n) && n > 0 ? clampWidth(n) : TOOL_WIDTH_DEFAULT;
}

const naturalOf = (tab: string): readonly string[] => TAB_SECTIONS[tab] ?? [];

interface CardDrag {
  key: string;
  from: string;
  zone: "body" | "pin";
  x: number;
  y: number;
  started: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

function Cards({ keys, byKey, place }: { keys: string[]; byKey: Readonly<Record<string, ComponentType>>; place: SectionPlace }) {
  return (
    <>
      {keys.map((k) => {
        const C = byKey[k];
        return C ? (
          <SectionPlaceContext.Provider key={k} value={{ ...place, pinned: place.zone === "pin" }}>
            <div className="tp-card" data-card={k}>
              <C />
            </div>
          </SectionPlaceContext.Provider>
        ) : null;
      })}
    </>
  );
}

/** Marks the open sections whose header sticks to the top of the scrolling body. */
function markStuck(body: HTMLElement): void {
  const top = body.getBoundingClientRect().top;
  for (const sec of body.querySelectorAll<HTMLElement>(".sec")) {
    const head = sec.querySelector<HTMLElement>(".sec-h");
    const r = sec.getBoundingClientRect();
    const open = sec.classList.contains("open");
    const stuck = open && !!head && r.top < top - 0.5 && r.bottom > top;
    sec.classList.toggle("sec-stuck", stuck);
    if (!stuck || !head) {
      sec.classList.remove("sec-tail", "sec-end");
      sec.style.removeProperty("--tail");
      continue;
    }
    const left = r.bottom - head.getBoundingClientRect().bottom;
    if (left < TAIL_PX) {
      const covered = Math.min(1, Math.max(0, 1 - left / TAIL_PX));
      sec.classList.add("sec-tail");
      sec.style.setProperty("--tail", covered.toFixed(3));
      sec.classList.toggle("sec-end", covered >= 0.985);
    } else {
      sec.classList.remove("sec-tail", "sec-end");
      sec.style.removeProperty("--tail");
    }
  }
}

export function ToolPanel() {
  const tab = useStore((s) => s.tab);
  const current = useStore((s) => s.current);
  const pins = useStore((s) => s.pins);
  const side = useStore((s) => s.toolsSide);
  const byKey = useSections((s) => s.byKey);
  const hist = useHistogramFeed((s) => s.data);
  const [width, setWidth] = useState(storedToolWidth);
  const [layout, setLayoutState] = useState<SectionLayout>(readLayout);
  const [dropAt, setDropAt] = useState<{ zone: "body" | "pin"; index: number } | null>(null);
  const [ghost, setGhost] = useState<{ key: string; x: number; y: number } | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const pinZone = useRef<HTMLDivElement>(null);
  const drag = useRef<CardDrag | null>(null);
  const lastDrag = useRef(false);
  const hoverTab = useRef<{ id: string; timer: ReturnType<typeof setTimeout> } | null>(null);

  useEffect(() => {
    setVisibleTabs(visibleTabIds);
  }, []);
  useEffect(() => {
    const onStorage = () => setLayoutState(readLayout());
    window.addEventListener(LAYOUT_EVENT, onStorage);
    return () => window.removeEventListener(LAYOUT_EVENT, onStorage);
  }, []);

  const saveLayout = (next: SectionLayout) => {
    writeLayout(next);
    setLayoutState(readLayout());
  };

  const natural = tab === "quick" ? [...pins.filter((p) => p in SECTIONS)] : [...naturalOf(tab)];
  const { pinned, body: bodyCards } = tab === "quick" ? { pinned: [], body: natural } : placeCards(natural, layout[tab]);
  const shownPinned = pinned.filter((k) => byKey[k]);
  const shownBody = bodyCards.filter((k) => byKey[k]);

  const togglePin = (key: string) => {
    const entry = layout[tab] ?? {};
    const list = entry.pinned ?? [];
    saveLayout(withOrder(layout, tab, "pinned", list.includes(key) ? list.filter((k) => k !== key) : [...list, key]));
  };

  // ---- card dragging ---------------------------------------------------------------------

  const slotIn = (zone: HTMLElement | null, y: number, key: string): number => {
    if (!zone) return 0;
    const cards = [...zone.querySelectorAll<HTMLElement>(".tp-cards .tp-card")].filter((c) => c.dataset.card !== key);
    const at = cards.findIndex((c) => {
      const r = c.getBoundingClientRect();
      return r.top + r.height / 2 > y;
    });
    return at < 0 ? cards.length : at;
  };

  const tabUnder = (x: number, y: number): string | null => {
    const el = document.elementFromPoint?.(x, y)?.closest?.<HTMLElement>(".tp-tab");
    return el?.dataset.tab ?? null;
  };

  const endDrag = (commit: boolean, x: number, y: number) => {
    const d = drag.current;
    drag.current = null;
    if (hoverTab.current) clearTimeout(hoverTab.current.timer);
    hoverTab.current = null;
    setGhost(null);
    setDropAt(null);
    if (!d) return;
    if (d.timer) clearTimeout(d.timer);
    if (!d.started || !commit) return;
    lastDrag.current = true;
    const open = document.querySelector(`.tp-card[data-card="${CSS.escape(d.key)}"] .sec`)?.classList.contains("open");
    if (open !== undefined) lsSet(OPEN_PREFIX + d.key, open ? "1" : "0");
    const cur = useStore.getState().tab;
    const target = tabUnder(x, y);
    if (target && target !== d.from) {
      if (target === "quick") return;
      if (!(d.key in SECTIONS)) {
        toast(REFUSED, { kind: "warn" });
        return;
      }
      saveLayout(moveCardTo(readLayout(), d.key, d.from, target, naturalOf));
      return;
    }
    if (cur !== d.from) {
      if (!(d.key in SECTIONS)) {
        toast(REFUSED, { kind: "warn" });
        return;
      }
      saveLayout(moveCardTo(readLayout(), d.key, d.from, cur, naturalOf));
      return;
    }
    const inPin = !!pinZone.current && y < (body.current?.getBoundingClientRect().top ?? 0);
    const now = readLayout();
    const { pinned: p, body: b } = placeCards(natural, now[cur]);
    const list = (inPin ? p : b).filter((k) => k !== d.key);
    list.splice(slotIn(inPin ? pinZone.current : body.current, y, d.key), 0, d.key);
    let next = now;
    if (inPin) next = withOrder(next, cur, "pinned", list);
    else {
      next = withOrder(next, cur, "order", list);
      if (p.includes(d.key)) next = withOrder(next, cur, "pinned", p.filter((k) => k !== d.key));
    }
    saveLayout(next);
  };

  useEffect(() => {
    let frame = 0;
    const onMove = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.started) {
        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) >= CARD_STILL_PX) endDrag(false, e.clientX, e.clientY);
        return;
      }
      setGhost({ key: d.key, x: e.clientX, y: e.clientY });
      const b = body.current;
      const inPin = !!pinZone.current && !!b && e.clientY < b.getBoundingClientRect().top;
      setDropAt({ zone: inPin ? "pin" : "body", index: slotIn(inPin ? pinZone.current : b, e.clientY, d.key) });
      const t = tabUnder(e.clientX, e.clientY);
      if (t && t !== "quick" && t !== useStore.getState().tab) {
        if (hoverTab.current?.id !== t) {
          if (hoverTab.current) clearTimeout(hoverTab.current.timer);
          hoverTab.current = { id: t, timer: setTimeout(() => useStore.getState().showTab(t), TAB_HOVER_MS) };
        }
      } else if (hoverTab.current) {
        clearTimeout(hoverTab.current.timer);
        hoverTab.current = null;
      }
      if (b && !frame) {
        const r = b.getBoundingClientRect();
        const depth = e.clientY < r.top + EDGE_PX ? -(r.top + EDGE_PX - e.clientY) : e.clientY > r.bottom - EDGE_PX ? e.clientY - (r.bottom - EDGE_PX) : 0;
        if (depth && e.clientY >= r.top && e.clientY <= r.bottom) {
          frame = requestAnimationFrame(() => {
            frame = 0;
            b.scrollTop += depth / 4;
          });
        }
      }
    };
    const onUp = (e: PointerEvent) => drag.current && endDrag(true, e.clientX, e.clientY);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && drag.current) {
        e.stopPropagation();
        endDrag(false, 0, 0);
      }
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("keydown", onKey, true);
      if (frame) cancelAnimationFrame(frame);
    };
  });

  const pressHeader = (key: string, e: React.PointerEvent) => {
    if (tab === "quick") return;
    lastDrag.current = false;
    const zone: "body" | "pin" = shownPinned.includes(key) ? "pin" : "body";
    const d: CardDrag = { key, from: tab, zone, x: e.clientX, y: e.clientY, started: false, timer: null };
    d.timer = setTimeout(() => {
      d.timer = null;
      if (drag.current !== d) return;
      d.started = true;
      setGhost({ key, x: d.x, y: d.y });
    }, CARD_HOLD_MS);
    drag.current = d;
  };
  const wasDrag = () => {
    const v = lastDrag.current;
    lastDrag.current = false;
    return v;
  };

  useLayoutEffect(() => {
    const b = body.current;
    if (!b) return;
    const on = () => markStuck(b);
    b.addEventListener("scroll", on, { passive: true });
    on();
    return () => b.removeEventListener("scroll", on);
  }, [tab, current]);

  // ---- width ------------------------------------------------------------------------------

  const resizing = useRef<{ x: number; w: number } | null>(null);
  const place: SectionPlace = { tab, zone: tab === "quick" ? "quick" : "body", pinned: false, togglePin, pressHeader, wasDrag };
  const hasHist = HISTOGRAM_TABS.has(tab);
  const dropLine = (zone: "body" | "pin", i: number) => (dropAt && dropAt.zone === zone && dropAt.index === i ? <div className="tp-drop" /> : null);

  return (
    <div className={`tools tool-panel${side === "right" ? " right" : ""}`} data-testid="tool-panel" style={{ width: width + TAB_RAIL_PX }}>
      <TabStrip width={width + TAB_RAIL_PX} />
      {!current && !PHOTO_FREE_TABS.has(tab) ? (
        <div className="tp-empty">No image selected</div>
      ) : (
        <>
          {hasHist ? (
            <div className="tp-hist">
              <Histogram data={hist} width={width + TAB_RAIL_PX - 24} />
            </div>
          ) : null}
          {shownPinned.length ? (
            <div ref={pinZone} className="tp-pins">
              <div className="tp-cards">
                <Cards keys={shownPinned} byKey={byKey} place={{ ...place, zone: "pin" }} />
              </div>
              {dropLine("pin", shownPinned.length)}
            </div>
          ) : null}
          <div className="tp-body-wrap">
            <div ref={body} className="tp-body" data-tab={tab}>
              <div className="tp-cards">
                {shownBody.map((k, i) => (
                  <div key={k} style={{ display: "contents" }}>
                    {dropLine("body", i)}
                    <Cards keys={[k]} byKey={byKey} place={place} />
                  </div>
                ))}
                {dropLine("body", shownBody.length)}
              </div>
              {tab === "quick" ? <div className="tp-quick-hint">각 도구 제목 오른쪽의 ☆ 를 누르면 이 탭에 모아 둘 수 있어요.</div> : null}
              {tab === "quick" ? <Cards keys={naturalOf("quick").filter((k) => byKey[k])} byKey={byKey} place={place} /> : null}
            </div>
            <OverlayBar target={body} />
          </div>
        </>
      )}
      {ghost ? (
        <div className="tp-ghost" style={{ left: ghost.x + 8, top: ghost.y + 8 }}>
          {SECTIONS[ghost.key] ?? ghost.key.replace(/^t:/, "")}
        </div>
      ) : null}
      <div
        className="tp-resizer"
        title="끌어서 도구 패널 너비 조절 · 더블클릭하면 기본 너비"
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          resizing.current = { x: e.clientX, w: width };
        }}
        onPointerMove={(e) => {
          const r = resizing.current;
          if (!r) return;
          const dx = e.clientX - r.x;
          setWidth(clampWidth(r.w + (side === "right" ? -dx : dx)));
        }}
        onPointerUp={() => {
          if (!resizing.current) return;
          resizing.current = null;
          lsSet(TOOL_WIDTH_KEY, String(width));
          window.dispatchEvent(new Event("resize"));
        }}
        onDoubleClick={() => {
          setWidth(TOOL_WIDTH_DEFAULT);
          lsSet(TOOL_WIDTH_KEY, String(TOOL_WIDTH_DEFAULT));
          window.dispatchEvent(new Event("resize"));
        }}
      />
    </div>
  );
}
