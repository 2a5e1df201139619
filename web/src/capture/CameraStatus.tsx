// The capture tab's camera status: what is connected and how, its battery and card, the
// captures received, and the help that fits the state (a camera that cannot tether, a wrong
// USB mode, a busy or blocked camera).

import { useContext, useState, type ReactNode } from "react";
import { api } from "../core/api";
import { appLogFile } from "../frame/startup";
import { Section, SectionPlaceContext } from "../panels/Section";
import { Toggle } from "../panels/controls/Small";
import { settings } from "../store/settings";
import { activateCamera } from "./autoTether";
import { battPct } from "./values";
import { connState, noTether, PROBLEM_LABEL, USB_MODE_LABEL, useCamera, type CameraState } from "./camera";
import { captureFolder, enableHotFolder, useHot } from "./hot";
import { MAKER_ADVICE, makerOf, supportOf, wrongUsbMode } from "./makers";
import { ageText, lastTwo, useNow } from "./tabState";

const STALE_MS = 12_000;

const setting = (cam: CameraState, key: string): string | null => cam.items?.find((i) => i.key === key)?.current || null;

function Steps({ lines }: { lines: readonly string[] }) {
  return (
    <ol className="cam-steps">
      {lines.map((l) => (
        <li key={l}>{l}</li>
      ))}
    </ol>
  );
}

function Battery({ text, pct }: { text: string; pct: number | null }) {
  if (pct === null) return <span className="cam-batt-text">{text}</span>;
  return (
    <span className={`cam-batt${pct <= 20 ? " low" : ""}`} title={text}>
      <span className="cam-batt-fill" style={{ width: `${pct}%` }} />
      <span className="cam-batt-pct">{`${Math.round(pct)}%`}</span>
    </span>
  );
}

function HotButton() {
  const hot = useHot();
  return (
    <button className={hot.on ? "on" : undefined} onClick={() => void enableHotFolder(hot.src)}>
      {hot.on ? "핫 폴더 켜짐 ✓" : "핫 폴더로 받기"}
    </button>
  );
}

const GENERIC_MODE = `카메라 메뉴의 USB 연결 / PC 연결 설정을 "PC 원격"(PC Remote · Tether · PTP)으로 바꿔 주세요.`;
const REPLUG = "케이블을 뽑았다 다시 꽂거나 카메라를 껐다 켜면, 여기서 자동으로 테더링이 시작돼요.";

function modeSteps(name: string, vendor: number | null): string[] {
  const maker = makerOf(name, vendor);
  const advice = maker ? MAKER_ADVICE[maker] : null;
  return [advice?.usbMode ?? GENERIC_MODE, ...(advice?.tips ?? []), REPLUG];
}

const PROBLEM_STEPS: Readonly<Record<string, readonly string[]>> = {
  no_gphoto2: ["gphoto2 패키지를 설치해 주세요."],
  blocked: ["gphoto2와 libgphoto2를 다시 설치해 주세요."],
  busy: ["gvfs·darktable·Entangle·digiKam·Shotwell처럼 카메라를 쓰는 앱을 닫아 주세요.", "케이블을 뽑았다 다시 꽂거나 카메라를 껐다 켜 주세요."],
  permission: ["udev 규칙으로 카메라 접근을 허용하고 사용자를 plugdev 그룹에 넣어 주세요.", "다시 로그인하고 케이블을 다시 꽂아 주세요."],
};

function HelpBlocks({ cam, folder }: { cam: CameraState; folder: string }) {
  const blocks: ReactNode[] = [];
  const name = cam.model ?? cam.usbHint?.name ?? "";
  const vendor = cam.model ? cam.vendor : (cam.usbHint?.vendor ?? null);
  const cannot = noTether(cam);
  const wrong = !!cam.model && wrongUsbMode(cam.model);
  if (cannot) {
    const sup = supportOf(name, vendor);
    blocks.push(
      <div key="no" className="cam-help">
        <b>{name}</b>
        <p>이 기종은 카메라가 연결촬영(PC에서 셔터·설정·라이브 뷰)을 지원하지 않아요.</p>
        {sup.software && sup.source ? (
          <div className="sec-row">
            <span className="sec-label">{`근거: ${sup.software} 지원 기종 목록`}</span>
            <button onClick={() => void api.openUrl(sup.source!).catch(() => undefined)}>제조사 페이지</button>
          </div>
        ) : null}
        <Steps
          lines={[
            "카드 가져오기: 카드를 컴퓨터에 꽂거나 카메라를 카드 리더(USB 대용량 저장) 모드로 연결하고 가져오기로 받으세요.",
            sup.wifiApp
              ? `핫 폴더: ${sup.wifiApp}로 사진을 컴퓨터의 폴더에 보내고 그 폴더를 핫 폴더로 지정하면 찍는 대로 들어와요.`
              : "핫 폴더: 사진을 컴퓨터의 폴더로 보내는 앱이 있으면 그 폴더를 핫 폴더로 지정하면 찍는 대로 들어와요.",
            "연결촬영이 되는 기종(같은 제조사의 지원 기종)은 케이블만 꽂으면 자동으로 테더링이 시작돼요.",
          ]}
        />
        <HotButton />
      </div>,
    );
  } else if (wrong) {
    blocks.push(
      <div key="mode" className="cam-help">
        <b>{cam.model}</b>
        <p>카드만 읽는 USB 모드로 연결돼 있어서 촬영할 수 없어요.</p>
        <Steps lines={modeSteps(cam.model!, cam.vendor)} />
      </div>,
    );
  } else if (cam.model && cam.canCapture !== false) {
    blocks.push(
      <div key="cap" className="cam-help plain">
        {cam.tethering ? (
          <>
            <button
              onClick={() =>
                void api
                  .tetherStop()
                  .catch(() => undefined)
                  .then(() => useCamera.setState({ tethering: false }))
              }
            >
              테더링 중지
            </button>
            <p className="cam-ready">● 촬영 준비됨 — 카메라 셔터를 누르면 바로 들어와요</p>
          </>
        ) : (
          <button disabled={!folder} onClick={() => void activateCamera(true)}>
            테더링 시작
          </button>
        )}
      </div>,
    );
  } else if (cam.model) {
    const fuji = /fuji/i.test(cam.model);
    blocks.push(
      <div key="drv" className="cam-help">
        <p>{`이 컴퓨터의 gphoto2 드라이버는 ${cam.model} 원격 촬영을 지원하지 않아요. 그래서 USB 테더링으로는 사진이 들어오지 않아요.`}</p>
        <p>
          {fuji
            ? "방법 1 — 핫 폴더: FUJIFILM X Acquire(무료)로 카메라를 연결하고 저장 폴더를 아래 핫 폴더로 맞추면, 찍는 즉시 Halvane Studio로 들어와요."
            : "방법 1 — 핫 폴더: 카메라 제조사 테더 앱의 저장 폴더를 핫 폴더로 맞추면, 찍는 즉시 Halvane Studio로 들어와요."}
        </p>
        <HotButton />
        <p>{`방법 2 — 드라이버 업데이트: 최신 libgphoto2(개발판)는 ${cam.model} 촬영을 지원해요. ~/.local/halvane-libgphoto2에 설치해 두면 halvane가 자동으로 그걸 써요 (설치 후 halvane를 다시 켜세요).`}</p>
      </div>,
    );
  } else if (cam.usbHint && (cam.usbHint.mode !== "ptp" || !cam.problem)) {
    const h = cam.usbHint;
    blocks.push(
      h.mode === "ptp" ? (
        <div key="hint" className="cam-help">
          <p>{`${h.name}가 USB로 연결돼 있지만 응답하지 않아요. 다른 앱(gvfs, darktable, Entangle, digiKam, Shotwell 등)이 카메라를 잡고 있으면 닫아 주세요.`}</p>
        </div>
      ) : (
        <div key="hint" className="cam-help">
          <p>{`${h.name}가 ${USB_MODE_LABEL[h.mode] ?? h.mode}로 연결돼 있어서 사진을 찍어 받을 수 없어요.`}</p>
          <Steps lines={modeSteps(h.name, h.vendor)} />
        </div>
      ),
    );
  }
  const guideMaker = !cannot && !wrong && (cam.model || cam.usbHint?.mode === "ptp") ? makerOf(name, vendor) : null;
  if (guideMaker) {
    const advice = MAKER_ADVICE[guideMaker];
    blocks.push(
      <details key="guide" className="cam-guide" open={!!cam.problem || cam.canCapture === false}>
        <summary>{`${advice.label} 카메라 설정 안내`}</summary>
        <Steps lines={[advice.usbMode, ...advice.tips]} />
        <p className="sec-label">원본은 카메라 카드에도 남아요 (카드가 없으면 컴퓨터에만 저장돼요). 연결할 때 카드에 있던 사진은 가져오지 않아요.</p>
      </details>,
    );
  }
  const p = cam.problem;
  const hintMode = cam.usbHint && cam.usbHint.mode !== "ptp";
  if (p && (cam.model ? p.code === "busy" : !hintMode) && p.code !== "nocamera") {
    blocks.push(
      <div key="problem" className="cam-help problem">
        <p>{`${name || (PROBLEM_LABEL[p.code] ?? p.code)}: ${p.msg}`}</p>
        <Steps lines={PROBLEM_STEPS[p.code] ?? []} />
        <p className="sec-label">{`자세한 기록: ${appLogFile()}`}</p>
      </div>,
    );
  }
  return <>{blocks}</>;
}

function AutoTetherToggle() {
  const [on, setOn] = useState(() => settings.autoTether.read());
  return (
    <Toggle
      label="카메라를 연결하면 자동으로 테더링 시작"
      value={on}
      onChange={(v) => {
        settings.autoTether.write(v);
        setOn(v);
        if (v) void activateCamera(true);
      }}
    />
  );
}

function EmptyView({ err }: { err: string }) {
  const [help, setHelp] = useState<"" | "setup" | "trouble">("");
  const toggle = (h: "setup" | "trouble") => setHelp((cur) => (cur === h ? "" : h));
  return (
    <div className="cam-empty">
      <div className="cam-empty-symbol">⇆</div>
      <b>사용 가능한 카메라 없음</b>
      <p>USB 또는 무선/LAN을 통해 카메라를 연결합니다.</p>
      <div className="sec-row cam-links">
        <button className="link" onClick={() => toggle("setup")}>
          최초 설정 지침
        </button>
        <button className="link" onClick={() => toggle("trouble")}>
          문제 해결
        </button>
      </div>
      {help === "setup" ? (
        <div className="cam-help plain">
          <p>{"카메라를 USB로 연결하고 켜면 자동으로 잡혀요(Fujifilm은 연결 모드를 'USB 테더 촬영 자동' 또는 'PC 촬영'으로). Wi-Fi 카메라는 아래 Wi-Fi에서 연결하고, 다른 앱으로 찍을 땐 핫 폴더를 쓰세요."}</p>
          <AutoTetherToggle />
        </div>
      ) : null}
      {help === "trouble" ? (
        <div className="cam-help plain">
          <p>· 케이블을 다른 포트에 꽂아 보세요(허브보다 컴퓨터 본체 포트).</p>
          <p>· 카메라 전원과 USB 연결 모드를 확인하세요.</p>
          <p>· gvfs·darktable·Entangle·digiKam·Shotwell처럼 카메라를 잡고 있는 앱을 닫으세요.</p>
          <p>· 그래도 안 되면 카메라를 껐다 켜세요.</p>
          {err ? <p className="sec-err">{err}</p> : null}
        </div>
      ) : null}
    </div>
  );
}

/** The status body; `compact` leaves out the help (the adjust tab's head). */
export function CameraStatusBody({ compact = false }: { compact?: boolean }) {
  const cam = useCamera();
  const hot = useHot();
  const now = useNow(1000);
  const folder = captureFolder();
  const state = connState(cam, hot.on);
  const battText = cam.wifiState?.batt || setting(cam, "batt") || "";
  const pct = battPct(battText);
  const remainText = cam.wifiState?.remain || setting(cam, "shots") || "";
  const remain = remainText && /^\d+$/.test(remainText.trim()) ? Number(remainText) : null;
  const lens = setting(cam, "lens");
  const focal = setting(cam, "focal");
  const stale = state.kind !== "none" && state.kind !== "hot" && cam.seen > 0 && now - cam.seen > STALE_MS;
  const connected = cam.wifi || !!cam.model;

  // "No camera found" is what detection says whenever nothing is plugged in: not a problem to show.
  if (state.kind === "none" && !cam.usbHint && (!cam.problem || cam.problem.code === "nocamera")) {
    return compact ? null : (
      <>
        <EmptyView err={cam.err} />
        <AutoTetherToggle />
        <p className="sec-label cam-note">USB로 연결하고 켜면 자동으로 잡혀요. Wi-Fi 카메라는 아래에서 연결하고, 다른 앱으로 찍을 땐 핫 폴더를 쓰세요.</p>
      </>
    );
  }
  const title = cam.model ?? cam.usbHint?.name ?? (state.kind === "hot" ? "Hot Folder" : "카메라 없음");
  const line = (stale ? "응답 없음 — 케이블·전원 확인" : state.label) + (cam.busy ? " · 읽는 중…" : "");
  const rows: [string, ReactNode][] = [];
  if (connected) rows.push(["연결", cam.wifi ? "Wi-Fi" : cam.port ? `USB · ${cam.port}` : "USB"]);
  if (battText) rows.push(["배터리", <Battery key="b" text={battText} pct={pct} />]);
  if (remainText)
    rows.push(["남은 컷", remain !== null ? <span className={remain < 50 ? "cam-warn" : undefined}>{remain.toLocaleString()}</span> : remainText]);
  if (lens) rows.push(["렌즈", lens]);
  if (focal) rows.push(["초점 거리", focal]);
  if (connected) {
    rows.push(["캡처 폴더", folder ? lastTwo(folder) : "(없음)"]);
    rows.push(["받은 사진", cam.received ? `${cam.received}장` : "아직 없음"]);
  }
  if (cam.lastShot) rows.push(["마지막 컷", `${cam.lastShot.name} · ${ageText(now - cam.lastShot.at)}`]);
  if (!connected && hot.on) {
    rows.push(["감시 폴더", lastTwo(hot.src)]);
    rows.push(["받은 사진", hot.taken ? `${hot.taken}장` : "아직 없음"]);
    if (hot.last) rows.push(["마지막 파일", hot.last]);
  }
  return (
    <div className={`cam-status kind-${state.kind}${stale ? " stale" : ""}`}>
      <div className="cam-head">
        <div className="cam-head-text">
          <b className="cam-model">{title}</b>
          <span className="cam-state">{line}</span>
        </div>
        {battText ? <Battery text={battText} pct={pct} /> : null}
      </div>
      <table className="cam-rows">
        <tbody>
          {rows.map(([k, v]) => (
            <tr key={k}>
              <th>{k}</th>
              <td>{v}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {compact ? null : (
        <>
          {cam.wifi ? null : <HelpBlocks cam={cam} folder={folder} />}
          <AutoTetherToggle />
          {pct !== null && pct <= 20 ? <p className="sec-err">배터리가 얼마 남지 않았어요.</p> : null}
          {remain !== null && remain < 50 ? <p className="sec-err">{`메모리 카드 공간이 부족해요 (${remain}컷).`}</p> : null}
          {cam.err && cam.err !== cam.problem?.msg ? <p className="sec-err">{cam.err}</p> : null}
        </>
      )}
    </div>
  );
}

export function CameraSection() {
  const place = useContext(SectionPlaceContext);
  const cam = useCamera();
  const hotOn = useHot((h) => h.on);
  // Heading another tab, the panel shows only while something is connected.
  if (place.tab !== "tether" && connState(cam, hotOn).kind === "none") return null;
  return (
    <Section title="Camera" defaultOpen>
      <CameraStatusBody compact={place.tab !== "tether"} />
    </Section>
  );
}
