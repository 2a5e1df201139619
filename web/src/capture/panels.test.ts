import { describe, expect, it, vi } from "vitest";
import { remoteRows } from "./CameraSettings";
import { cleanMeta, snapshotAdjust, typedStart } from "./NextCapture";
import { shotNumber, shotQueue } from "./RemoteBlock";
import { cameraReadout, useCamera } from "./camera";
import type { CameraItem } from "./values";

const item = (key: string, current: string, choices: string[], readonly = false): CameraItem => ({ key, name: `${key}-name`, label: key, current, choices, readonly });

describe("remote rows", () => {
  it("orders aperture, shutter, ISO, white balance, with an off row for a fixed setting and the current value first when outside the choices", () => {
    const set = vi.fn();
    const rows = remoteRows([item("wb", "Auto", ["Auto", "Daylight"]), item("iso", "640", ["400", "800"]), item("aperture", "f/8", ["f/8"]), item("shutter", "1/125", ["1/100", "1/125"])], set);
    expect(rows.map((r) => r.key)).toEqual(["aperture", "shutter", "iso", "wb"]);
    expect(rows[0]).toMatchObject({ off: true, steps: [] });
    expect(rows[2].options.map((o) => o.v)).toEqual(["640", "400", "800"]);
    expect(rows[3]).toMatchObject({ cur: "w:Auto", text: "자동", steps: ["w:Auto", "w:Daylight"] });
    rows[3].set("w:Daylight");
    expect(set).toHaveBeenCalledWith("wb-name", "Daylight");
  });

  it("shows and steps the Kelvin value while white balance is in a colour-temperature mode; a preset still sets white balance", () => {
    const set = vi.fn();
    const [wb] = remoteRows([item("wb", "Color Temperature", ["Auto", "Daylight", "Color Temperature"]), item("ctemp", "5500", ["5000", "5500", "6000"])], set);
    expect(wb).toMatchObject({ cur: "k:5500", text: "5500", steps: ["k:5000", "k:5500", "k:6000"] });
    expect(wb.kelvin?.map((o) => o.v)).toEqual(["k:5000", "k:5500", "k:6000"]);
    wb.set("k:6000");
    wb.set("w:Daylight");
    expect(set.mock.calls).toEqual([["ctemp-name", "6000"], ["wb-name", "Daylight"]]);
  });
});

describe("shutter queue", () => {
  it("runs quick presses one after another and flashes each file's number", async () => {
    const order: string[] = [];
    let n = 0;
    const shoot = vi.fn(async () => {
      const i = ++n;
      order.push(`start ${i}`);
      await new Promise((r) => setTimeout(r, 5));
      order.push(`end ${i}`);
      return { log: `New file\nSaving file as /c/.halvane/tether-tmp/Wedding_${String(i + 2).padStart(4, "0")}.RW2\n` };
    });
    const flashes: string[] = [];
    const press = shotQueue(shoot, (t) => flashes.push(t), () => undefined);
    press();
    press();
    press();
    await vi.waitFor(() => expect(flashes).toHaveLength(3));
    expect(order).toEqual(["start 1", "end 1", "start 2", "end 2", "start 3", "end 3"]);
    expect(flashes).toEqual(["✓ 0003", "✓ 0004", "✓ 0005"]);
  });

  it("drops the waiting shots when one fails, and counts shots without a saved name", async () => {
    const fail = vi.fn();
    const flashes: string[] = [];
    const shoot = vi.fn().mockResolvedValueOnce({}).mockRejectedValueOnce(new Error("card full")).mockResolvedValue({});
    const press = shotQueue(shoot, (t) => flashes.push(t), fail);
    press();
    press();
    press();
    await vi.waitFor(() => expect(fail).toHaveBeenCalledWith("card full"));
    await new Promise((r) => setTimeout(r, 10));
    expect(shoot).toHaveBeenCalledTimes(2);
    expect(flashes).toEqual(["✓ 1"]);
    expect(shotNumber("Saving file as /x/DSC_0042-1.NEF\nSaving file as /x/IMG12_0007.CR3")).toBe("0007");
  });
});

describe("next capture", () => {
  it("stores a typed next number as its whole part, at least 1, and ignores what is no number", () => {
    const cases: [string, number | null][] = [["7", 7], ["0", 1], ["-3", 1], ["4.9", 4], ["", null], [" ", null], ["abc", null], ["1e400", null]];
    for (const [text, want] of cases) expect([text, typedStart(text)]).toEqual([text, want]);
  });

  it("keeps only filled metadata fields and leaves framing, layers and spots out of a snapshot", () => {
    expect(cleanMeta({ keywords: [" Kim ", "", "wedding"], creator: " ", copyright: "© 2026", rating: 0, label: "red" })).toEqual({ keywords: ["Kim", "wedding"], copyright: "© 2026", label: "red" });
    const adj = { exposure: 1, crop: { x: 0 }, rotate: 90, flipH: true, layers: [1], spots: [2], wb: { temp: 5000 } };
    const snap = snapshotAdjust(adj);
    expect(snap).toEqual({ exposure: 1, wb: { temp: 5000 } });
    (snap.wb as { temp: number }).temp = 1;
    expect(adj.wb.temp).toBe(5000);
  });
});

describe("top bar readout", () => {
  it("names the camera with its exposure, and stays hidden without one", () => {
    const s = useCamera.getState();
    expect(cameraReadout(s, false)).toBeNull();
    const items = [item("shutter", "1/250", []), item("aperture", "f/2.8", []), item("iso", "800", []), item("expcomp", "-1/3", []), item("shots", "812", []), item("batt", "15%", [])];
    expect(cameraReadout({ ...s, model: "Nikon Z 6_2", items }, false)).toEqual({ name: "Nikon Z 6_2", parts: ["1/250", "ƒ/2.8", "ISO 800", "\u22120.3 EV", "812컷"], battery: "15%" });
    expect(cameraReadout({ ...s, model: "Nikon Z 6_2", items: null, tethering: true }, false)?.parts).toEqual(["테더링 중 · 셔터를 누르세요"]);
    expect(cameraReadout(s, true)).toEqual({ name: "Hot Folder", parts: ["핫 폴더 감시 중"], battery: null });
  });
});

describe("naming sync", () => {
  it("tells gphoto2 the naming 400 ms after the session changes, once for a burst of changes", async () => {
    vi.useFakeTimers();
    const { startNamingSync } = await import("./index");
    const { useStore } = await import("../store");
    const sync = vi.fn(async () => 1);
    const stop = startNamingSync(sync);
    await vi.advanceTimersByTimeAsync(400);
    expect(sync).toHaveBeenCalledTimes(1);
    useStore.setState({ session: { root: "/s/A", name: "A" } as never });
    useStore.setState({ session: { root: "/s/B", name: "B" } as never });
    await vi.advanceTimersByTimeAsync(399);
    expect(sync).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sync).toHaveBeenCalledTimes(2);
    stop();
    useStore.setState({ session: null });
    vi.useRealTimers();
  });
});
