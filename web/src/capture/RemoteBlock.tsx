// The remote-shooting block: exposure rows with minus and plus, the shutter button with its
// queue of shots, and the live tile. Its rows, its shutter and its frames come from a source,
// so another camera (the phone's) can drive the same block.

import { useEffect, useRef, useState } from "react";
import { remoteStep } from "./values";

export interface RemoteOption {
  v: string;
  text: string;
}

export interface RemoteRow {
  key: string;
  label: string;
  cur: string;
  text: string;
  off: boolean;
  options: RemoteOption[];
  /** A second group of choices (the colour temperatures of the white-balance row). */
  kelvin: RemoteOption[] | null;
  steps: string[];
  set: (v: string) => void;
}

/** Frames of a live view: started when the tile opens, stopped when it closes. */
export interface FrameFeed {
  start(show: (url: string, fps: number) => void, fail: (message: string) => void): () => Promise<void> | void;
}

export interface RemoteSource {
  rows: RemoteRow[];
  busy: boolean;
  canShoot: boolean;
  /** One shot; resolves with the camera tool's log text when it has one. */
  shoot: () => Promise<unknown>;
  live: FrameFeed | null;
  /** Called after the live tile closed. */
  resume?: () => void;
  /** False when a shot's result comes later from the camera's own reports, not from `shoot`. */
  flashOnShot?: boolean;
  /** The camera's own reports of new shots (flashed) and refused ones (the error line). */
  reports?: (flash: (text: string) => void, fail: (message: string) => void) => () => void;
}

/** The number a shot's file carries: the last run of digits of the saved name's stem. */
export function shotNumber(log: unknown): string | null {
  const text = typeof log === "string" ? log : typeof (log as { log?: unknown } | null)?.log === "string" ? (log as { log: string }).log : "";
  const saved = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l.startsWith("Saving file as "))
    .at(-1);
  if (!saved) return null;
  const name = saved.slice("Saving file as ".length).split("/").pop() ?? "";
  const stem = name.includes(".") ? name.slice(0, name.lastIndexOf(".")) : name;
  return stem.match(/\d+/g)?.at(-1) ?? null;
}

/** Runs queued shots one after another; each result is flashed, a failure drops the rest. */
export function shotQueue(shoot: () => Promise<unknown>, flash: (text: string) => void, fail: (message: string) => void): () => void {
  let pending = 0;
  let running = false;
  let count = 0;
  const work = async () => {
    running = true;
    while (pending > 0) {
      pending -= 1;
      try {
        const reply = await shoot();
        count += 1;
        flash(`✓ ${shotNumber(reply) ?? count}`);
      } catch (err) {
        pending = 0;
        fail(err instanceof Error ? err.message : String(err));
      }
    }
    running = false;
  };
  return () => {
    pending += 1;
    if (!running) void work();
  };
}

function Row({ row, busy, width }: { row: RemoteRow; busy: boolean; width: number }) {
  const down = remoteStep(row.cur, row.steps, -1);
  const up = remoteStep(row.cur, row.steps, 1);
  return (
    <div className={`remote-row${row.off ? " off" : ""}`} data-key={row.key} title={row.off ? "지금 카메라 설정에서는 바꿀 수 없는 값이에요" : undefined}>
      <span className="remote-label">{row.label}</span>
      <button className="remote-step" aria-label={`${row.label} 내리기`} title={`${row.label} 내리기`} disabled={busy || down === null} onClick={() => down !== null && row.set(down)}>
        −
      </button>
      <span className="remote-value" style={{ width: `${width}ch` }}>
        <span className="remote-text">{row.text}</span>
        {row.off ? null : (
          <select value={row.cur} disabled={busy} onChange={(e) => row.set(e.target.value)} aria-label={row.label}>
            {row.options.map((o) => (
              <option key={o.v} value={o.v}>
                {o.text}
              </option>
            ))}
            {row.kelvin?.length ? (
              <optgroup label="색온도">
                {row.kelvin.map((o) => (
                  <option key={o.v} value={o.v}>
                    {o.text}
                  </option>
                ))}
              </optgroup>
            ) : null}
          </select>
        )}
      </span>
      <button className="remote-step" aria-label={`${row.label} 올리기`} title={`${row.label} 올리기`} disabled={busy || up === null} onClick={() => up !== null && row.set(up)}>
        +
      </button>
    </div>
  );
}

/** Digits are measured as one width each, so the column does not jump as values change. */
const textWidth = (t: string): number => [...t].length + 1;

function LiveTile({ feed, onClosed }: { feed: FrameFeed; onClosed?: () => void }) {
  const [open, setOpen] = useState(false);
  const [frame, setFrame] = useState<{ url: string; fps: number } | null>(null);
  const [err, setErr] = useState("");
  const stop = useRef<(() => Promise<void> | void) | null>(null);
  useEffect(() => () => void stop.current?.(), []);
  const openTile = () => {
    if (stop.current) return;
    // What closing does is decided now: whether tethering ran when the tile opened.
    const resume = onClosed;
    setFrame(null);
    setErr("");
    setOpen(true);
    const end = feed.start(
      (url, fps) => setFrame({ url, fps }),
      (m) => setErr(m),
    );
    stop.current = async () => {
      stop.current = null;
      await end();
      resume?.();
    };
  };
  const close = () =>
    setTimeout(() => {
      setOpen(false);
      void stop.current?.();
    }, 380);
  if (!open)
    return (
      <div
        className="live-tile closed"
        role="button"
        tabIndex={0}
        title="카메라 화면을 실시간으로 봐요 (보는 동안 테더링은 잠깐 멈춰요)"
        onClick={openTile}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && openTile()}
      >
        라이브 뷰
      </div>
    );
  return (
    <div className="live-tile open">
      {frame ? <img src={frame.url} alt="" /> : <span className="live-wait">{err || "카메라 화면을 여는 중…"}</span>}
      {frame && frame.fps > 0 ? <span className="live-fps">{`${frame.fps} fps`}</span> : null}
      <button className="live-close" onClick={close}>
        라이브 뷰 끄기
      </button>
    </div>
  );
}

export function RemoteBlock({ source }: { source: RemoteSource }) {
  const [flash, setFlash] = useState("");
  const [err, setErr] = useState("");
  const shootRef = useRef(source);
  shootRef.current = source;
  const [showFlash] = useState(() => (t: string) => {
    setErr("");
    setFlash(t);
    setTimeout(() => setFlash((cur) => (cur === t ? "" : cur)), 600);
  });
  const [press] = useState(() =>
    shotQueue(
      () => shootRef.current.shoot(),
      (t) => shootRef.current.flashOnShot !== false && showFlash(t),
      setErr,
    ),
  );
  const reports = source.reports;
  useEffect(() => reports?.(showFlash, setErr), [reports, showFlash]);
  const width = Math.max(4, ...source.rows.map((r) => textWidth(r.text)));
  return (
    <div className="remote-block">
      {source.rows.map((r) => (
        <Row key={r.key} row={r} busy={source.busy} width={width} />
      ))}
      <div className="remote-shutter">
        <button className="shutter" disabled={!source.canShoot} onClick={press}>
          셔터
        </button>
        {flash ? <span className="shot-flash">{flash}</span> : null}
      </div>
      {err ? <p className="sec-err">{err}</p> : null}
      {source.live ? <LiveTile feed={source.live} onClosed={source.resume} /> : null}
    </div>
  );
}
