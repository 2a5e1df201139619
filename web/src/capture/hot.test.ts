import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useStore } from "../store";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { captureFolder, expandSub, hotScan, hotSwitch, useHot } from "./hot";

const listing = (path: string) => ({ path, parent: null, dirs: [], images: [] });

beforeEach(() => setKeyValueStore(new MemoryStorage()));
afterEach(() => {
  setKeyValueStore(undefined);
  useStore.setState({ listing: null, session: null });
  useHot.setState({ on: false, src: "", err: "", taken: 0, last: "" });
});

describe("hot folder", () => {
  it("names the capture folder from the session, else the open folder, with a safe sub-folder", () => {
    expect(expandSub("{date}/a:b\\c ", new Date(2026, 0, 5))).toBe("20260105_a_b_c");
    expect(captureFolder()).toBe("");
    useStore.setState({ listing: listing("/shoots/Open") });
    expect(captureFolder()).toBe("/shoots/Open");
    useStore.setState({ session: { root: "/shoots/S1", folders: { capture: "S1_Capture" } } as never });
    expect(captureFolder()).toBe("/shoots/S1/S1_Capture");
  });

  it("switches itself off on a failed take, and refuses to start without a capture folder", async () => {
    useStore.setState({ listing: listing("/shoots/Open") });
    useHot.setState({ on: true, src: "/hot" });
    const take = vi.fn(async () => Promise.reject(new Error("no such folder")));
    expect(await hotScan(take)).toEqual([]);
    expect(take).toHaveBeenCalledWith("/hot", "/shoots/Open", false, 1500);
    expect(useHot.getState()).toMatchObject({ on: false, err: "no such folder" });

    useStore.setState({ listing: null });
    await hotSwitch(false, async () => "/hot");
    expect(useHot.getState().on).toBe(false);
    expect(useStore.getState().status).toBe("세션이나 캡처 폴더를 먼저 여세요");

    await hotSwitch(true, async () => "/other/Drop");
    expect(useHot.getState().src).toBe("/other/Drop");
    expect(useStore.getState().status).toBe("핫 폴더: Drop");
  });
});
