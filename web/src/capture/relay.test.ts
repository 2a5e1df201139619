import { describe, expect, it, vi } from "vitest";
import { CANNOT_SET, frameBase64, freshMemory, makeRelay, publishedState } from "./relay";
import type { CameraState } from "./camera";
import type { CameraItem } from "./values";

const item = (key: string, current: string, choices: string[], readonly = false): CameraItem => ({ key, name: `/main/${key}`, label: key, current, choices, readonly });

function camera(over: Partial<CameraState> = {}): CameraState {
  return {
    wifi: false,
    wifiState: null,
    model: "Nikon Z 6_2",
    vendor: null,
    items: [item("aperture", "5.6", ["4", "5.6", "8"], true), item("iso", "100", ["100", "200"]), item("ctemp", "5000", ["5000", "5500"])],
    busy: false,
    err: "",
    tethering: true,
    seen: 0,
    port: "",
    received: 0,
    lastShot: null,
    canCapture: true,
    canConfig: true,
    canLive: true,
    ready: null,
    usbHint: null,
    problem: null,
    ...over,
  };
}

function fakeIo() {
  let clock = 1000;
  const io = {
    publish: vi.fn(async () => ({})),
    cmds: vi.fn(async (): Promise<unknown> => ({ cmds: [], live: false })),
    err: vi.fn(async () => ({})),
    frame: vi.fn(async (): Promise<unknown> => ({ live: true })),
    shoot: vi.fn(async (): Promise<unknown> => ({})),
    set: vi.fn(async () => undefined),
    reread: vi.fn(async () => undefined),
    live: vi.fn(async () => ({})),
    grab: vi.fn(async (): Promise<{ seq: number; jpeg: Uint8Array } | null> => null),
    now: () => clock,
    sleep: async (ms: number) => void (clock += ms),
    tick: (ms: number) => void (clock += ms),
  };
  return io;
}

describe("the state offered to phones", () => {
  it.each([
    ["no model", { model: null }],
    ["a USB camera that neither tethers nor captures", { tethering: false, canCapture: false }],
  ])("is null for %s", (_, over) => expect(publishedState(camera(over), freshMemory())).toBeNull());

  it("offers a read-only setting with only its current index, and the others with every index", () => {
    const s = publishedState(camera(), freshMemory()) as Record<string, unknown>;
    expect(s).toMatchObject({ name: "Nikon Z 6_2", status: "usb", shutter: "gphoto", count: 0, shot: {}, live: { on: false, fps: 0, ok: true } });
    expect(s.settings).toMatchObject({ av: { cur: 1, allowed: [1] }, iso: { cur: 0, allowed: [0, 1] }, kelvin: { cur: 0, allowed: [0, 1] } });
    expect(Object.keys(s.settings as object)).toEqual(["av", "iso", "kelvin"]);
    expect(publishedState(camera({ wifi: true, canCapture: false, tethering: false }), freshMemory())).toMatchObject({ status: "wifi", shutter: "lumix", live: { ok: true } });
  });
});

describe("the relay", () => {
  it("repeats an unchanged state every 5 s at most and sends a change at once", async () => {
    const io = fakeIo();
    let cam = camera();
    const relay = makeRelay(io, () => cam, () => undefined);
    await relay.publish();
    io.tick(4000);
    await relay.publish();
    expect(io.publish).toHaveBeenCalledTimes(1);
    io.tick(1000);
    await relay.publish();
    expect(io.publish).toHaveBeenCalledTimes(2);
    cam = camera({ model: null });
    await relay.publish();
    expect(io.publish).toHaveBeenLastCalledWith(null);
  });

  it("accepts only a whole index within the choices", async () => {
    const io = fakeIo();
    const relay = makeRelay(io, () => camera(), () => undefined);
    for (const value of [2, -1, 0.5, "length", "0", null]) await relay.command({ op: "set", key: "kelvin", value });
    await relay.command({ op: "set", key: "wb", value: 0 });
    expect(io.set).not.toHaveBeenCalled();
    expect(io.err).toHaveBeenCalledTimes(7);
    expect(io.err.mock.calls.every((c) => (c as unknown[])[0] === CANNOT_SET)).toBe(true);
    await relay.command({ op: "set", key: "kelvin", value: 1 });
    expect(io.set).toHaveBeenCalledWith("/main/ctemp", "5500");
    expect(io.reread).toHaveBeenCalledTimes(1);
  });

  it("passes on the camera's error after a setting", async () => {
    const io = fakeIo();
    const relay = makeRelay(io, () => camera({ err: "camera busy" }), () => undefined);
    await relay.command({ op: "set", key: "iso", value: 1 });
    expect(io.err).toHaveBeenCalledWith("camera busy");
  });

  it("numbers shots without a seq 1, 2 and reports a failed one", async () => {
    const io = fakeIo();
    const refresh = vi.fn();
    const relay = makeRelay(io, () => camera(), refresh);
    await relay.command({ op: "shoot" });
    expect(io.publish.mock.calls[0]).toEqual([expect.objectContaining({ shot: { seq: 1, state: "sent" } })]);
    expect(relay.memory.shot).toMatchObject({ seq: 1, state: "ok" });
    await relay.command({ op: "shoot" });
    expect(relay.memory.shot).toMatchObject({ seq: 2, state: "ok" });
    expect([relay.memory.count, refresh.mock.calls.length]).toEqual([2, 2]);
    io.shoot.mockRejectedValueOnce(new Error("card full"));
    await relay.command({ op: "shoot", seq: 40 });
    expect(relay.memory.shot).toEqual({ seq: 40, state: "error", msg: "card full" });
    expect(io.err).toHaveBeenCalledWith("card full");
    expect(relay.memory.count).toBe(2);
  });

  it("streams frames numbered from 1, again from 1 after each rate measurement, until no phone wants them", async () => {
    const jpegs = [1, 2, 3, 4, 5].map((n) => new Uint8Array([0xff, 0xd8, n]));
    let i = 0;
    const io = fakeIo();
    io.grab = vi.fn(async () => {
      io.tick(900);
      return i < jpegs.length ? { seq: 10 + i, jpeg: jpegs[i++] } : null;
    });
    io.frame = vi.fn(async () => ({ live: i < jpegs.length }));
    const relay = makeRelay(io, () => camera(), () => undefined);
    await relay.stream();
    expect(io.frame.mock.calls.map((c) => (c as unknown[])[0])).toEqual([1, 2, 3, 1, 2]);
    expect((io.frame.mock.calls[0] as unknown[])[2]).toBe(frameBase64(jpegs[0]));
    expect((io.grab.mock.calls as unknown[][]).map((c) => c[1])).toEqual([0, 10, 11, 12, 13]);
    expect(io.live.mock.calls).toEqual([
      [false, true],
      [false, false],
    ]);
    expect([relay.memory.streaming, relay.memory.fps]).toEqual([false, 0]);
  });

  it("a pass carries out the phones' commands in order and follows new shots of the camera", async () => {
    const io = fakeIo();
    io.cmds.mockResolvedValueOnce({ cmds: [{ op: "set", key: "iso", value: 1 }, { op: "shoot" }], live: false });
    const relay = makeRelay(io, () => camera({ lastShot: { name: "DSC_0007.NEF", at: 1 }, received: 5 }), () => undefined);
    await relay.pass();
    expect(io.set).toHaveBeenCalledBefore(io.shoot);
    expect([relay.memory.last, relay.memory.count]).toEqual(["DSC_0007.NEF", 5]);
    expect(io.publish).toHaveBeenLastCalledWith(expect.objectContaining({ count: 5, last: "DSC_0007.NEF" }));
  });
});

describe("a frame as Base64", () => {
  it("is one valid text for a frame over 32 KiB", () => {
    const big = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    const back = atob(frameBase64(big));
    expect(Uint8Array.from(back, (c) => c.charCodeAt(0))).toEqual(big);
    expect(frameBase64(new Uint8Array([1, 2, 3, 4]))).toBe("AQIDBA==");
  });
});
