// Pieces several sections share: the note for fields this build does not draw, a picker
// button that arms a colour-pick target, channel buttons, and the record being shown.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { Adjust } from "../../develop/adjust";
import { fieldsOf } from "../../develop/renderer/ops";
import { shownAdjust, useStore, type StoreState } from "../../store";
import { beginGesture, endGesture, liveEdit } from "../edit";

/** Every record field some operator of the develop pipeline reads. */
const DRAWN = new Set(fieldsOf("camera", "tone", "local", "denoise", "sharpen", "colour"));

/** The fields of `fields` that no operator draws yet. */
export const undrawnFields = (fields: readonly string[]): string[] => fields.filter((f) => !DRAWN.has(f));

/** One line saying the effect is not drawn in this build; nothing once the renderer draws it. */
export function Undrawn({ fields }: { fields: readonly string[] }) {
  if (!undrawnFields(fields).length) return null;
  return <div className="sec-note sec-undrawn">이 빌드에서는 이 효과가 아직 그려지지 않아요 (값은 저장돼요).</div>;
}

/** The shown record's value through a selector (null without a photo). */
export function useShown<T>(pick: (a: Adjust) => T): T | null {
  return useStore((s) => {
    const a = shownAdjust(s);
    return a ? pick(a) : null;
  });
}

export const pickActive = (s: StoreState, target: string): boolean => s.tool === "colorpick" && s.pickTarget === target;

/** Arms (or disarms) the colour-pick tool for `target`, with a status line while armed. */
export function togglePick(target: string, status?: string, channel?: string): void {
  const s = useStore.getState();
  if (pickActive(s, target)) {
    s.setTool("hand");
    return;
  }
  useStore.setState({ pickTarget: target, ...(channel ? { pickChannel: channel } : {}) });
  s.setTool("colorpick");
  if (status) s.say(status);
}

export function PickButton({ target, title, status, channel, children, activeLabel }: { target: string; title: string; status?: string; channel?: string; children: ReactNode; activeLabel?: string }) {
  const on = useStore((s) => pickActive(s, target));
  return (
    <button className={`sec-pick${on ? " on" : ""}`} title={title} onClick={() => togglePick(target, status, channel)}>
      {on && activeLabel ? activeLabel : children}
    </button>
  );
}

export interface ChannelOption<T extends string> {
  v: T;
  label: string;
}

export function ChannelButtons<T extends string>({ options, value, onChange }: { options: readonly ChannelOption<T>[]; value: T; onChange: (v: T) => void }) {
  return (
    <div className="hv-seg sec-channels">
      {options.map((o) => (
        <button key={o.v} className={o.v === value ? "on" : undefined} onClick={() => onChange(o.v)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export const round = (v: number, digits: number): number => {
  const k = 10 ** digits;
  return Math.round(v * k) / k;
};

/** A ref callback and the width of the element it is set on, following resizes. */
export function useWidth(): [(el: HTMLElement | null) => void, number] {
  const [width, setWidth] = useState(0);
  const seen = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    seen.current?.disconnect();
    seen.current = null;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    seen.current = new ResizeObserver(() => setWidth(el.clientWidth));
    seen.current.observe(el);
  }, []);
  return [ref, width];
}

/**
 * Live edits from an editor that reports changes and an end but no start (curve, levels,
 * wheels): the first change opens the gesture, the end closes it with one undo step.
 */
export function useEditorGesture(): { change: (edit: (a: Adjust) => void) => void; end: () => void } {
  const open = useRef(false);
  return {
    change: (edit) => {
      if (!open.current) {
        open.current = true;
        beginGesture();
      }
      liveEdit(edit);
    },
    end: () => {
      open.current = false;
      endGesture();
    },
  };
}

/** What `load` gives for `key` (null without a key or when it fails), read again when `changed` moves. */
export function useLoaded<T>(key: string | null, load: (key: string) => Promise<T | null>, changed: unknown): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    if (!key) return setValue(null);
    let live = true;
    void load(key).then(
      (v) => live && setValue(v),
      () => live && setValue(null),
    );
    return () => {
      live = false;
    };
  }, [key, load, changed]);
  return value;
}
