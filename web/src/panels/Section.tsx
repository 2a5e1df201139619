// A section ("card") of a tool tab: its header with reset, copy and apply, presets and menu,
// and its body that folds.

import { settings } from "../store/settings";
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { defaultAdjust } from "../develop/adjust";
import { openContextMenu, type ContextItem } from "../frame/contextMenu";
import { shownAdjust, useStore } from "../store";
import { lsGet, lsSet } from "../store/local";
import { differsAt } from "./paths";
import { sectionKey } from "./registry";
import { defaultsOf, recordWith, resetFields, toolMenu } from "./toolValues";
import { Fold } from "./controls/Small";
import { ButtonIcon } from "./icons";
import { SECTIONS } from "./tabs";

/** Where a section is shown: which tab, which zone, and the panel's card dragging. */
export interface SectionPlace {
  tab: string;
  zone: "body" | "pin" | "quick";
  pinned: boolean;
  togglePin?: (key: string) => void;
  pressHeader?: (key: string, e: React.PointerEvent) => void;
  /** True when the press that ends now was a card drag (its click must not fold the card). */
  wasDrag?: () => boolean;
}

export const SectionPlaceContext = createContext<SectionPlace>({ tab: "", zone: "body", pinned: false });

export const SOLO_EVENT = "hv-solo-section";
export const OPEN_PREFIX = settings.sectionOpen("").key;
const HOLD_PREVIEW_MS = 280;

interface SoloDetail {
  from: string;
  panel: string;
  all: boolean;
  keep?: boolean;
}

export interface SectionProps {
  title: string;
  id?: string;
  defaultOpen?: boolean;
  right?: ReactNode;
  reset?: readonly string[];
  auto?: { title: string; run: () => unknown };
  more?: () => ContextItem[];
  info?: ReactNode;
  children?: ReactNode;
}

function storedOpen(key: string, fallback: boolean): boolean {
  const v = lsGet(OPEN_PREFIX + key);
  return v === null ? fallback : v === "1";
}

function ResetButton({ fields }: { fields: readonly string[] }) {
  const enabled = useStore((s) => differsAt(shownAdjust(s), defaultAdjust(), fields));
  const hold = useRef<{ timer: ReturnType<typeof setTimeout> | null; previewing: boolean } | null>(null);
  const end = () => {
    const h = hold.current;
    hold.current = null;
    if (!h) return;
    if (h.timer) clearTimeout(h.timer);
    if (h.previewing) {
      useStore.setState({ previewAdjust: null });
      return;
    }
    resetFields(defaultsOf(fields));
  };
  return (
    <button
      className={`sec-btn sec-reset${enabled ? "" : " dim"}`}
      title="Reset this tool (press and hold: preview without it)"
      onPointerDown={(e) => {
        e.stopPropagation();
        if (e.button !== 0) return;
        const h = { timer: null as ReturnType<typeof setTimeout> | null, previewing: false };
        h.timer = setTimeout(() => {
          h.timer = null;
          h.previewing = true;
          const s = useStore.getState();
          const adj = shownAdjust(s);
          if (adj) useStore.setState({ previewAdjust: recordWith(adj, defaultsOf(fields)) });
        }, HOLD_PREVIEW_MS);
        hold.current = h;
      }}
      onPointerUp={(e) => {
        e.stopPropagation();
        end();
      }}
      onPointerLeave={() => {
        const h = hold.current;
        if (h?.previewing) end();
        else if (h) {
          if (h.timer) clearTimeout(h.timer);
          hold.current = null;
        }
      }}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          e.stopPropagation();
          resetFields(defaultsOf(fields));
        }
      }}
    >
      <ButtonIcon name="reset" />
    </button>
  );
}

export function Section({ title, id, defaultOpen = true, right, reset, auto, more, info, children }: SectionProps) {
  const place = useContext(SectionPlaceContext);
  const key = sectionKey(id, title);
  const [open, setOpenState] = useState(() => storedOpen(key, defaultOpen));
  // What decides the default can arrive after the section is drawn (a library read from the
  // settings store, a photo with calibration chosen later): it opens then, unless the photographer
  // has opened or closed it. It never closes by itself, so emptying a list keeps its buttons shown.
  useEffect(() => {
    if (defaultOpen && lsGet(OPEN_PREFIX + key) === null) setOpenState(true);
  }, [defaultOpen, key]);
  const [help, setHelp] = useState(false);
  const pins = useStore((s) => s.pins);
  const root = useRef<HTMLElement>(null);
  const setOpen = (v: boolean) => {
    setOpenState(v);
    lsSet(OPEN_PREFIX + key, v ? "1" : "0");
  };

  useEffect(() => {
    const on = (e: Event) => {
      const d = (e as CustomEvent<SoloDetail>).detail;
      if (!d || d.panel !== place.tab) return;
      if (d.from === key) {
        if (!d.keep) setOpen(true);
      } else setOpen(d.all);
    };
    window.addEventListener(SOLO_EVENT, on);
    return () => window.removeEventListener(SOLO_EVENT, on);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, place.tab]);

  const solo = (all: boolean, keep = false) =>
    window.dispatchEvent(new CustomEvent<SoloDetail>(SOLO_EVENT, { detail: { from: key, panel: place.tab, all, keep } }));

  const siblingsFolded = () => {
    const body = root.current?.closest(".tp-cards");
    if (!body) return true;
    return [...body.querySelectorAll(".sec")].every((el) => el === root.current || !el.classList.contains("open"));
  };

  const fields = reset ?? [];
  const movable = !!id && id in SECTIONS;
  const pinnedQuick = !!id && pins.includes(id);
  const menuItems = (): ContextItem[] => {
    const own = more?.() ?? [];
    const items: ContextItem[] = [...own];
    if (own.length) items.push("sep");
    if (id) items.push({ label: pinnedQuick ? "빠른 도구 탭에서 빼기" : "빠른 도구 탭에 추가", run: () => useStore.getState().togglePin(id) });
    items.push({ label: "다른 도구 모두 접기", run: () => solo(false, true) });
    return items;
  };

  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  return (
    <section ref={root} className={`sec${open ? " open" : ""}`} data-key={key} data-movable={movable ? "1" : "0"}>
      <div
        className="sec-h"
        title="Alt-클릭: 이 도구만 펼치기 (한 번 더: 모두 펼치기)"
        onPointerDown={(e) => e.button === 0 && place.pressHeader?.(key, e)}
        onClick={(e) => {
          if (place.wasDrag?.()) return;
          if (e.altKey) {
            if (open && siblingsFolded()) solo(true);
            else solo(false);
            return;
          }
          setOpen(!open);
        }}
        onContextMenu={(e) => {
          if (!fields.length) return;
          e.preventDefault();
          toolMenu(e, key, title, fields, "all");
        }}
      >
        <span className="sec-caret">{open ? "▾" : "▸"}</span>
        <span className="sec-title">{title}</span>
        <span className="sec-right" onClick={stop} onPointerDown={stop}>
          {right}
          {place.zone !== "quick" && place.togglePin ? (
            <button className={`sec-btn sec-pin${place.pinned ? " on" : ""}`} title={place.pinned ? "고정 풀기 (원래 자리로)" : "패널 위에 고정"} onClick={() => place.togglePin?.(key)}>
              <ButtonIcon name="pin" />
            </button>
          ) : null}
          {info ? (
            <button
              className="sec-btn sec-info"
              title="설명"
              onClick={() => {
                setHelp(!help);
                if (!open) setOpen(true);
              }}
            >
              <ButtonIcon name="info" />
            </button>
          ) : null}
          {auto ? (
            <button className="sec-btn sec-auto" title={auto.title} onClick={() => void Promise.resolve().then(auto.run)}>
              <ButtonIcon name="auto" />
            </button>
          ) : null}
          {fields.length ? (
            <button className="sec-btn sec-copy" title="복사 / 적용: 선택한 사진에 적용 · 값 복사 · 붙여넣기" onClick={(e) => toolMenu(e, key, title, fields, "copy")}>
              <ButtonIcon name="copy" />
            </button>
          ) : null}
          {fields.length ? <ResetButton fields={fields} /> : null}
          {fields.length ? (
            <button className="sec-btn sec-presets" title="프리셋" onClick={(e) => toolMenu(e, key, title, fields, "presets")}>
              <ButtonIcon name="presets" />
            </button>
          ) : null}
          <button className="sec-btn sec-more" title="더 보기" onClick={(e) => openContextMenu(e, menuItems())}>
            <ButtonIcon name="more" />
          </button>
        </span>
      </div>
      <Fold open={open}>
        {help && info ? <div className="sec-help">{info}</div> : null}
        {children}
      </Fold>
    </section>
  );
}
