import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { followShot, phoneLiveFeed, phoneRows, phoneValue, readPhoneCam, setPhoneSetting, shotFlash, SHUTTER_REFUSED, subscribePhoneCam, usePhoneCam, type PhoneCamApi } from "./phoneCam";

describe("the phone's setting codes", () => {
  it.each([
    ["av", 48, "5.6"],
    ["av", 8, "1"],
    ["tv", 56, '1"'],
    ["tv", 104, "1/60"],
    ["tv", 12, "BULB"],
    ["tv", 4, "BULB"],
    ["tv", 72, "1/4"],
    ["iso", 72, "100"],
    ["iso", 0, "AUTO"],
    ["iso", 96, "800"],
    ["wb", 0, "자동"],
    ["wb", 9, "색온도"],
    ["wb", 7, "프리셋 7"],
    ["kelvin", 5500, "5500"],
  ])("%s %d → %s", (key, code, text) => expect(phoneValue(key, code)).toBe(text));
});

const reply = (state: Record<string, unknown> | null, extra: Record<string, unknown> = {}) => ({ dev: "d", host: "Mina", state, err: null, ...extra });

describe("the phone camera record", () => {
  it("is none without a state and fills its defaults otherwise", () => {
    expect(readPhoneCam(null)).toBeNull();
    expect(readPhoneCam(reply(null))).toBeNull();
    expect(readPhoneCam(reply({ name: "X-T5", shutter: true, shot: { state: "ok" } }, { err: { msg: "busy" } }))).toEqual({
      where: "phone",
      host: "Mina",
      name: "X-T5",
      count: 0,
      last: "",
      canShoot: true,
      settings: {},
      shot: null,
      err: "busy",
    });
  });
});

describe("the phone's rows", () => {
  const rows = (settings: Record<string, unknown>) => phoneRows(readPhoneCam(reply({ settings }))!.settings, () => undefined);

  it("orders the rows, shows [cur] for an empty list and turns a fixed row off", () => {
    const got = rows({ iso: { cur: 72, allowed: [72, 80] }, av: { cur: 48, allowed: [] }, tv: { cur: 104, allowed: [104] } });
    expect(got.map((r) => [r.key, r.text, r.off, r.options.map((o) => o.v), r.steps])).toEqual([
      ["av", "5.6", true, ["48"], []],
      ["tv", "1/60", true, ["104"], []],
      ["iso", "100", false, ["72", "80"], ["72", "80"]],
    ]);
  });

  it("folds the colour temperature into white balance, with 2500 to 10000 K when the phone lists none", () => {
    const [wb] = rows({ wb: { cur: 9, allowed: [0, 9] }, kelvin: { cur: 5500, allowed: [] } });
    expect(wb.cur).toBe("k:5500");
    expect(wb.text).toBe("5500");
    expect(wb.kelvin).toHaveLength(76);
    expect([wb.kelvin![0].v, wb.kelvin![75].v]).toEqual(["k:2500", "k:10000"]);
    expect(wb.steps).toEqual(wb.kelvin!.map((o) => o.v));
    expect(wb.options.map((o) => o.v)).toEqual(["w:0", "w:9"]);
    const [plain] = rows({ wb: { cur: 0, allowed: [0, 9] }, kelvin: { cur: 5500, allowed: [] } });
    expect([plain.cur, plain.text, plain.kelvin, plain.steps]).toEqual(["w:0", "자동", null, ["w:0", "w:9"]]);
    const [fixed] = rows({ wb: { cur: 9, allowed: [9] }, kelvin: { cur: 5000, allowed: [5000] } });
    expect([fixed.off, fixed.steps]).toEqual([true, []]);
  });

  it("a choice sends the key of its group with the code as a number", () => {
    const set = vi.fn();
    const [wb] = phoneRows(readPhoneCam(reply({ settings: { wb: { cur: 9, allowed: [0, 9] }, kelvin: { cur: 5500, allowed: [] } } }))!.settings, set);
    wb.set("k:6000");
    wb.set("w:0");
    expect(set.mock.calls).toEqual([
      ["kelvin", 6000],
      ["wb", 0],
    ]);
  });
});

describe("the phone's shot reports", () => {
  it("shows a refusal with an empty message as the camera's refusal, once", () => {
    let b = followShot(null, { seq: 4, state: "sent", msg: "" });
    expect(b).toEqual({ baseline: 3, error: null });
    b = followShot(b.baseline, { seq: 4, state: "error", msg: "" });
    expect(b).toEqual({ baseline: 4, error: SHUTTER_REFUSED });
    expect(followShot(b.baseline, { seq: 4, state: "error", msg: "" }).error).toBeNull();
    expect(followShot(4, { seq: 5, state: "error", msg: "card full" }).error).toBe("card full");
    // A report already finished when first seen is history, not news.
    expect(followShot(null, { seq: 7, state: "error", msg: "x" })).toEqual({ baseline: 7, error: null });
  });

  it.each([
    ["/DCIM/P1000123.RW2", 5, "✓ 1000123"],
    ["IMG_0042_2.JPG", 5, "✓ 2"],
    ["", 5, "✓ 5"],
    ["shot.jpg", 3, "✓ 3"],
  ])("flashes %s (count %d) as %s", (last, count, text) => expect(shotFlash(last, count)).toBe(text));
});

describe("driving the phone's camera", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    usePhoneCam.setState({ cam: null });
  });
  afterEach(() => vi.useRealTimers());

  const fakeIo = (over: Partial<PhoneCamApi> = {}): PhoneCamApi => ({
    cam: vi.fn(async () => reply({ name: "X", settings: { av: { cur: 48, allowed: [40, 48, 56] } } })),
    cmd: vi.fn(async () => ({ ok: true })),
    frame: vi.fn(async () => new Uint8Array(0)),
    ...over,
  });

  it("polls at once and every 700 ms while subscribed, and a failed poll keeps the record", async () => {
    const io = fakeIo();
    const stop = subscribePhoneCam(io);
    await vi.advanceTimersByTimeAsync(0);
    expect(usePhoneCam.getState().cam?.name).toBe("X");
    io.cam = vi.fn(async () => {
      throw new Error("gone");
    });
    await vi.advanceTimersByTimeAsync(1400);
    expect(io.cam).toHaveBeenCalledTimes(2);
    expect(usePhoneCam.getState().cam?.name).toBe("X");
    stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(io.cam).toHaveBeenCalledTimes(2);
  });

  it("a setting moves the row at once, then goes to the phone", async () => {
    const io = fakeIo();
    usePhoneCam.setState({ cam: readPhoneCam(await io.cam()) });
    await setPhoneSetting("av", 56, io);
    expect(usePhoneCam.getState().cam?.settings.av?.cur).toBe(56);
    expect(io.cmd).toHaveBeenCalledWith({ op: "set", key: "av", value: 56 });
  });

  it("the live view keeps the frame and its cursor when a reply carries only the header", async () => {
    const frame = (seq: number, jpeg: number[]) => {
      const b = new Uint8Array(12 + jpeg.length);
      new DataView(b.buffer).setUint32(0, seq, true);
      b.set(jpeg, 12);
      return b;
    };
    const answers = [frame(7, [0xff, 0xd8, 1]), new Uint8Array(12), frame(9, [0xff, 0xd8, 2])];
    const io = fakeIo({ frame: vi.fn(async () => answers.shift() ?? new Uint8Array(0)) });
    const made: Blob[] = [];
    vi.stubGlobal("URL", { createObjectURL: (b: Blob) => (made.push(b), `blob:${made.length}`), revokeObjectURL: () => undefined });
    const shown: string[] = [];
    const stop = phoneLiveFeed(io).start((url) => shown.push(url), () => undefined);
    await vi.advanceTimersByTimeAsync(100);
    const stopped = stop();
    await vi.advanceTimersByTimeAsync(40);
    await stopped;
    vi.unstubAllGlobals();
    expect(shown).toEqual(["blob:1", "blob:2"]);
    expect((io.frame as ReturnType<typeof vi.fn>).mock.calls.slice(0, 4).map((c) => c[0])).toEqual([0, 7, 7, 9]);
    expect(new Uint8Array(await made[1].arrayBuffer())).toEqual(new Uint8Array([0xff, 0xd8, 2]));
    expect((io.cmd as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual([
      { op: "live", on: true },
      { op: "live", on: false },
    ]);
  });
});
