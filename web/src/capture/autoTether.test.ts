import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = vi.hoisted(() => ({ mkdir: vi.fn(), tetherStart: vi.fn(), hotTake: vi.fn(), homeDirs: vi.fn(), reveal: vi.fn() }));
vi.mock("../core/api", () => ({ api: fake }));

import { useToasts } from "../frame/toasts";
import { useStore } from "../store";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { settings } from "../store/settings";
import { activateCamera, startAutoTether } from "./autoTether";
import { resetCamera, useCamera } from "./camera";
import { enableHotFolder, useHot } from "./hot";

const listing = (path: string) => ({ path, parent: null, dirs: [], images: [] });
const toasts = () => useToasts.getState().toasts.map((t) => t.text);

beforeEach(() => {
  setKeyValueStore(new MemoryStorage());
  resetCamera();
  useToasts.setState({ toasts: [] });
  for (const f of Object.values(fake)) f.mockReset();
  fake.mkdir.mockResolvedValue(undefined);
  fake.tetherStart.mockResolvedValue({});
  fake.hotTake.mockResolvedValue([]);
  fake.reveal.mockResolvedValue(undefined);
  useStore.setState({ listing: listing("/shoots/Wedding/Capture"), session: null });
});
afterEach(() => {
  setKeyValueStore(undefined);
  useStore.setState({ listing: null, session: null });
  useHot.setState({ on: false, src: "", err: "", taken: 0, last: "" });
});

describe("automatic tethering", () => {
  it("takes the first way each camera allows", async () => {
    type Case = [string, Partial<ReturnType<typeof useCamera.getState>>, { src?: string; listing?: boolean; forced?: boolean }, string, boolean, string];
    const cases: Case[] = [
      ["cannot tether, hot folder chosen", { model: "Nikon COOLPIX P1000", vendor: 0x04b0, canCapture: false }, { src: "/hot" }, "hot", true, "이 기종은 카메라가 연결촬영을 지원하지 않아요"],
      ["cannot tether, no hot folder", { model: "Nikon COOLPIX P1000", vendor: 0x04b0 }, {}, "none", false, "카드 가져오기"],
      ["wrong USB mode", { model: "Nikon DSC D750 (MTP)" }, { src: "/hot" }, "none", false, "USB 모드를 바꿔야"],
      ["driver cannot capture", { model: "Sony ILCE-7M4", canCapture: false }, { src: "/hot" }, "hot", true, "핫 폴더로 받아요"],
      ["driver cannot capture, no hot folder", { model: "Sony ILCE-7M4", canCapture: false }, {}, "none", false, "원격 촬영이 안 돼요"],
      ["no capture folder", { model: "Nikon Z 6_2", canCapture: true }, { listing: false }, "none", false, "세션이나 폴더를 열면 테더링을 시작해요"],
      ["tethers", { model: "Nikon Z 6_2", canCapture: true }, {}, "tether", false, "테더링 시작, 셔터를 누르세요"],
    ];
    for (const [what, cam, opt, how, hotOn, said] of cases) {
      resetCamera();
      useToasts.setState({ toasts: [] });
      useHot.setState({ on: false, src: opt.src ?? "" });
      useStore.setState({ listing: opt.listing === false ? null : listing("/shoots/Wedding/Capture") });
      useCamera.setState(cam);
      await activateCamera(opt.forced ?? false);
      expect([what, useCamera.getState().ready?.how, useHot.getState().on]).toEqual([what, how, hotOn]);
      expect([what, toasts().join("|")]).toEqual([what, expect.stringContaining(said)]);
    }
    expect(fake.tetherStart).toHaveBeenCalledTimes(1);
    expect(fake.tetherStart).toHaveBeenCalledWith("/shoots/Wedding/Capture");
    expect(useCamera.getState().tethering).toBe(true);
  });

  it("waits for the user when automatic tethering is off, and shows a failed start", async () => {
    settings.autoTether.write(false);
    useCamera.setState({ model: "Nikon Z 6_2", canCapture: true });
    await activateCamera();
    expect(fake.tetherStart).not.toHaveBeenCalled();
    expect(useCamera.getState().ready?.how).toBe("none");
    fake.tetherStart.mockRejectedValueOnce(new Error("카메라 사용 중"));
    await activateCamera(true);
    expect(useCamera.getState()).toMatchObject({ err: "카메라 사용 중", tethering: false, ready: { how: "none" } });
    expect(toasts().at(-1)).toBe("Nikon Z 6_2 — 테더링을 시작하지 못했어요: 카메라 사용 중");
  });

  it("activates each new camera once and says once when it goes", async () => {
    const stop = startAutoTether();
    useCamera.setState({ model: "Nikon Z 6_2", canCapture: true });
    await vi.waitFor(() => expect(fake.tetherStart).toHaveBeenCalledTimes(1));
    useCamera.setState({ model: null, tethering: false, ready: null });
    useCamera.setState({ items: [] });
    expect(toasts().filter((t) => t.endsWith("연결이 끊겼어요"))).toEqual(["Nikon Z 6_2 연결이 끊겼어요"]);
    stop();
  });

  it("makes the default hot folder in Pictures when the help block asks for one", async () => {
    fake.homeDirs.mockResolvedValue([{ name: "Pictures", path: "/home/u/Pictures" }]);
    await enableHotFolder("");
    expect(fake.mkdir).toHaveBeenCalledWith("/home/u/Pictures/halvane 핫 폴더");
    expect(useHot.getState()).toMatchObject({ src: "/home/u/Pictures/halvane 핫 폴더", on: true });
    useStore.setState({ listing: null });
    useHot.setState({ on: false });
    await enableHotFolder("/hot");
    expect(useHot.getState()).toMatchObject({ on: false, err: "세션이나 캡처 폴더를 먼저 여세요." });
  });
});
