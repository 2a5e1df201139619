// The interface size: one of a few zoom steps, kept across starts.

import { settings, useStore } from "../store";
import { inShell, shellOps } from "./shellOps";

export const UI_SIZES = [0.9, 1, 1.1, 1.25, 1.4];

export const nearestSize = (v: number): number =>
  UI_SIZES.reduce((best, s) => (Math.abs(s - v) < Math.abs(best - v) ? s : best), 1);

export function storedSize(): number {
  const v = settings.uiScale.read();
  return Number.isFinite(v) && v > 0 ? nearestSize(v) : 1;
}

function apply(size: number): void {
  if (inShell) shellOps.setZoom(size).catch(() => undefined);
  else (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(size);
  window.dispatchEvent(new Event("resize"));
}

export function setUiSize(size: number): void {
  const s = nearestSize(size);
  settings.uiScale.write(s);
  apply(s);
  useStore.getState().say(`인터페이스 크기 ${Math.round(s * 100)}%`);
}

export function stepUiSize(by: 1 | -1 | 0): void {
  if (by === 0) return setUiSize(1);
  const at = UI_SIZES.indexOf(storedSize());
  setUiSize(UI_SIZES[Math.min(UI_SIZES.length - 1, Math.max(0, at + by))]);
}

/** At start a stored size other than 1 is applied without a status. */
export function applyStoredSize(): void {
  const s = storedSize();
  if (s !== 1) apply(s);
}
