// The strip of tool tabs: switching, Ctrl-drag to reorder, hiding, the tab menus and the
// overflow list.

import { useEffect, useRef, useState } from "react";
import { openContextMenu, type ContextItem } from "../frame/contextMenu";
import { cameraDefaultAdjust, currentInfo, shownAdjust, useStore } from "../store";
import { IS_MAC } from "../frame/keys";
import { clearLayout, hasStoredLayout } from "./layout";
import { differsAt, valuesAt } from "./paths";
import { setFields } from "./edit";
import { TabIcon } from "./icons";
import { HIDDEN_TABS_KEY, TAB_FIELDS, setTabHidden, setTabOrder, tabDef, useHiddenTabs, useTabOrder } from "./tabs";
import { applyFieldsTo, othersSelected } from "./toolValues";

const TOOLTIP_MS = 1000;
const REFOCUS_MS = 3000;
const DRAG_START_PX = 3;
const TAB_MIN_PX = 56;
const STRIP_SPARE_PX = 46;
const LINE_PX = 16;

const activeTab = { get: () => useStore.getState().tab, set: (tab: string) => useStore.getState().showTab(tab) };

/** Tabs whose fields differ from the photo's camera-default record. */
export function useChangedTabs(): Set<string> {
  const text = useStore((s) => {
    const adj = shownAdjust(s);
    if (!adj) return "";
    const ref = cameraDefaultAdjust(currentInfo(s));
    return Object.keys(TAB_FIELDS)
      .filter((t) => differsAt(adj, ref, TAB_FIELDS[t]))
      .join(",");
  });
  return new Set(text ? text.split(",") : []);
}

function tabMenu(e: React.MouseEvent, id: string): void {
  const def = tabDef(id);
  if (!def) return;
  const s = useStore.getState();
  const fields = TAB_FIELDS[id];
  const hideable = id !== "quick" && id !== "library";
  const hide: ContextItem = { label: `${def.label} 탭 숨기기`, run: () => setTabHidden(id, true, activeTab) };
  const items: ContextItem[] = [{ heading: def.label }];
  if (!s.current || !fields) {
    if (hideable) items.push(hide);
    openContextMenu(e, items);
    return;
  }
  if (hideable) items.push(hide, "sep");
  items.push({
    label: `${def.label} 탭 보정 초기화`,
    danger: true,
    run: () => setFields(valuesAt(cameraDefaultAdjust(currentInfo(useStore.getState())), fields)),
  });
  const others = othersSelected();
  items.push({
    label: others.length ? `선택한 사진에 ${def.label} 탭 적용 (${others.length}장)` : `선택한 사진에 ${def.label} 탭 적용`,
    disabled: !others.length,
    run: () => {
      const adj = shownAdjust(useStore.getState());
      if (adj) return applyFieldsTo(valuesAt(adj, fields), others, def.label);
    },
  });
  openContextMenu(e, items);
}

export function customiseMenu(e: { clientX: number; clientY: number; preventDefault?: () => void }): void {
  const hidden = useHiddenTabs.getState().hidden;
  const items: ContextItem[] = [{ heading: "숨긴 도구 탭" }];
  for (const id of hidden) items.push({ label: `${tabDef(id)?.label ?? id} 다시 보이기`, run: () => setTabHidden(id, false) });
  if (hidden.length > 1) items.push({ label: "모두 보이기", run: () => hidden.forEach((id) => setTabHidden(id, false)) });
  if (!hidden.length) items.push({ label: "숨긴 탭이 없어요", disabled: true, run: () => undefined });
  items.push("sep", { label: "도구 배치 기본값으로 (끌어서 옮긴 카드를 처음 자리로)", disabled: !hasStoredLayout(), run: () => clearLayout() });
  openContextMenu(e, items);
}

export { HIDDEN_TABS_KEY };

export function TabStrip({ width, onHoverTab }: { width: number; onHoverTab?: (id: string | null) => void }) {
  const tab = useStore((s) => s.tab);
  const order = useTabOrder((s) => s.order);
  const hidden = useHiddenTabs((s) => s.hidden);
  const visible = order.filter((t) => !hidden.includes(t));
  const changed = useChangedTabs();
  const strip = useRef<HTMLDivElement>(null);
  const [tip, setTip] = useState<{ text: string; x: number } | null>(null);
  const tipTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refocus = useRef<ReturnType<typeof setTimeout> | null>(null);
  const over = useRef(false);
  const drag = useRef<{ id: string; x: number; y: number; moved: boolean; el: HTMLElement } | null>(null);
  const justDragged = useRef(false);

  // Newer browsers answer scrollIntoView with a promise, which must not become an effect's cleanup.
  const scrollActive = (): void => void strip.current?.querySelector<HTMLElement>(".tp-tab.on")?.scrollIntoView?.({ behavior: "smooth", block: "nearest", inline: "nearest" });
  useEffect(() => scrollActive(), [tab]);
  useEffect(() => () => {
    if (tipTimer.current) clearTimeout(tipTimer.current);
    if (refocus.current) clearTimeout(refocus.current);
  }, []);

  const overflow = visible.length * TAB_MIN_PX > width - STRIP_SPARE_PX;

  const dropSlot = (x: number, y: number, id: string): number => {
    const els = [...(strip.current?.querySelectorAll<HTMLElement>(".tp-tab") ?? [])].filter((el) => el.dataset.tab !== id);
    const rects = els.map((el) => el.getBoundingClientRect());
    const wraps = rects.length > 1 && Math.abs(rects[0].top - rects[1].top) > 4;
    const at = rects.findIndex((r) => (wraps ? r.top + r.height / 2 > y : r.left + r.width / 2 > x));
    return at < 0 ? els.length : at;
  };

  return (
    <div className="tp-strip-row">
      <div
        ref={strip}
        className="tp-strip"
        onWheel={(e) => {
          const el = strip.current;
          if (!el || Math.abs(e.deltaY) < Math.abs(e.deltaX)) return;
          el.scrollLeft += e.deltaMode === 1 ? e.deltaY * LINE_PX : e.deltaY;
        }}
        onScroll={() => {
          if (refocus.current) clearTimeout(refocus.current);
          refocus.current = setTimeout(() => !over.current && scrollActive(), REFOCUS_MS);
        }}
        onPointerEnter={() => (over.current = true)}
        onPointerLeave={() => (over.current = false)}
        onContextMenu={(e) => {
          if (e.target === e.currentTarget) {
            e.preventDefault();
            customiseMenu(e);
          }
        }}
      >
        {visible.map((id) => {
          const def = tabDef(id)!;
          return (
            <button
              key={id}
              data-tab={id}
              className={`tp-tab${id === tab ? " on" : ""}${changed.has(id) ? " changed" : ""}`}
              onPointerEnter={(e) => {
                onHoverTab?.(id);
                const r = e.currentTarget.getBoundingClientRect();
                if (tipTimer.current) clearTimeout(tipTimer.current);
                tipTimer.current = setTimeout(() => setTip({ text: def.name, x: r.left + r.width / 2 }), TOOLTIP_MS);
              }}
              onPointerLeave={() => {
                onHoverTab?.(null);
                if (tipTimer.current) clearTimeout(tipTimer.current);
                setTip(null);
              }}
              onPointerDown={(e) => {
                const cmd = IS_MAC ? e.metaKey : e.ctrlKey;
                if (e.button !== 0 || !cmd) return;
                e.preventDefault();
                e.currentTarget.setPointerCapture?.(e.pointerId);
                drag.current = { id, x: e.clientX, y: e.clientY, moved: false, el: e.currentTarget };
              }}
              onPointerMove={(e) => {
                const d = drag.current;
                if (!d) return;
                const dx = e.clientX - d.x;
                const dy = e.clientY - d.y;
                if (!d.moved && Math.hypot(dx, dy) <= DRAG_START_PX) return;
                d.moved = true;
                d.el.style.transform = `translate(${dx}px, ${dy}px)`;
                d.el.classList.add("dragging");
              }}
              onPointerUp={(e) => {
                const d = drag.current;
                drag.current = null;
                if (!d) return;
                d.el.style.transform = "";
                d.el.classList.remove("dragging");
                if (!d.moved) return;
                justDragged.current = true;
                const rest = order.filter((t) => t !== d.id);
                const shownRest = visible.filter((t) => t !== d.id);
                const slot = dropSlot(e.clientX, e.clientY, d.id);
                const before = shownRest[slot];
                const at = before ? rest.indexOf(before) : rest.length;
                rest.splice(at, 0, d.id);
                setTabOrder(rest);
              }}
              onClick={() => {
                if (justDragged.current) {
                  justDragged.current = false;
                  return;
                }
                useStore.getState().showTab(id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                tabMenu(e, id);
              }}
            >
              <TabIcon name={def.icon} />
              <span className="tp-tab-short">{def.short}</span>
            </button>
          );
        })}
      </div>
      {overflow ? (
        <button
          className="tp-strip-btn"
          title="모든 도구 탭"
          onClick={(e) =>
            openContextMenu(
              e,
              order.map((id) => {
                const def = tabDef(id)!;
                const text = def.short === def.label ? def.short : `${def.short} — ${def.label}`;
                return { label: text, after: changed.has(id) ? " •" : undefined, run: () => useStore.getState().showTab(id) };
              }),
            )
          }
        >
          »
        </button>
      ) : null}
      <button className="tp-strip-btn" title="도구 탭 사용자 지정" onClick={(e) => customiseMenu(e)}>
        ⋮
      </button>
      {tip ? (
        <div className="tp-tip" style={{ left: tip.x }}>
          {tip.text}
        </div>
      ) : null}
    </div>
  );
}
