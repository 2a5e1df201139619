// A camera that appears starts tethering by itself in the capture folder, or falls back to the
// hot folder, or says with a toast why it cannot.

import { api } from "../core/api";
import { toast } from "../frame/toasts";
import { useStore } from "../store";
import { errorText } from "../store/context";
import { autoTetherOn, noTether, useCamera } from "./camera";
import { captureFolder, useHot } from "./hot";
import { wrongUsbMode } from "./makers";

const INFO = { kind: "info", ms: 4500 };
const ERROR = { kind: "error", ms: 9000 };

/** Turns the hot folder on when one is chosen and there is somewhere to put its files. */
function hotFallback(folder: string): "hot" | "none" {
  const h = useHot.getState();
  if (h.src && !h.on && folder) useHot.setState({ on: true, err: "" });
  return h.src && folder ? "hot" : "none";
}

let activating = false;

/** Starts receiving from the connected USB camera the best way it allows; one activation at a time. */
export async function activateCamera(forced = false): Promise<void> {
  const cam = useCamera.getState();
  const model = cam.model;
  if (activating || cam.wifi || !model || (!forced && cam.ready?.model === model)) return;
  activating = true;
  const ready = (how: "tether" | "hot" | "none") => useCamera.setState({ ready: { model, how, at: Date.now() } });
  try {
    const folder = captureFolder();
    if (noTether(cam)) {
      ready(hotFallback(folder));
      toast(`${model} — 이 기종은 카메라가 연결촬영을 지원하지 않아요. 카드 가져오기·핫 폴더·Wi-Fi 전송으로 받으세요 (촬영 탭 참고)`, INFO);
      return;
    }
    if (wrongUsbMode(model)) {
      ready("none");
      toast(`${model} 연결됨 — 카메라의 USB 모드를 바꿔야 촬영할 수 있어요 (촬영 탭 참고)`, ERROR);
      return;
    }
    if (cam.canCapture === false) {
      const how = hotFallback(folder);
      ready(how);
      toast(how === "hot" ? `${model} 연결됨 — 핫 폴더로 받아요` : `${model} 연결됨 — 이 카메라는 지금 드라이버로 원격 촬영이 안 돼요 (촬영 탭 참고)`, INFO);
      return;
    }
    if (!folder || (!forced && !autoTetherOn())) {
      ready("none");
      if (!folder) toast(`${model} 연결됨 — 세션이나 폴더를 열면 테더링을 시작해요`, INFO);
      return;
    }
    try {
      if (!useCamera.getState().tethering) {
        await api.mkdir(folder).catch(() => undefined);
        if (useStore.getState().listing?.path !== folder) await useStore.getState().openFolder(folder);
        await api.tetherStart(folder);
        useCamera.setState({ tethering: true, err: "", problem: null });
      }
      ready("tether");
      toast(`${model} 연결됨 — 테더링 시작, 셔터를 누르세요`, INFO);
    } catch (err) {
      const msg = errorText(err);
      useCamera.setState({ err: msg });
      ready("none");
      toast(`${model} — 테더링을 시작하지 못했어요: ${msg}`, ERROR);
    }
  } finally {
    activating = false;
  }
}

/** Activates each camera that appears and says when one goes; returns the stopper. */
export function startAutoTether(): () => void {
  if (useCamera.getState().model) void activateCamera();
  return useCamera.subscribe((s, prev) => {
    if (s.model === prev.model) return;
    if (s.model) void activateCamera();
    else if (prev.model) toast(`${prev.model} 연결이 끊겼어요`, INFO);
  });
}
