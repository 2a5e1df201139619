// The camera connected to the computer, as the page sees it: a USB camera driven through the
// tethering commands or a Wi-Fi camera, its settings, and the watch that keeps both current.

import { create } from "zustand";
import { api } from "../core/api";
import { errorText } from "../store/context";
import { settings } from "../store/settings";
import { onNewCaptures, setCaptureSourceActive } from "./captures";
import { supportOf, wrongUsbMode } from "./makers";
import { battPct, camShort, stepValue, type CameraItem } from "./values";

export interface UsbHint {
  name: string;
  vendor: number | null;
  mode: string;
}

export interface CameraProblem {
  code: string;
  msg: string;
  apps?: string[];
}

export interface CameraState {
  wifi: boolean;
  wifiState: { batt: string; remain: string } | null;
  model: string | null;
  vendor: number | null;
  items: CameraItem[] | null;
  busy: boolean;
  err: string;
  tethering: boolean;
  seen: number;
  port: string;
  received: number;
  lastShot: { name: string; at: number } | null;
  canCapture: boolean | null;
  canConfig: boolean | null;
  canLive: boolean | null;
  ready: { model: string; how: "tether" | "hot" | "none"; at: number } | null;
  usbHint: UsbHint | null;
  problem: CameraProblem | null;
}

const initial: CameraState = {
  wifi: false,
  wifiState: null,
  model: null,
  vendor: null,
  items: null,
  busy: false,
  err: "",
  tethering: false,
  seen: 0,
  port: "",
  received: 0,
  lastShot: null,
  canCapture: null,
  canConfig: null,
  canLive: null,
  ready: null,
  usbHint: null,
  problem: null,
};

export const useCamera = create<CameraState>()(() => ({ ...initial }));

/** Back to "nothing connected" (tests start from here). */
export function resetCamera(): void {
  useCamera.setState({ ...initial });
  liveActive = false;
  reading = false;
  noAutoRead.clear();
}

export const CAM_STATUS_KEYS: readonly string[] = ["batt", "shots", "lens", "focal", "serial"];
export const REMOTE_KEYS: readonly string[] = ["aperture", "shutter", "iso", "wb", "ctemp"];
export const REMOTE_LABEL: Readonly<Record<string, string>> = { aperture: "조리개", shutter: "셔터 속도", iso: "ISO", wb: "화이트밸런스", ctemp: "색온도" };
export const USB_MODE_LABEL: Readonly<Record<string, string>> = { webcam: "웹캠 모드", storage: "카드 리더 모드", ptp: "연결 중", other: "다른 USB 모드" };
export const PROBLEM_LABEL: Readonly<Record<string, string>> = {
  no_gphoto2: "카메라 연결 도구 없음 · 다시 설치 필요",
  blocked: "카메라 연결 도구를 실행하지 못함",
  busy: "USB 연결됨 · 다른 앱이 카메라를 쓰는 중",
  permission: "USB 접근 권한 없음",
  error: "카메라와 통신 실패",
};
export const WIFI_MODEL = "Wi-Fi 카메라";

export const autoTetherOn = (): boolean => settings.autoTether.read();
export { captureAutoSelect } from "./captures";

// A capture source is on while a camera is known: only then do new files count as captures.
useCamera.subscribe((s) => setCaptureSourceActive(s.wifi || s.tethering || !!s.model));
onNewCaptures((paths, at) => {
  const name = paths[paths.length - 1].split("/").pop() ?? "";
  useCamera.setState((s) => ({ received: s.received + paths.length, lastShot: { name, at } }));
});

type CamLike = Pick<CameraState, "model" | "vendor" | "usbHint">;

/** The camera (or the USB device gphoto2 did not list) is one its maker lists as unable to tether. */
export function noTether(s: CamLike): boolean {
  if (s.model) return supportOf(s.model, s.vendor).support === "no";
  return !!s.usbHint && supportOf(s.usbHint.name, s.usbHint.vendor).support === "no";
}

export type ConnKind = "wifi" | "hot" | "nocap" | "tether" | "mode" | "usb" | "none";

/** The one-line connection state of the capture tab and the top bar. */
export function connState(s: Pick<CameraState, "wifi" | "tethering" | "model" | "vendor" | "usbHint" | "canCapture" | "problem">, hotOn: boolean): { kind: ConnKind; label: string } {
  const hintMode = s.usbHint && s.usbHint.mode !== "ptp" ? s.usbHint.mode : null;
  if (s.wifi) return { kind: "wifi", label: "Wi-Fi 연결됨 · 촬영 준비됨" };
  if (!s.tethering && noTether(s))
    return hotOn ? { kind: "hot", label: "연결촬영 미지원 기종 · 핫 폴더로 받는 중" } : { kind: "nocap", label: "이 기종은 카메라가 연결촬영을 지원하지 않아요" };
  if (s.model && s.tethering) return { kind: "tether", label: "테더링 중 · 셔터를 누르세요" };
  if (s.model && wrongUsbMode(s.model)) return { kind: "mode", label: "USB 모드를 바꿔야 해요 · 테더링 불가" };
  if (s.model && s.canCapture === false)
    return hotOn ? { kind: "hot", label: "USB 연결됨 · 핫 폴더로 받는 중" } : { kind: "nocap", label: "USB 연결됨 · 원격 촬영 미지원" };
  if (s.model && s.problem?.code === "busy") return { kind: "mode", label: "카메라 사용 중 · 다른 앱을 닫아 주세요" };
  if (s.model) return { kind: "usb", label: "USB 연결됨 · 테더링 꺼짐" };
  if (s.problem && s.problem.code !== "nocamera" && !hintMode) return { kind: "mode", label: PROBLEM_LABEL[s.problem.code] ?? s.problem.msg };
  if (hintMode) return { kind: "mode", label: `USB ${USB_MODE_LABEL[hintMode] ?? hintMode} · 테더링 불가` };
  if (s.usbHint) return { kind: "mode", label: "USB 연결됨 · 다른 앱이 카메라를 쓰는 중일 수 있어요" };
  if (hotOn) return { kind: "hot", label: "핫 폴더 감시 중" };
  return { kind: "none", label: "연결된 카메라 없음" };
}

let liveActive = false;
/** While a live view streams, the watch leaves the camera's settings alone. */
export function setLiveViewActive(on: boolean): void {
  liveActive = on;
}

let reading = false;
// USB models whose settings read failed once: the watch no longer re-reads them by itself.
const noAutoRead = new Set<string>();

const asText = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

function asItems(reply: unknown): CameraItem[] {
  const raw = (reply as { items?: unknown } | null)?.items;
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((x): x is Record<string, unknown> => !!x && typeof x === "object")
    .map((x) => ({
      key: asText(x.key),
      name: asText(x.name) || asText(x.key),
      label: asText(x.label) || asText(x.key),
      current: asText(x.current),
      choices: Array.isArray(x.choices) ? x.choices.map(asText) : [],
      readonly: x.readonly === true,
    }));
}

/** Reads the camera's settings; one read at a time. */
export async function readCameraSettings(): Promise<void> {
  if (reading) return;
  const s = useCamera.getState();
  if (!s.wifi && s.canConfig === false) {
    useCamera.setState({ items: [] });
    return;
  }
  reading = true;
  useCamera.setState({ busy: true, err: "" });
  try {
    const reply = s.wifi ? await api.lumixSettings() : await api.cameraConfig();
    useCamera.setState({ items: asItems(reply) });
  } catch (err) {
    useCamera.setState({ err: errorText(err) });
    if (!s.wifi && s.model) noAutoRead.add(s.model);
  } finally {
    reading = false;
    useCamera.setState({ busy: false });
  }
}

export async function setCameraSetting(name: string, value: string): Promise<void> {
  const wifi = useCamera.getState().wifi;
  useCamera.setState({ busy: true, err: "" });
  try {
    await (wifi ? api.lumixSet(name, value) : api.cameraSet(name, value));
    useCamera.setState((s) => ({ items: s.items?.map((i) => (i.name === name ? { ...i, current: value } : i)) ?? null }));
  } catch (err) {
    useCamera.setState({ err: errorText(err) });
  } finally {
    useCamera.setState({ busy: false });
  }
}

/** One step brighter (direction > 0) or darker of an exposure setting. */
export async function stepCameraSetting(key: string, direction: number): Promise<void> {
  const item = useCamera.getState().items?.find((i) => i.key === key);
  if (!item || item.readonly) {
    useCamera.setState({ err: "카메라에서 바꿀 수 없는 설정이에요" });
    return;
  }
  const next = stepValue(key, item.current, item.choices, direction);
  if (next !== null) await setCameraSetting(item.name, next);
}

export async function cameraAutofocus(): Promise<void> {
  try {
    if (useCamera.getState().wifi) await api.lumixAutofocus();
    else await api.cameraSet("autofocusdrive", "1");
  } catch (err) {
    useCamera.setState({ err: `자동 초점: ${errorText(err)}` });
  }
}

export async function wifiConnect(host: string, folder: string, raw: boolean): Promise<void> {
  useCamera.setState({ busy: true, err: "" });
  try {
    await api.lumixConnect(host, folder, raw);
    useCamera.setState({ wifi: true, model: WIFI_MODEL, items: null });
    useCamera.setState({ busy: false });
    await readCameraSettings();
  } catch (err) {
    useCamera.setState({ err: errorText(err) });
    throw err;
  } finally {
    useCamera.setState({ busy: false });
  }
}

export async function wifiDisconnect(): Promise<void> {
  await api.lumixDisconnect().catch(() => undefined);
  useCamera.setState({ wifi: false, wifiState: null, model: null, items: null, received: 0, lastShot: null });
}

interface DetectedCamera {
  model: string;
  port: string;
  vendor: number | null;
  capture: boolean | null;
  config: boolean | null;
  live: boolean | null;
}

const asBool = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);
const asNumber = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function asProblem(v: unknown): CameraProblem | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.code !== "string") return null;
  const apps = Array.isArray(o.apps) ? o.apps.filter((a): a is string => typeof a === "string") : undefined;
  return { code: o.code, msg: asText(o.msg), ...(apps ? { apps } : {}) };
}

/** The first camera and the USB devices of a detection reply. */
export function readDetect(reply: unknown): { camera: DetectedCamera | null; usb: UsbHint[]; problem: CameraProblem | null } {
  const o = (reply && typeof reply === "object" ? reply : {}) as Record<string, unknown>;
  const cams = Array.isArray(o.cameras) ? o.cameras : [];
  const c = cams[0] as Record<string, unknown> | undefined;
  const camera =
    c && typeof c === "object"
      ? { model: asText(c.model), port: asText(c.port), vendor: asNumber(c.vendor), capture: asBool(c.capture), config: asBool(c.config), live: asBool(c.live) }
      : null;
  const usb = (Array.isArray(o.usb) ? o.usb : [])
    .filter((u): u is Record<string, unknown> => !!u && typeof u === "object")
    .map((u) => ({ name: asText(u.name) || asText(u.product), vendor: asNumber(u.vendor), mode: asText(u.mode) || "other" }));
  return { camera, usb, problem: asProblem(o.problem) };
}

/** Takes a detected camera into the store: its model and abilities (none when it cannot tether). */
export function takeCamera(cam: DetectedCamera): void {
  const no = supportOf(cam.model, cam.vendor).support === "no";
  useCamera.setState({
    model: cam.model,
    vendor: cam.vendor,
    items: null,
    port: cam.port,
    canCapture: no ? false : cam.capture,
    canConfig: no ? false : cam.config,
    canLive: no ? false : cam.live,
  });
}

export interface WatchOptions {
  /** Starts tethering for the connected model (the automatic activation). */
  activate: (forced: boolean) => Promise<void> | void;
  every?: number;
}

/** Follows the camera every 3 s: Wi-Fi state, the tethered session, USB detection; returns the stopper. */
export function startCameraWatch({ activate, every = 3000 }: WatchOptions): () => void {
  let live = true;
  let c = 0;
  let restartWanted = false;
  let lastAuto = -Infinity;
  const check = async () => {
    const now = Date.now();
    if (useCamera.getState().wifi) {
      const st = (await api.lumixState().catch(() => null)) as Record<string, unknown> | null;
      if (!live) return;
      if (st) useCamera.setState({ wifiState: { batt: asText(st.batt), remain: asText(st.remain) }, seen: Date.now() });
      c += 1;
      if (c >= 4 && !liveActive) {
        c = 0;
        void readCameraSettings();
      }
      return;
    }
    const status = (await api.tetherStatus().catch(() => null)) as Record<string, unknown> | null;
    if (!live) return;
    if (status) {
      const running = status.running === true;
      if (!running && asText(status.exit) && useCamera.getState().tethering) {
        restartWanted = true;
        useCamera.setState({ err: asText(status.exit) });
      }
      useCamera.setState({ tethering: running });
      // A session that runs for a camera this page has not met yet (the page was reloaded
      // meanwhile) still needs the camera's name: it is detected once.
      if (running && useCamera.getState().model) {
        useCamera.setState({ seen: Date.now() });
        return;
      }
    }
    let reply: unknown;
    try {
      reply = await api.tetherDetect(true);
    } catch {
      return;
    }
    if (!live || useCamera.getState().wifi) return;
    const { camera, usb, problem: found } = readDetect(reply);
    const hint = camera ? null : (usb.find((u) => u.mode !== "ptp") ?? usb[0] ?? null);
    const problem = camera ? asProblem(status?.problem) : found;
    const s = useCamera.getState();
    const patch: Partial<CameraState> = { seen: Date.now(), port: camera?.port ?? "" };
    if (hint?.name !== s.usbHint?.name || hint?.mode !== s.usbHint?.mode) patch.usbHint = hint;
    if (problem?.code !== s.problem?.code || problem?.msg !== s.problem?.msg) patch.problem = problem;
    useCamera.setState(patch);
    if (!camera) {
      if (s.model) {
        useCamera.setState({ model: null, vendor: null, items: null, err: "", received: 0, lastShot: null, canCapture: null, canConfig: null, canLive: null, ready: null });
      }
      restartWanted = false;
      return;
    }
    if (camera.model === s.model) {
      const since = now - lastAuto;
      if (autoTetherOn() && since > 10000 && (restartWanted || (problem?.code === "busy" && since > 15000))) {
        restartWanted = false;
        lastAuto = now;
        await activate(true);
        return;
      }
      c += 1;
      if (c >= 3 && !liveActive && !noAutoRead.has(camera.model) && s.canConfig !== false) {
        c = 0;
        void readCameraSettings();
      }
      return;
    }
    takeCamera(camera);
    c = 0;
    if (supportOf(camera.model, camera.vendor).support !== "no") void readCameraSettings();
  };
  void check();
  const t = setInterval(() => void check(), every);
  return () => {
    live = false;
    clearInterval(t);
  };
}

/** The top bar's camera readout: name and exposure values; null while nothing is connected. */
export function cameraReadout(s: CameraState, hotOn: boolean): { name: string; parts: string[]; battery: string | null } | null {
  const state = connState(s, hotOn);
  if (state.kind === "none") return null;
  const value = (key: string) => s.items?.find((i) => i.key === key)?.current ?? "";
  const name = s.model ?? s.usbHint?.name ?? "Hot Folder";
  const parts: string[] = [];
  const ss = value("shutter");
  const ap = value("aperture");
  if (ss || ap) {
    if (ss) parts.push(camShort("shutter", ss));
    if (ap) parts.push(camShort("aperture", ap));
  } else parts.push(state.label);
  if (value("iso")) parts.push(camShort("iso", value("iso")));
  if (value("expcomp")) parts.push(camShort("expcomp", value("expcomp")));
  const remain = s.wifiState?.remain || value("shots");
  if (remain) parts.push(`${remain}컷`);
  const batt = s.wifiState?.batt || value("batt");
  const pct = battPct(batt);
  return { name, parts, battery: pct !== null && pct <= 20 ? `${Math.round(pct)}%` : null };
}
