// Toasts: short notes in a corner, at most four at once; keyed ones can be updated in place.

import { create } from "zustand";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  kind: string;
  actions: ToastAction[];
}

interface ToastState {
  toasts: Toast[];
}

export const useToasts = create<ToastState>()(() => ({ toasts: [] }));

const MAX_SHOWN = 4;
const HOVER_RETRY_MS = 1500;
let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();
const keyed = new Map<string, number>();
const hovered = new Set<number>();

function remove(id: number): void {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
  hovered.delete(id);
  for (const [k, v] of keyed) if (v === id) keyed.delete(k);
  useToasts.setState((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
}

function arm(id: number, ms: number): void {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
  if (ms <= 0) return;
  const expire = () => {
    // A note the user is reading stays until the pointer leaves it.
    if (hovered.has(id)) timers.set(id, setTimeout(expire, HOVER_RETRY_MS));
    else remove(id);
  };
  timers.set(id, setTimeout(expire, ms));
}

function push(t: Toast): void {
  useToasts.setState((s) => {
    const kept = s.toasts.slice(-(MAX_SHOWN - 1));
    for (const old of s.toasts) if (!kept.includes(old)) queueMicrotask(() => remove(old.id));
    return { toasts: [...kept, t] };
  });
}

export function toast(text: string, opts: { kind?: string; actions?: ToastAction[]; ms?: number } = {}): number {
  const id = nextId++;
  push({ id, text, kind: opts.kind ?? "ok", actions: opts.actions ?? [] });
  arm(id, opts.ms ?? 7000);
  return id;
}

export function upsertToast(key: string, text: string, opts: { kind?: string; actions?: ToastAction[]; ms?: number } = {}): number {
  const ms = opts.ms ?? 3500;
  const id = keyed.get(key);
  if (id !== undefined && useToasts.getState().toasts.some((t) => t.id === id)) {
    useToasts.setState((s) => ({
      toasts: s.toasts.map((t) =>
        t.id === id ? { ...t, text, kind: opts.kind ?? t.kind, actions: opts.actions ?? t.actions } : t,
      ),
    }));
    arm(id, ms);
    return id;
  }
  const nid = nextId++;
  push({ id: nid, text, kind: opts.kind ?? "info", actions: opts.actions ?? [] });
  keyed.set(key, nid);
  arm(nid, ms);
  return nid;
}

export function endToast(key: string): void {
  const id = keyed.get(key);
  if (id !== undefined) remove(id);
}

export function dismissToast(id: number): void {
  remove(id);
}

export function ToastHost() {
  const toasts = useToasts((s) => s.toasts);
  return (
    <div className="toasts">
      {toasts.map((t) => (
        <div
          key={t.id}
          className={`toast ${t.kind}`}
          data-testid="toast"
          onPointerEnter={() => hovered.add(t.id)}
          onPointerLeave={() => hovered.delete(t.id)}
        >
          <span className="toast-text">{t.text}</span>
          {t.actions.map((a, i) => (
            <button
              key={i}
              onClick={() => {
                remove(t.id);
                a.run();
              }}
            >
              {a.label}
            </button>
          ))}
          <button className="toast-x" title="닫기" onClick={() => remove(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
