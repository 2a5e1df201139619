// What the capture tab shares between its sections: the tethered session's last status,
// polled every 2 s while any section of the tab is on screen, and a clock that ticks.

import { useEffect, useState } from "react";
import { create } from "zustand";
import { api } from "../core/api";

export interface TetherStatus {
  running: boolean;
  folder: string;
  log: string[];
  mode: string;
  pref: string;
  events: number;
  saved: number;
  files: string[];
  exit: string;
  error: string;
}

const EMPTY: TetherStatus = { running: false, folder: "", log: [], mode: "", pref: "auto", events: 0, saved: 0, files: [], exit: "", error: "" };

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export function readTetherStatus(v: unknown): TetherStatus {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return {
    running: o.running === true,
    folder: str(o.folder),
    log: strings(o.log),
    mode: str(o.mode),
    pref: str(o.pref) || "auto",
    events: typeof o.events === "number" ? o.events : 0,
    saved: typeof o.saved === "number" ? o.saved : 0,
    files: strings(o.files),
    exit: str(o.exit),
    error: str(o.error),
  };
}

export const useTetherSt = create<{ st: TetherStatus }>()(() => ({ st: EMPTY }));

/** Asks the session for its status now; a failed ask keeps the last answer. */
export async function refreshTetherSt(): Promise<void> {
  const reply = await api.tetherStatus().catch(() => null);
  if (reply) useTetherSt.setState({ st: readTetherStatus(reply) });
}

let users = 0;
let timer: ReturnType<typeof setInterval> | null = null;

/** Keeps the status current while the calling section is mounted (the tab is shown). */
export function useTetherPoll(): TetherStatus {
  useEffect(() => {
    users += 1;
    if (users === 1) {
      void refreshTetherSt();
      timer = setInterval(() => void refreshTetherSt(), 2000);
    }
    return () => {
      users -= 1;
      if (users === 0 && timer) {
        clearInterval(timer);
        timer = null;
      }
    };
  }, []);
  return useTetherSt((s) => s.st);
}

/** The time, re-read every `ms`. */
export function useNow(ms = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [ms]);
  return now;
}

/** The last two components of a path, or "(없음)". */
export function lastTwo(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts.length ? parts.slice(-2).join("/") : "(없음)";
}

/** A shot's age as the status panel writes it. */
export function ageText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 5) return "방금";
  if (s < 60) return `${s}초 전`;
  if (s < 3600) return `${Math.floor(s / 60)}분 전`;
  return `${Math.floor(s / 3600)}시간 전`;
}
