import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = vi.hoisted(() => ({
  lumixCapture: vi.fn(),
  tetherCapture: vi.fn(async () => ({ ok: true })),
  mkdir: vi.fn(async () => undefined),
  tetherNaming: vi.fn(async () => undefined),
  listFolder: vi.fn(async () => ({ images: [] })),
  renameFiles: vi.fn(async (items: [string, string][]) => items.map(([p, base]) => p.replace(/[^/]*(\.[^./]+)$/, `${base}$1`))),
}));
vi.mock("../core/api", () => ({ api: fake }));

import { useStore } from "../store";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { settings } from "../store/settings";
import { resetCamera, useCamera } from "./camera";
import { captureAction, decrementCounter } from "./shots";

const listing = (path: string) => ({ path, parent: null, dirs: [], images: [] });

beforeEach(() => {
  setKeyValueStore(new MemoryStorage());
  resetCamera();
  for (const f of Object.values(fake)) f.mockClear();
  useStore.setState({ listing: listing("/s/Wedding/Capture"), session: null, status: "" });
  useStore.setState({ refreshFolder: vi.fn(async () => undefined), setCurrent: vi.fn(async () => undefined), openFolder: vi.fn(async () => undefined) } as never);
});
afterEach(() => setKeyValueStore(undefined));

describe("the capture shortcut", () => {
  it("shoots through the Wi-Fi camera and names its file, refuses a driver that cannot shoot, else shoots over USB", async () => {
    useCamera.setState({ wifi: true, model: "Wi-Fi 카메라" });
    fake.lumixCapture.mockResolvedValueOnce({ files: ["/s/Wedding/Capture/P1000100.RW2"] });
    await captureAction();
    expect(fake.renameFiles).toHaveBeenCalledWith([["/s/Wedding/Capture/P1000100.RW2", "Wedding_0001"]]);
    expect(useStore.getState().setCurrent).toHaveBeenCalledWith("/s/Wedding/Capture/Wedding_0001.RW2");

    useCamera.setState({ wifi: false, model: "Sony ILCE-7M4", canCapture: false });
    await captureAction();
    expect(useStore.getState().status).toBe("Sony ILCE-7M4: 지금 드라이버로는 원격 촬영이 안 돼요 — 카메라 셔터로 찍고 핫 폴더로 받으세요");
    expect(fake.tetherCapture).not.toHaveBeenCalled();

    useCamera.setState({ canCapture: true });
    await captureAction();
    expect(fake.mkdir).toHaveBeenCalledWith("/s/Wedding/Capture");
    expect(fake.tetherCapture).toHaveBeenCalledWith("/s/Wedding/Capture");
  });

  it("sets the next number one lower, never below 1, and tells gphoto2", async () => {
    const dispatch = vi.fn();
    settings.captureStart.write(5);
    await decrementCounter(dispatch);
    expect(settings.captureStart.read()).toBe(4);
    expect(dispatch).toHaveBeenCalledWith("halvane-capcounter");
    expect(fake.tetherNaming).toHaveBeenLastCalledWith("Wedding_%04n", 4);
    settings.captureStart.write(1);
    await decrementCounter(dispatch);
    expect(settings.captureStart.read()).toBe(1);
  });
});
