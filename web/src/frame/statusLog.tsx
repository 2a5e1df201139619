// The status log: every new status text of the store becomes a toast and a log entry.

import { useEffect, useRef } from "react";
import { create } from "zustand";
import { useLang } from "../i18n";
import { useStore } from "../store";
import { shownText } from "./keys";
import { upsertToast } from "./toasts";

export interface LogLine {
  at: number;
  text: string;
}

interface LogState {
  lines: LogLine[];
  unread: number;
  open: boolean;
}

export const useStatusLog = create<LogState>()(() => ({ lines: [], unread: 0, open: false }));

const MAX_LINES = 200;
export const ACTIVITY_EVENT = "hv-activity";

/** Records one status text; the same text twice in a row is recorded once. */
export function noteStatus(text: string, previous: string, now = Date.now()): void {
  if (!text || text === previous) return;
  useStatusLog.setState((s) => ({ lines: [...s.lines, { at: now, text }].slice(-MAX_LINES), unread: s.unread + 1 }));
  upsertToast("status", shownText(text), {
    kind: "info",
    ms: 3500,
    actions: [{ label: "기록", run: () => window.dispatchEvent(new Event(ACTIVITY_EVENT)) }],
  });
}

let installed: (() => void) | null = null;

export function startStatusLog(store: typeof useStore = useStore): () => void {
  if (installed) return installed;
  const unsub = store.subscribe((s) => s.status, (status, previous) => noteStatus(status, previous));
  const onActivity = () => openStatusLog();
  if (typeof window !== "undefined") window.addEventListener(ACTIVITY_EVENT, onActivity);
  installed = () => {
    unsub();
    if (typeof window !== "undefined") window.removeEventListener(ACTIVITY_EVENT, onActivity);
    installed = null;
  };
  return installed;
}

export function openStatusLog(): void {
  useStatusLog.setState({ open: true, unread: 0 });
}

export function badgeText(unread: number): string {
  return unread > 99 ? "99+" : String(unread);
}

const two = (n: number) => String(n).padStart(2, "0");
export function timeText(at: number): string {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function StatusLine() {
  useLang((s) => s.lang);
  const status = useStore((s) => s.status);
  const { lines, unread, open } = useStatusLog();
  const pop = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (pop.current && !pop.current.contains(e.target as Node)) useStatusLog.setState({ open: false });
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [open]);
  return (
    <div className="status-line">
      <span className="status-text" data-testid="status" onClick={openStatusLog}>
        {shownText(status)}
      </span>
      {unread > 1 && !open ? (
        <span className="badge status-badge" title={`읽지 않은 기록 ${badgeText(unread)}개`} onClick={openStatusLog}>
          {badgeText(unread)}
        </span>
      ) : null}
      {open ? (
        <div className="status-pop" ref={pop}>
          <div className="status-pop-h">
            작업 기록 <button onClick={() => useStatusLog.setState({ lines: [] })}>지우기</button>
          </div>
          {lines.length === 0 ? (
            <div className="status-empty">아직 기록이 없어요</div>
          ) : (
            [...lines].reverse().map((l, i) => (
              <div key={i} className="status-row">
                <span className="status-at">{timeText(l.at)}</span> {shownText(l.text)}
              </div>
            ))
          )}
        </div>
      ) : null}
    </div>
  );
}
