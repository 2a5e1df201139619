// Speed keys: hold a key and turn the wheel to change one setting of the current photo. The
// whole turn is one undo step; a tap without turning is an ordinary key press.

import { create } from "zustand";
import type { Adjust } from "../develop/adjust";
import { tr } from "../i18n";
import { asShotTT } from "../colour/wb";
import { currentInfo, useStore, type StoreState } from "../store";

export interface SpeedKey {
  name: string;
  min: number;
  max: number;
  step: number;
  get: (a: Adjust) => number;
  put: (a: Adjust, v: number) => void;
  show: (v: number) => string;
  wb?: boolean;
}

const plain = (v: number) => String(Math.round(v));
const slider = (name: string, field: "contrast" | "brightness" | "saturation" | "highlights" | "shadows" | "whites" | "blacks" | "clarity"): SpeedKey => ({
  name, min: -100, max: 100, step: 2, get: (a) => a[field], put: (a, v) => void (a[field] = v), show: plain,
});

export const SPEED_KEYS: Record<string, SpeedKey> = {
  q: { name: "노출", min: -5, max: 5, step: 0.05, get: (a) => a.exposure, put: (a, v) => void (a.exposure = v), show: (v) => `${v >= 0 ? "+" : ""}${v.toFixed(2)} EV` },
  w: slider("대비", "contrast"),
  e: slider("밝기", "brightness"),
  r: slider("채도", "saturation"),
  a: slider("하이라이트", "highlights"),
  s: slider("섀도", "shadows"),
  d: slider("화이트", "whites"),
  f: slider("블랙", "blacks"),
  z: slider("명료도", "clarity"),
  x: { name: "레벨 어두운 점", min: 0, max: 0.5, step: 0.005, get: (a) => a.levels.inB, put: (a, v) => void (a.levels = { ...a.levels, inB: v }), show: (v) => String(Math.round(v * 255)) },
  c: { name: "레벨 중간톤", min: 0.3, max: 3, step: 0.02, get: (a) => a.levels.gamma, put: (a, v) => void (a.levels = { ...a.levels, gamma: v }), show: (v) => v.toFixed(2) },
  v: { name: "레벨 밝은 점", min: 0.5, max: 1, step: 0.005, get: (a) => a.levels.inW, put: (a, v) => void (a.levels = { ...a.levels, inW: v }), show: (v) => String(Math.round(v * 255)) },
  "1": { name: "색온도", min: 2000, max: 50000, step: 50, wb: true, get: (a) => a.wb.temp, put: (a, v) => void (a.wb = { ...a.wb, temp: v }), show: (v) => `${Math.round(v)}K` },
  "2": { name: "색조", min: -150, max: 150, step: 1, wb: true, get: (a) => a.wb.tint, put: (a, v) => void (a.wb = { ...a.wb, tint: v }), show: plain },
};

/** The value after `steps` wheel steps, rounded to the key's step and kept in range. */
export function speedValue(k: SpeedKey, value: number, steps: number): number {
  const raw = value + steps * k.step;
  const rounded = Math.round(raw / k.step) * k.step;
  return Math.min(k.max, Math.max(k.min, Number(rounded.toFixed(6))));
}

export const useSpeedHud = create<{ text: string }>()(() => ({ text: "" }));
let hudTimer: ReturnType<typeof setTimeout> | null = null;
export function flashHud(text: string, ms = 900): void {
  useSpeedHud.setState({ text });
  if (hudTimer) clearTimeout(hudTimer);
  hudTimer = setTimeout(() => useSpeedHud.setState({ text: "" }), ms);
}

type Store = { getState: () => StoreState };

/** The speed-key state machine, apart from the window so it can be driven directly. */
export function createSpeedEdit(store: Store = useStore, replay: (e: KeyboardEvent) => void = () => {}) {
  let held: { key: string; turned: boolean; down: KeyboardEvent } | null = null;
  const inField = (t: EventTarget | null) => {
    const el = t as HTMLElement | null;
    return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
  };
  const finish = () => {
    if (!held) return;
    const was = held;
    held = null;
    if (was.turned) {
      store.getState().commit();
      if (hudTimer) clearTimeout(hudTimer);
      hudTimer = setTimeout(() => useSpeedHud.setState({ text: "" }), 700);
    }
    return was;
  };
  return {
    keydown(e: KeyboardEvent): boolean {
      if (held && e.key.toLowerCase() === held.key) {
        e.preventDefault();
        e.stopImmediatePropagation();
        return true;
      }
      const key = e.key.length === 1 ? e.key.toLowerCase() : "";
      const digit = /^Digit\d$/.test(e.code);
      const k = SPEED_KEYS[digit ? e.code.slice(5) : key];
      if (!k || e.metaKey || e.ctrlKey || e.altKey || (e.shiftKey && digit) || inField(e.target) || !store.getState().current) return false;
      held = { key: digit ? e.code.slice(5) : key, turned: false, down: e };
      e.preventDefault();
      e.stopImmediatePropagation();
      return true;
    },
    wheel(e: { deltaY: number; deltaX: number; shiftKey: boolean; preventDefault: () => void }): boolean {
      if (!held) return false;
      const k = SPEED_KEYS[held.key];
      const up = e.deltaY < 0 || (e.deltaY === 0 && e.deltaX < 0);
      const steps = (up ? 1 : -1) * (e.shiftKey ? 5 : 1);
      e.preventDefault();
      let shown = "";
      const st = store.getState();
      const info = currentInfo(st);
      st.update((a) => {
        // A turn on "as shot" starts a custom balance from the camera's own temperature and tint.
        if (k.wb && a.wb.mode === "asShot") {
          const from = st.current && info ? asShotTT(st.current, info) : { temp: a.wb.temp, tint: a.wb.tint };
          a.wb = { mode: "custom", temp: from.temp, tint: from.tint };
        }
        const v = speedValue(k, k.get(a), steps);
        k.put(a, v);
        shown = k.show(v);
      });
      held.turned = true;
      flashHud(`${tr(k.name)}  ${shown}`, 60000);
      return true;
    },
    keyup(e: KeyboardEvent): void {
      if (!held || e.key.toLowerCase() !== held.key && !(e.code === `Digit${held.key}`)) return;
      const was = finish();
      if (was && !was.turned) replay(was.down);
    },
    blur(): void {
      finish();
    },
    heldKey: () => held?.key ?? null,
  };
}

let installed: (() => void) | null = null;

/** Listens to the window's keys and wheel for speed keys; returns the uninstaller. */
export function installSpeedEdit(onTap: (e: KeyboardEvent) => void): () => void {
  if (installed || typeof window === "undefined") return () => undefined;
  const m = createSpeedEdit(useStore, onTap);
  const down = (e: KeyboardEvent) => void m.keydown(e);
  const up = (e: KeyboardEvent) => m.keyup(e);
  const wheel = (e: WheelEvent) => void m.wheel(e);
  const blur = () => m.blur();
  window.addEventListener("keydown", down, true);
  window.addEventListener("keyup", up, true);
  window.addEventListener("wheel", wheel, { capture: true, passive: false });
  window.addEventListener("blur", blur);
  const uninstall = () => {
    // A key held while the page goes ends its undo step.
    m.blur();
    window.removeEventListener("keydown", down, true);
    window.removeEventListener("keyup", up, true);
    window.removeEventListener("wheel", wheel, { capture: true });
    window.removeEventListener("blur", blur);
    if (installed === uninstall) installed = null;
  };
  installed = uninstall;
  return uninstall;
}
