// The small controls of the sections: fold, switch, segmented buttons, method select,
// number box and stepper.

import { useEffect, useRef, type ReactNode } from "react";
import { nextMultiple, typedValue } from "../sliderMath";
import { useDraftField } from "./draftField";

export function Fold({ open, children, extra }: { open: boolean; children: ReactNode; extra?: string }) {
  return (
    <div className={`hv-fold${open ? " open" : ""}${extra ? " " + extra : ""}`} aria-hidden={!open}>
      <div className="hv-fold-in">{children}</div>
    </div>
  );
}

export function Toggle({ label, value, onChange, disabled }: { label: string; value: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <label className={`hv-toggle${disabled ? " disabled" : ""}`}>
      <input type="checkbox" checked={value} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export interface SegOption<T extends string> {
  v: T;
  label: string;
  title?: string;
}

export function Segmented<T extends string>({ options, value, onChange }: { options: readonly SegOption<T>[]; value: T; onChange: (v: T) => void }) {
  return (
    <div className="hv-seg">
      {options.map((o) => (
        <button key={o.v} className={o.v === value ? "on" : undefined} title={o.title} onClick={() => onChange(o.v)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function MethodSelect<T extends string>({ value, onChange, options }: { value: T; onChange: (v: T) => void; options: readonly SegOption<T>[] }) {
  const chosen = options.find((o) => o.v === value);
  return (
    <div className="hv-method">
      <span>방법</span>
      <select value={value} title={chosen?.title} onChange={(e) => onChange(e.target.value as T)}>
        {options.map((o) => (
          <option key={o.v} value={o.v} title={o.title}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

/** A small text box: shows fmt(value), selects on focus, applies on blur or Enter, restores on Escape. */
export function NumberBox({ value, fmt, onSet, title }: { value: number; fmt?: (v: number) => string; onSet: (v: number) => void; title?: string }) {
  const shownText = fmt ? fmt(value) : String(value);
  const field = useDraftField({
    shown: shownText,
    apply: (t) => {
      if (t === shownText || t.trim() === "") return;
      const n = Number(t.trim().replace(",", "."));
      if (Number.isFinite(n)) onSet(n);
    },
  });
  return <input className="hv-numbox" type="text" title={title} {...field} />;
}

const REPEAT_DELAY_MS = 400;
const REPEAT_EVERY_MS = 60;

export interface StepperProps {
  value: number;
  onChange: (v: number) => void;
  min: number;
  max: number;
  step: number;
  fmt?: (v: number) => string;
  title?: string;
  disabled?: boolean;
}

export function Stepper({ value, onChange, min, max, step, fmt, title, disabled }: StepperProps) {
  const latest = useRef(value);
  latest.current = value;
  const timers = useRef<{ delay?: ReturnType<typeof setTimeout>; every?: ReturnType<typeof setInterval> }>({});
  const stop = () => {
    clearTimeout(timers.current.delay);
    clearInterval(timers.current.every);
    timers.current = {};
  };
  useEffect(() => stop, []);
  const move = (dir: 1 | -1, times = 1) => {
    let v = latest.current;
    for (let i = 0; i < times; i++) v = nextMultiple(v, dir, step, min, max);
    latest.current = v;
    onChange(v);
  };
  const hold = (dir: 1 | -1) => {
    move(dir);
    timers.current.delay = setTimeout(() => {
      timers.current.every = setInterval(() => move(dir), REPEAT_EVERY_MS);
    }, REPEAT_DELAY_MS);
  };
  const field = useDraftField({
    shown: fmt ? fmt(value) : String(value),
    selectOnFocus: false,
    apply: (t) => {
      const n = typedValue(t, { min, max });
      if (n !== null && n !== value) onChange(n);
    },
    key: (e, setDraft) => {
      if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return false;
      e.preventDefault();
      move(e.key === "ArrowUp" ? 1 : -1, e.shiftKey ? 10 : 1);
      setDraft(null);
      return true;
    },
  });
  return (
    <div className="hv-stepper" title={title}>
      <button title="줄이기" disabled={disabled || value <= min + 1e-9} onPointerDown={() => hold(-1)} onPointerUp={stop} onPointerLeave={stop}>
        −
      </button>
      <input type="text" disabled={disabled} {...field} />
      <button title="늘리기" disabled={disabled || value >= max - 1e-9} onPointerDown={() => hold(1)} onPointerUp={stop} onPointerLeave={stop}>
        +
      </button>
    </div>
  );
}
