// The value slider: a label to scrub, a track, and a number field; the row every bound
// slider and most section controls are made of.

import { useRef, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { ask } from "../../frame/dialogs";
import { openContextMenu } from "../../frame/contextMenu";
import { tr } from "../../i18n";
import { useStore } from "../../store";
import { scrubRate, shown, snap, stepped, typedValue, type Range } from "../sliderMath";
import { useDraftField } from "./draftField";

export interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  def?: number;
  onChange: (v: number) => void;
  onCommit?: () => void;
  /** Called when a gesture (drag, key, typed value) begins. */
  onBegin?: () => void;
  fmt?: (v: number) => string;
  track?: string;
  clipPeek?: boolean;
}

const SCRUB_START_PX = 3;

/** The slider clipboard: one number shared by every slider of the page. */
let sliderClip: number | null = null;
export const sliderClipboard = {
  get: (): number | null => sliderClip,
  set: (v: number | null): void => void (sliderClip = v),
};

/** Clipping warning on while the pointer holds a clipping-peek slider (unless it already was). */
function peekClip(on: boolean, state: { armed: boolean }): void {
  const s = useStore.getState();
  if (on) {
    if (!s.clip) {
      state.armed = true;
      useStore.getState().setView({ clip: true });
    }
  } else if (state.armed) {
    state.armed = false;
    useStore.getState().setView({ clip: false });
  }
}

export function Slider(props: SliderProps) {
  const { label, value, min, max, step = 1, def = 0, onChange, onCommit, onBegin, fmt, track, clipPeek } = props;
  const range: Range = { min, max, step };
  const peek = useRef({ armed: false });
  const scrub = useRef<{ x: number; acc: number; moved: boolean } | null>(null);
  const fine = useRef<{ x: number; acc: number; width: number } | null>(null);
  const text = (v: number) => shown(v, fmt);

  const commit = () => onCommit?.();
  const toDefault = () => {
    onBegin?.();
    onChange(def);
    commit();
  };

  const labelDown = (e: ReactPointerEvent<HTMLSpanElement>) => {
    if (e.button !== 0) return;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    scrub.current = { x: e.clientX, acc: value, moved: false };
    if (clipPeek) peekClip(true, peek.current);
  };
  const labelMove = (e: ReactPointerEvent<HTMLSpanElement>) => {
    const g = scrub.current;
    if (!g) return;
    const dx = e.clientX - g.x;
    if (!g.moved) {
      if (Math.abs(dx) <= SCRUB_START_PX) return;
      g.moved = true;
      onBegin?.();
    }
    g.x = e.clientX;
    g.acc = Math.min(max, Math.max(min, g.acc + dx * scrubRate(range, { alt: e.altKey, shift: e.shiftKey })));
    onChange(snap(g.acc, range));
  };
  const labelUp = () => {
    const g = scrub.current;
    scrub.current = null;
    if (clipPeek) peekClip(false, peek.current);
    if (g?.moved) commit();
  };

  const menu = (e: React.MouseEvent) => {
    e.preventDefault();
    const clip = sliderClipboard.get();
    openContextMenu(e, [
      { heading: `${tr(label)}  ${text(value)}` },
      { label: `기본값으로 (${text(def)})`, disabled: Math.abs(value - def) <= 1e-9, run: toDefault },
      { label: "값 복사", run: () => sliderClipboard.set(value) },
      {
        label: clip === null ? "값 붙여넣기" : `값 붙여넣기 (${clip})`,
        disabled: clip === null,
        run: () => {
          if (clip === null) return;
          onBegin?.();
          onChange(snap(clip, range));
          commit();
        },
      },
      {
        label: "값 입력…",
        run: async () => {
          const t = await ask(`${tr(label)} (${min} ~ ${max})`, String(value));
          const n = t === null ? null : typedValue(t, range);
          if (n === null) return;
          onBegin?.();
          onChange(snap(n, range));
          commit();
        },
      },
    ]);
  };

  const numberField = useDraftField({
    shown: text(value),
    // While focused the field edits the stored number itself.
    start: String(value),
    apply: (t) => {
      const n = typedValue(t, range);
      if (n === null || n === value) return;
      onBegin?.();
      onChange(n);
      commit();
    },
    key: (e, setDraft) => {
      if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return false;
      e.preventDefault();
      if (!e.repeat) onBegin?.();
      const v = stepped(value, e.key === "ArrowUp" ? 1 : -1, range, { shift: e.shiftKey, alt: e.altKey });
      onChange(v);
      setDraft(String(v));
      return true;
    },
  });

  const p = max > min ? (Math.min(max, Math.max(min, value)) - min) / (max - min) : 0;
  const fromMin = min >= 0;
  const from = fromMin ? 0 : (Math.min(max, Math.max(min, def)) - min) / (max - min);
  const at = (q: number) => `calc(${q * 100}% + ${0.5 - q} * var(--sl-thumb, 14px))`;
  const lo = Math.min(from, p);
  const hi = Math.max(from, p);
  const changed = Math.abs(value - def) > 1e-9;

  return (
    <div className={`sl-row${changed ? " changed" : ""}${fromMin ? " from-min" : ""}`} data-label={label}>
      <span
        className="sl-label"
        title="좌우로 끌면 값이 바뀌어요 (Alt: 미세하게, Shift: 크게) · 더블클릭: 기본값 · 오른쪽 클릭: 메뉴"
        onPointerDown={labelDown}
        onPointerMove={labelMove}
        onPointerUp={labelUp}
        onPointerCancel={labelUp}
        onDoubleClick={toDefault}
        onContextMenu={menu}
      >
        {label}
      </span>
      <div className="sl-track" style={track ? ({ background: track } as CSSProperties) : undefined}>
        {track ? null : <div className="sl-fill" style={{ left: at(lo), width: `calc(${at(hi)} - ${at(lo)})` }} />}
        <input
          type="range"
          tabIndex={-1}
          title="Alt를 누르고 끌면 미세하게 조절해요"
          min={min}
          max={max}
          step={step}
          value={value}
          onPointerDown={(e) => {
            onBegin?.();
            if (clipPeek) peekClip(true, peek.current);
            if (e.altKey) {
              e.preventDefault();
              e.currentTarget.setPointerCapture?.(e.pointerId);
              fine.current = { x: e.clientX, acc: value, width: Math.max(1, e.currentTarget.getBoundingClientRect().width) };
            }
          }}
          onMouseDown={(e) => e.altKey && e.preventDefault()}
          onPointerMove={(e) => {
            const f = fine.current;
            if (!f) return;
            const dx = e.clientX - f.x;
            f.x = e.clientX;
            // Alt makes it fine: a tenth of the track's own rate.
            f.acc = Math.min(max, Math.max(min, f.acc + (dx * (max - min) * 0.1) / f.width));
            onChange(snap(f.acc, range));
          }}
          onPointerUp={() => {
            fine.current = null;
            if (clipPeek) peekClip(false, peek.current);
            commit();
          }}
          onKeyUp={commit}
          onChange={(e) => {
            if (fine.current) return;
            onChange(snap(Number(e.target.value), range));
          }}
          onDoubleClick={toDefault}
        />
      </div>
      <input className="sl-num" type="text" inputMode="decimal" title="↑↓로 조절 (Shift: 10배, Alt: 1/10)" {...numberField} onKeyUp={(e) => (e.key === "ArrowUp" || e.key === "ArrowDown") && commit()} />
    </div>
  );
}
