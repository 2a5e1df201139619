// The blocking update screen that the self-updater drives through its long poll.

import { useEffect, useState } from "react";
import { create } from "zustand";
import { api } from "../core/api";
import { failedSaves, flushSaves, SAVE_FAILED, useStore } from "../store";
import { isViewerPage } from "./shellOps";

export interface UpdateState {
  seq: number;
  phase: string;
  blocking: boolean;
  build: string;
  target: string;
  done: number;
  total: number;
  notes: string;
  error: string;
  /**
   * Edits could not be saved, so the update waits (the new version would start without them);
   * the screen says so and offers to save again.
   */
  held: boolean;
}

export const useUpdate = create<UpdateState>()(() => ({
  seq: 0,
  phase: "",
  blocking: false,
  build: "",
  target: "",
  done: 0,
  total: 0,
  notes: "",
  error: "",
  held: false,
}));

/** True while the update screen covers the page: shortcuts and menu items do nothing. */
export const updateBlocking = (): boolean => useUpdate.getState().blocking;

function readState(v: unknown): Omit<UpdateState, "held"> | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  const str = (x: unknown) => (typeof x === "string" ? x : x == null ? "" : String(x));
  return {
    seq: num(o.seq),
    phase: str(o.phase),
    blocking: o.blocking === true,
    build: str(o.build),
    target: str(o.target),
    done: num(o.done),
    total: num(o.total),
    notes: str(o.notes),
    error: str(o.error),
  };
}

export interface SaveDeps {
  flush: () => Promise<boolean>;
  failed: () => string[];
  log: (text: string) => unknown;
}

/**
 * Writes every pending sidecar before the program is replaced. A write that failed is tried
 * once more; each address that still failed is logged, so a lost edit is never silent.
 */
export async function saveBeforeUpdate(deps: SaveDeps = { flush: flushSaves, failed: failedSaves, log: (t) => api.log(t) }): Promise<boolean> {
  try {
    if (await deps.flush()) return true;
    if (await deps.flush()) return true;
    const left = deps.failed();
    for (const address of left) void deps.log(`update: saving before the update failed: ${address}`);
    if (!left.length) void deps.log("update: saving before the update failed: unknown");
    return false;
  } catch (e) {
    void deps.log(`update: saving before the update failed: ${e instanceof Error ? e.message : String(e)}`);
    return false;
  }
}

export interface PollDeps {
  wait: (after: number) => Promise<unknown>;
  apply: () => Promise<unknown>;
  /** Writes every pending edit; true when all of them landed. */
  save: () => Promise<boolean>;
  sleep: (ms: number) => Promise<void>;
  viewer: boolean;
}

let retryHeld: (() => Promise<boolean>) | null = null;

/**
 * Gives the updater its go-ahead once every edit is on disk. While a save fails the update
 * is held (never applied over unsaved edits); `retryHeldUpdate` tries the saves again.
 */
async function goAhead(deps: Pick<PollDeps, "save" | "apply">): Promise<boolean> {
  if (!(await deps.save())) {
    retryHeld = () => goAhead(deps);
    useUpdate.setState({ held: true });
    return false;
  }
  retryHeld = null;
  useUpdate.setState({ held: false });
  await deps.apply().catch(() => undefined);
  return true;
}

/** Saves once more and, when everything landed, lets the held update go on. */
export async function retryHeldUpdate(): Promise<boolean> {
  return retryHeld ? retryHeld() : false;
}

/** The long poll; resolves when the updater reports "off". */
export async function runUpdatePoll(deps: PollDeps): Promise<void> {
  let seq = 0;
  let appliedSeq = -1;
  for (;;) {
    let next: Omit<UpdateState, "held"> | null;
    try {
      next = readState(await deps.wait(seq));
    } catch {
      await deps.sleep(5000);
      continue;
    }
    if (!next) {
      await deps.sleep(5000);
      continue;
    }
    useUpdate.setState(next);
    seq = next.seq;
    if (next.phase === "off") return;
    if (next.phase === "ready" && appliedSeq !== next.seq && !deps.viewer) {
      appliedSeq = next.seq;
      await goAhead(deps);
    } else if (next.phase !== "ready" && useUpdate.getState().held) {
      retryHeld = null;
      useUpdate.setState({ held: false });
    }
  }
}

export function startUpdatePoll(): void {
  void runUpdatePoll({
    wait: (after) => api.updateWait(after),
    apply: () => api.updateApply(),
    save: () => saveBeforeUpdate(),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    viewer: isViewerPage(),
  });
}

const PHASES: Record<string, string> = {
  recheck: "서버에 다시 확인하는 중…",
  download: "새 버전을 내려받는 중…",
  unpack: "새 버전을 확인하는 중…",
  ready: "작업 내용을 저장하는 중…",
  install: "새 버전을 설치하는 중…",
  restart: "다시 시작하는 중…",
};

export const phaseText = (phase: string): string => PHASES[phase] ?? "준비하는 중…";

export function megabytes(bytes: number): string {
  const mb = bytes / 1048576;
  return mb < 100 ? mb.toFixed(1) : mb.toFixed(0);
}

const BLOCKED = [
  "keydown", "keyup", "keypress", "pointerdown", "pointerup", "pointermove", "mousedown", "mouseup", "click",
  "dblclick", "auxclick", "contextmenu", "wheel", "touchstart", "touchmove", "dragstart", "dragover", "drop",
  "paste", "copy", "cut",
];

export function UpdateScreen() {
  const u = useUpdate();
  const [shown, setShown] = useState(false);
  const [retrying, setRetrying] = useState(false);
  useEffect(() => setRetrying(false), [u.seq, u.held]);
  useEffect(() => {
    if (!u.blocking) {
      setShown(false);
      return;
    }
    void api.log(`update screen shown (build ${u.build} -> ${u.target})`);
    let a = 0;
    let b = 0;
    a = requestAnimationFrame(() => (b = requestAnimationFrame(() => setShown(true))));
    const box = () => document.getElementById("hv-upd-box");
    const stop = (e: Event) => {
      if (box()?.contains(e.target as Node)) return;
      e.stopPropagation();
      e.preventDefault();
    };
    for (const t of BLOCKED) window.addEventListener(t, stop, { capture: true, passive: false });
    (document.activeElement as HTMLElement | null)?.blur?.();
    return () => {
      cancelAnimationFrame(a);
      cancelAnimationFrame(b);
      for (const t of BLOCKED) window.removeEventListener(t, stop, { capture: true });
    };
  }, [u.blocking, u.build, u.target]);
  if (!u.blocking) return null;
  if (u.held) return <HeldScreen shown={shown} retrying={retrying} setRetrying={setRetrying} />;
  const error = u.phase === "error";
  const known = u.phase === "download" && u.total > 0;
  return (
    <div
      className="hv-upd"
      style={{
        position: "fixed", inset: 0, zIndex: 2147483647, background: "rgba(14,14,16,.97)", display: "flex",
        alignItems: "center", justifyContent: "center", opacity: shown ? 1 : 0, transition: "opacity .45s",
      }}
    >
      <div id="hv-upd-box" style={{ maxWidth: 440, transform: shown ? "none" : "translateY(12px)", transition: "transform .45s" }}>
        <h2 id="hv-upd-h">{error ? "업데이트하지 못했습니다" : "Halvane Studio 업데이트"}</h2>
        <p>{error ? "새 버전을 설치해야 앱을 계속 사용할 수 있습니다." : "새 버전이 나왔습니다. 업데이트가 끝나면 앱이 자동으로 다시 시작됩니다. 잠시만 기다려 주세요."}</p>
        {error ? (
          <>
            <p className="hv-upd-err">{u.error || "알 수 없는 오류가 났습니다."}</p>
            <button
              disabled={retrying}
              onClick={() => {
                setRetrying(true);
                api.updateRetry().catch(() => setRetrying(false));
              }}
            >
              {retrying ? "다시 시도하는 중…" : "다시 시도"}
            </button>
          </>
        ) : (
          <>
            <div className="hv-upd-bar">
              <div className={known ? "fill" : "indeterminate"} style={known ? { width: `${(100 * u.done) / u.total}%` } : undefined} />
            </div>
            <div className="hv-upd-phase">
              {phaseText(u.phase)}
              {u.total > 0 ? ` ${megabytes(u.done)} / ${megabytes(u.total)} MB` : ""}
            </div>
            {u.notes ? <pre className="hv-upd-notes">{u.notes}</pre> : null}
          </>
        )}
      </div>
    </div>
  );
}

function HeldScreen({ shown, retrying, setRetrying }: { shown: boolean; retrying: boolean; setRetrying: (on: boolean) => void }) {
  const left = useStore((s) => (s.status.startsWith(SAVE_FAILED) ? s.status.slice(SAVE_FAILED.length) : ""));
  return (
    <div className="hv-upd" style={{ position: "fixed", inset: 0, zIndex: 2147483647, background: "rgba(14,14,16,.97)", display: "flex", alignItems: "center", justifyContent: "center", opacity: shown ? 1 : 0 }}>
      <div id="hv-upd-box" style={{ maxWidth: 440, color: "#e8e8ea" }}>
        <h2 id="hv-upd-h">{"업데이트를 잠시 멈췄어요"}</h2>
        <p>{"보정을 저장하지 못해 업데이트하지 않았어요. 저장할 수 있게 되면 다시 저장을 누르세요."}</p>
        {left ? <p className="hv-upd-err">{left}</p> : null}
        <button
          data-testid="update-save-retry"
          disabled={retrying}
          onClick={() => {
            setRetrying(true);
            void retryHeldUpdate().finally(() => setRetrying(false));
          }}
        >
          {retrying ? "저장하는 중…" : "다시 저장"}
        </button>
      </div>
    </div>
  );
}
