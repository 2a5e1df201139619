// The capture tab's tethered-session panels: the session itself (where frames go, how new
// ones are noticed), the live view with its focus meter, and the camera tool's log.

import { useEffect, useRef, useState } from "react";
import { focusScore } from "../colour/focus";
import { api } from "../core/api";
import { appLogFile } from "../frame/startup";
import { Section } from "../panels/Section";
import { Toggle } from "../panels/controls/Small";
import { useStore } from "../store";
import { errorText } from "../store/context";
import { setLiveViewActive, useCamera } from "./camera";
import { captureFolder, captureSubPattern, setCaptureSubPattern } from "./hot";
import { ensureCaptureFolder } from "./shots";
import { readTetherStatus, refreshTetherSt, useTetherPoll } from "./tabState";

const fileName = (p: string): string => p.split("/").pop() ?? p;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function TetheredCaptureSection() {
  const st = useTetherPoll();
  const session = useStore((s) => s.session);
  useStore((s) => s.listing?.path);
  const composition = useStore((s) => s.composition);
  const [sub, setSub] = useState(captureSubPattern);
  const [startError, setStartError] = useState("");
  const folder = captureFolder();
  const run = async (what: () => Promise<unknown>) => {
    setStartError("");
    try {
      await what();
    } catch (err) {
      setStartError(errorText(err));
    }
    await refreshTetherSt();
  };
  const start = () =>
    run(async () => {
      await api.tetherStart(await ensureCaptureFolder());
      useCamera.setState({ tethering: true });
    });
  const capture = () =>
    run(async () => {
      await api.tetherCapture(await ensureCaptureFolder());
      await useStore.getState().refreshFolder();
    });
  const setMode = async (mode: string) => {
    await api.tetherMode(mode).catch(() => undefined);
    // The shown status may be up to 2 s old: the session is asked again before it is restarted.
    const now = readTetherStatus(await api.tetherStatus().catch(() => st));
    if (now.running && now.folder) {
      await api.tetherStop().catch(() => undefined);
      await api.tetherStart(now.folder).catch((e: unknown) => setStartError(errorText(e)));
    }
    await refreshTetherSt();
  };
  const where = st.running ? st.folder : folder;
  const newest = st.files.at(-1);
  const count = st.saved || st.files.length;
  return (
    <Section title="Tethered Capture">
      <label className="sec-row">
        <span className="sec-label">하위 폴더</span>
        <input
          type="text"
          value={sub}
          title="세션 Capture 폴더 안의 하위 폴더. {date}는 오늘 날짜(예: 20261127). 비우면 Capture 폴더에 바로 받아요"
          placeholder="(없음) 예: {date}_고객명"
          onChange={(e) => {
            setSub(e.target.value);
            setCaptureSubPattern(e.target.value);
          }}
        />
      </label>
      <div className="sec-row sec-label">{folder ? `Capture folder: ${folder}` : "(open a folder or create a session)"}</div>
      <div className="sec-row">
        {st.running ? (
          <button onClick={() => void run(() => api.tetherStop())}>Stop</button>
        ) : (
          <button disabled={!folder} onClick={() => void start()}>
            Start tethering
          </button>
        )}
        <button disabled={!folder} onClick={() => void capture()}>
          ◉ Capture
        </button>
      </div>
      {startError ? <p className="sec-err">{startError}</p> : null}
      <p className="sec-label cam-note">While tethering, press the shutter on the camera. New frames are imported and selected automatically.</p>
      <table className="cam-rows">
        <tbody>
          <tr>
            <th>저장 위치</th>
            <td>{where || "(없음 — 세션을 만들거나 폴더를 여세요)"}</td>
          </tr>
          <tr>
            <th>수신</th>
            <td className="tether-receive">{st.running ? (st.mode === "poll" ? "대기 중 · 목록 비교" : "대기 중 · 카메라 알림") : "꺼짐"}</td>
          </tr>
          {st.running ? (
            <tr>
              <th>새 파일 알림</th>
              <td>{st.events ? `${st.events}번` : "아직 없음"}</td>
            </tr>
          ) : null}
          <tr>
            <th>받은 파일</th>
            <td>{newest ? `${count}개 · ${fileName(newest)}` : "아직 없음"}</td>
          </tr>
        </tbody>
      </table>
      {session ? null : <p className="sec-label cam-note">세션이 없어서 지금 열려 있는 폴더에 받아요. 다른 곳에 받으려면 세션을 만들거나 그 폴더를 여세요.</p>}
      {st.exit || st.error ? <p className="sec-err">{st.exit || st.error}</p> : null}
      <label
        className="sec-row"
        title="카메라가 새 사진을 알려 주지 않으면(셔터를 눌러도 아무것도 안 들어오면) '목록 비교'로 바꿔 보세요. 카메라의 파일 목록을 몇 초마다 확인해 새 파일을 받아요"
      >
        <span className="sec-label">새 사진 확인</span>
        <select className="tether-pref" value={st.pref || "auto"} onChange={(e) => void setMode(e.target.value)}>
          <option value="auto">자동 (알림, 안 되면 목록 비교)</option>
          <option value="event">카메라 알림</option>
          <option value="poll">목록 비교 (몇 초마다)</option>
        </select>
      </label>
      <p className="sec-label cam-note">{`자세한 기록: ${appLogFile()}`}</p>
      <Toggle label="구도 모드 (새 컷이 이전 컷을 대체)" value={composition} onChange={(v) => useStore.getState().set({ composition: v, compLast: null })} />
    </Section>
  );
}

interface Meter {
  cur: number;
  peak: number;
  seen: boolean;
}

export function LiveViewSection() {
  const st = useTetherPoll();
  const wifi = useCamera((s) => s.wifi);
  const [on, setOn] = useState(false);
  const [frame, setFrame] = useState<string | null>(null);
  const [err, setErr] = useState("");
  const [meterOn, setMeterOn] = useState(true);
  const [spot, setSpot] = useState({ x: 0.5, y: 0.5 });
  const [meter, setMeter] = useState<Meter>({ cur: 0, peak: 0, seen: false });
  const settingsRef = useRef({ meterOn, spot });
  settingsRef.current = { meterOn, spot };
  const runningRef = useRef(st.running);
  runningRef.current = st.running;

  useEffect(() => {
    if (!on) return;
    let live = true;
    let shown: string | null = null;
    const usb = !wifi;
    const resume = runningRef.current && usb;
    setFrame(null);
    setErr("");
    void (async () => {
      if (!usb) await api.lumixStream(true).catch((e: unknown) => setErr(errorText(e)));
      while (live) {
        try {
          const url = usb ? await api.cameraPreview() : await api.lumixFrame();
          if (!live) {
            URL.revokeObjectURL(url);
            break;
          }
          const { meterOn: m, spot: at } = settingsRef.current;
          if (m) {
            const score = await focusScore(url, at.x, at.y).catch(() => 0);
            if (live) setMeter((p) => ({ cur: score, peak: Math.max(p.peak, score), seen: true }));
          }
          if (!live) {
            URL.revokeObjectURL(url);
            break;
          }
          if (shown) URL.revokeObjectURL(shown);
          shown = url;
          setFrame(url);
          setErr("");
        } catch (e) {
          if (!live) break;
          setErr(errorText(e));
          await sleep(1500);
        }
        await sleep(150);
      }
    })();
    return () => {
      live = false;
      if (shown) URL.revokeObjectURL(shown);
      if (!usb) void api.lumixStream(false).catch(() => undefined);
      const folder = captureFolder();
      if (resume && folder) void api.tetherStart(folder).catch(() => undefined);
    };
  }, [on, wifi]);

  const resetMeter = () => setMeter({ cur: 0, peak: 0, seen: false });
  const pct = meter.peak > 0 ? Math.round((100 * meter.cur) / meter.peak) : 0;
  return (
    <Section title="Live View" defaultOpen={false}>
      <Toggle
        label="라이브 뷰 켜기 (켜 있는 동안 테더링 일시 중지)"
        value={on}
        onChange={(v) => {
          setLiveViewActive(v);
          setOn(v);
        }}
      />
      {on ? (
        <>
          <div
            className="live-view"
            title="클릭: 초점 미터 측정 위치"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setSpot({ x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height });
              resetMeter();
            }}
          >
            {frame ? <img src={frame} alt="" /> : <span className="live-wait">카메라에서 화면을 가져오는 중…</span>}
            <div className="live-thirds" />
            {meterOn ? <div className="live-spot" style={{ left: `${spot.x * 100}%`, top: `${spot.y * 100}%` }} /> : null}
          </div>
          {err ? <p className="sec-err">{err}</p> : null}
          <Toggle
            label="초점 미터 (사진에서 위치를 클릭)"
            value={meterOn}
            onChange={(v) => {
              setMeterOn(v);
              resetMeter();
            }}
          />
          {meterOn ? (
            <div className="sec-row focus-meter" title="초점 링을 돌려 막대가 최고점(흰 선)에 닿게 맞추세요">
              <div className="focus-bar">
                <div className="focus-fill" style={{ width: `${pct}%` }} />
              </div>
              <span className="focus-text">{meter.seen ? `${pct}%` : "측정 중…"}</span>
              <button title="최고점 다시 재기" onClick={resetMeter}>
                ↺
              </button>
            </div>
          ) : null}
        </>
      ) : null}
    </Section>
  );
}

export function LogSection() {
  const st = useTetherPoll();
  if (!st.log.length) return null;
  return (
    <Section title="Log" defaultOpen={false}>
      <pre className="tether-log" data-notr="">
        {st.log.join("\n")}
      </pre>
    </Section>
  );
}
