import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = vi.hoisted(() => ({
  tetherStatus: vi.fn(),
  tetherDetect: vi.fn(),
  cameraConfig: vi.fn(),
  cameraSet: vi.fn(),
  lumixState: vi.fn(),
  lumixSettings: vi.fn(),
  lumixSet: vi.fn(),
  lumixAutofocus: vi.fn(),
  lumixConnect: vi.fn(),
  lumixDisconnect: vi.fn(),
}));
vi.mock("../core/api", () => ({ api: fake }));

import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { clearFreshCaptures, noteCaptures, noteSaveTimes, sinceArrival, isFreshCapture, capturesArriving } from "./captures";
import { connState, noTether, readCameraSettings, resetCamera, startCameraWatch, stepCameraSetting, useCamera, wifiConnect, type CameraState } from "./camera";

const item = (key: string, current: string, choices: string[], readonly = false) => ({ key, name: key + "name", label: key, current, choices, readonly });
const z6 = { model: "Nikon Z 6_2", port: "usb:001,004", vendor: 0x04b0, capture: true, config: true, live: true };

beforeEach(() => {
  setKeyValueStore(new MemoryStorage());
  resetCamera();
  clearFreshCaptures();
  for (const f of Object.values(fake)) f.mockReset();
  fake.cameraConfig.mockResolvedValue({ items: [item("shutter", "1/125", ["1/100", "1/125", "1/160"])] });
  fake.cameraSet.mockResolvedValue({});
});
afterEach(() => {
  vi.useRealTimers();
  setKeyValueStore(undefined);
});

describe("connection state", () => {
  const base: Pick<CameraState, "wifi" | "tethering" | "model" | "vendor" | "usbHint" | "canCapture" | "problem"> = {
    wifi: false, tethering: false, model: null, vendor: null, usbHint: null, canCapture: null, problem: null,
  };
  it("takes the first row that matches", () => {
    const cases: [Partial<typeof base>, boolean, string, string][] = [
      [{ wifi: true, model: "Wi-Fi 카메라" }, false, "wifi", "Wi-Fi 연결됨 · 촬영 준비됨"],
      [{ model: "Nikon COOLPIX P1000", vendor: 0x04b0 }, true, "hot", "연결촬영 미지원 기종 · 핫 폴더로 받는 중"],
      [{ model: "Nikon COOLPIX P1000", vendor: 0x04b0 }, false, "nocap", "이 기종은 카메라가 연결촬영을 지원하지 않아요"],
      [{ usbHint: { name: "FUJIFILM X100VI", vendor: 0x04cb, mode: "webcam" } }, false, "nocap", "이 기종은 카메라가 연결촬영을 지원하지 않아요"],
      [{ model: "Nikon Z 6_2", tethering: true }, false, "tether", "테더링 중 · 셔터를 누르세요"],
      [{ model: "Nikon DSC D750 (MTP)" }, false, "mode", "USB 모드를 바꿔야 해요 · 테더링 불가"],
      [{ model: "Sony ILCE-7M4", canCapture: false }, true, "hot", "USB 연결됨 · 핫 폴더로 받는 중"],
      [{ model: "Sony ILCE-7M4", canCapture: false }, false, "nocap", "USB 연결됨 · 원격 촬영 미지원"],
      [{ model: "Nikon Z 6_2", problem: { code: "busy", msg: "x" } }, false, "mode", "카메라 사용 중 · 다른 앱을 닫아 주세요"],
      [{ model: "Nikon Z 6_2" }, true, "usb", "USB 연결됨 · 테더링 꺼짐"],
      [{ problem: { code: "permission", msg: "x" } }, false, "mode", "USB 접근 권한 없음"],
      [{ problem: { code: "odd", msg: "그 밖의 문제" } }, false, "mode", "그 밖의 문제"],
      [{ problem: { code: "nocamera", msg: "x" } }, false, "none", "연결된 카메라 없음"],
      [{ problem: { code: "busy", msg: "x" }, usbHint: { name: "Canon EOS R5", vendor: 0x04a9, mode: "storage" } }, false, "mode", "USB 카드 리더 모드 · 테더링 불가"],
      [{ usbHint: { name: "Canon EOS R5", vendor: 0x04a9, mode: "ptp" } }, false, "mode", "USB 연결됨 · 다른 앱이 카메라를 쓰는 중일 수 있어요"],
      [{}, true, "hot", "핫 폴더 감시 중"],
      [{}, false, "none", "연결된 카메라 없음"],
    ];
    for (const [over, hot, kind, label] of cases) expect([over, connState({ ...base, ...over }, hot)]).toEqual([over, { kind, label }]);
    expect(noTether({ model: "Nikon Z 6_2", vendor: 0x04b0, usbHint: { name: "COOLPIX", vendor: 0x04b0, mode: "ptp" } })).toBe(false);
  });
});

describe("camera settings", () => {
  it("steps a setting through the camera and refuses one it cannot change", async () => {
    useCamera.setState({ model: "Nikon Z 6_2" });
    await readCameraSettings();
    await stepCameraSetting("shutter", 1);
    expect(fake.cameraSet).toHaveBeenCalledWith("shuttername", "1/100");
    expect(useCamera.getState().items?.[0].current).toBe("1/100");
    await stepCameraSetting("iso", 1);
    expect(useCamera.getState().err).toBe("카메라에서 바꿀 수 없는 설정이에요");
  });

  it("steps the named way from the camera shortcuts: shutter and aperture Up darken", async () => {
    const { registerCaptureFeature } = await import("./index");
    const { performAction } = await import("../frame/actions");
    const off = registerCaptureFeature();
    const cases: [string, string, string, string[], string][] = [
      ["cam.apUp", "aperture", "f/5.6", ["f/4", "f/5.6", "f/8"], "f/8"],
      ["cam.apDown", "aperture", "f/5.6", ["f/4", "f/5.6", "f/8"], "f/4"],
      ["cam.ssUp", "shutter", "1/125", ["1/100", "1/125", "1/160"], "1/160"],
      ["cam.ssDown", "shutter", "1/125", ["1/100", "1/125", "1/160"], "1/100"],
      ["cam.isoUp", "iso", "400", ["200", "400", "800"], "800"],
      ["cam.ecDown", "expcomp", "0", ["-1/3", "0", "1/3"], "-1/3"],
    ];
    for (const [id, key, current, choices, want] of cases) {
      fake.cameraSet.mockClear();
      useCamera.setState({ model: "Nikon Z 6_2", items: [item(key, current, choices)] });
      performAction(id);
      await vi.waitFor(() => expect([id, fake.cameraSet.mock.calls[0]]).toEqual([id, [key + "name", want]]));
    }
    off();
  });

  it("connects a Wi-Fi camera and hands a refusal on with the message kept", async () => {
    fake.lumixConnect.mockResolvedValueOnce({});
    fake.lumixSettings.mockResolvedValue({ items: [item("iso", "200", ["200", "400"])] });
    await wifiConnect("127.0.0.1:1", "/cap", true);
    expect(useCamera.getState()).toMatchObject({ wifi: true, model: "Wi-Fi 카메라", busy: false });
    expect(useCamera.getState().items?.[0].key).toBe("iso");
    resetCamera();
    fake.lumixConnect.mockRejectedValueOnce(new Error("카메라가 거절했어요"));
    await expect(wifiConnect("127.0.0.1:1", "/cap", true)).rejects.toThrow("거절");
    expect(useCamera.getState()).toMatchObject({ wifi: false, err: "카메라가 거절했어요", busy: false });
  });
});

describe("capture bookkeeping", () => {
  it("counts new captures once and times them from the camera's save time when known", () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    noteCaptures(["/c/a.CR3"]);
    expect(useCamera.getState().received).toBe(0); // no camera: not a capture
    useCamera.setState({ model: "Nikon Z 6_2" });
    noteCaptures(["/c/a.CR3", "/c/b.CR3"]);
    noteCaptures(["/c/b.CR3"]);
    expect(useCamera.getState()).toMatchObject({ received: 2, lastShot: { name: "b.CR3", at: 100_000 } });
    noteSaveTimes(["/c/b.CR3"], [99_000]);
    vi.setSystemTime(101_000);
    expect(sinceArrival("/c/b.CR3")).toEqual({ ms: 2000, from: "saved" });
    expect(sinceArrival("/c/a.CR3")).toEqual({ ms: 1000, from: "seen" });
    expect(sinceArrival("/c/z.CR3")).toBeNull();
    expect(capturesArriving(2500)).toBe(true);
    vi.setSystemTime(170_000);
    expect([capturesArriving(2500), isFreshCapture("/c/a.CR3")]).toEqual([false, false]);
  });
});

describe("camera watch", () => {
  const tick = async (ms = 3000) => {
    await vi.advanceTimersByTimeAsync(ms);
  };

  it("restarts a session that ended by itself at most once per 10 s, and retries a busy camera at most every 15 s", async () => {
    vi.useFakeTimers();
    const activate = vi.fn();
    let status: Record<string, unknown> = { running: true };
    fake.tetherStatus.mockImplementation(async () => status);
    fake.tetherDetect.mockResolvedValue({ cameras: [z6], usb: [], problem: null });
    useCamera.setState({ model: z6.model, vendor: z6.vendor, canConfig: true });
    const stop = startCameraWatch({ activate });
    await tick(0);
    expect(useCamera.getState().tethering).toBe(true);
    status = { running: false, exit: "카메라 연결이 끊겼어요" };
    await tick();
    expect(useCamera.getState().err).toBe("카메라 연결이 끊겼어요");
    expect(activate).toHaveBeenCalledTimes(1);
    // ends again at once: the next restart waits for 10 s after the last
    useCamera.setState({ tethering: true });
    await tick();
    expect(activate).toHaveBeenCalledTimes(1);
    await tick(9000);
    expect(activate).toHaveBeenCalledTimes(2);

    activate.mockClear();
    status = { running: false, problem: { code: "busy", msg: "다른 앱" } };
    for (let i = 0; i < 5; i++) await tick(); // up to 15 s since the last restart
    expect(activate).toHaveBeenCalledTimes(0);
    await tick();
    expect(activate).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 5; i++) await tick();
    expect(activate).toHaveBeenCalledTimes(1);
    await tick();
    expect(activate).toHaveBeenCalledTimes(2);
    stop();
  });

  it("takes a new camera with its abilities, forgets it when unplugged, and stops re-reading after a failed read", async () => {
    vi.useFakeTimers();
    fake.tetherStatus.mockResolvedValue({ running: false });
    let cameras: unknown[] = [{ ...z6, model: "Nikon COOLPIX P1000" }];
    fake.tetherDetect.mockImplementation(async () => ({ cameras, usb: [], problem: null }));
    const stop = startCameraWatch({ activate: vi.fn() });
    await tick(0);
    expect(useCamera.getState()).toMatchObject({ model: "Nikon COOLPIX P1000", canCapture: false, canConfig: false, canLive: false });
    expect(fake.cameraConfig).not.toHaveBeenCalled();

    cameras = [];
    await tick();
    expect(useCamera.getState()).toMatchObject({ model: null, canCapture: null, ready: null });

    cameras = [z6];
    fake.cameraConfig.mockRejectedValue(new Error("I/O"));
    await tick();
    expect(useCamera.getState()).toMatchObject({ model: z6.model, canCapture: true, err: "I/O" });
    expect(fake.cameraConfig).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 6; i++) await tick();
    expect(fake.cameraConfig).toHaveBeenCalledTimes(1);
    stop();
  });

  it("learns the camera of a session that was already running when the page started, then leaves detection alone", async () => {
    vi.useFakeTimers();
    fake.tetherStatus.mockResolvedValue({ running: true });
    fake.tetherDetect.mockResolvedValue({ cameras: [z6], usb: [], problem: null });
    const stop = startCameraWatch({ activate: vi.fn() });
    await tick(0);
    expect(useCamera.getState()).toMatchObject({ model: z6.model, tethering: true });
    await tick();
    await tick();
    expect(fake.tetherDetect).toHaveBeenCalledTimes(1);
    stop();
  });

  it("reports a USB device gphoto2 did not list, in the first mode other than PTP", async () => {
    vi.useFakeTimers();
    fake.tetherStatus.mockRejectedValue(new Error("down"));
    const usb = [{ name: "Canon EOS R5", vendor: 0x04a9, mode: "ptp" }, { name: "Canon EOS R6", vendor: 0x04a9, mode: "storage" }];
    fake.tetherDetect.mockResolvedValue({ cameras: [], usb, problem: { code: "busy", msg: "잡고 있음" } });
    const stop = startCameraWatch({ activate: vi.fn() });
    await tick(0);
    expect(useCamera.getState()).toMatchObject({ usbHint: usb[1], problem: { code: "busy", msg: "잡고 있음" } });
    stop();
  });
});
