// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { startCameraRelay, type RelayIo } from "./relay";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("tells the phones the camera is gone when the page is hidden for good and when the relay stops", async () => {
  const publish = vi.fn(async () => ({}));
  const io = { publish, cmds: vi.fn(async () => ({ cmds: [], live: false })), err: vi.fn(), now: () => Date.now(), sleep: async () => undefined } as unknown as RelayIo;
  const stop = startCameraRelay(io);
  await vi.advanceTimersByTimeAsync(700);
  expect(io.cmds).toHaveBeenCalledTimes(3);
  publish.mockClear();
  window.dispatchEvent(new Event("pagehide"));
  expect(publish).toHaveBeenCalledWith(null);
  stop();
  expect(publish).toHaveBeenCalledTimes(2);
  expect(publish).toHaveBeenLastCalledWith(null);
  window.dispatchEvent(new Event("pagehide"));
  await vi.advanceTimersByTimeAsync(1000);
  expect(publish).toHaveBeenCalledTimes(2);
});
