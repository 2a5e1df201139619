import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerPair, expirePairPrompt, notePairStatus, PAIR_FAILED, readPair, resetPairing, spacedCode, usePairPrompt } from "./pairing";
import { startPhoneStatus } from "./jobs";
import { useToasts } from "./toasts";

const T0 = 1_700_000_000_000;
const phone = { dev: "d1", name: "Mina의 폰" };
const status = (pair: unknown, extra: Record<string, unknown> = {}) => ({ available: true, peers: [], pair, pairFailed: null, now: T0, ...extra });
const window = (over: Record<string, unknown> = {}) => ({ peer: phone, code: "123456", expires: T0 + 60000, ...over });
const failures = () => useToasts.getState().toasts.filter((t) => t.text === PAIR_FAILED).length;

beforeEach(() => {
  resetPairing();
  useToasts.setState({ toasts: [] });
});

describe("reading the pairing window", () => {
  it.each([
    ["a window ahead", window(), { dev: "d1", code: "123456", expires: T0 + 60000 }],
    ["no device", window({ peer: { name: "x" } }), null],
    ["no code", window({ code: "" }), null],
    ["already ended", window({ expires: T0 - 1 }), null],
    ["no window", null, null],
  ])("%s", (_, pair, want) => {
    const got = readPair(status(pair), T0);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });

  it("counts the seconds on the service's clock and keeps a long name to 64 characters", () => {
    const got = readPair(status(window({ peer: { dev: "d", name: "가".repeat(80) } }), { now: T0 - 5000 }), T0);
    expect(got?.expires).toBe(T0 + 65000);
    expect(got?.name).toBe("가".repeat(64));
    expect(readPair(status(window({ peer: { dev: "d", name: "" } })), T0)?.name).toBe("폰");
    expect(spacedCode("123456")).toBe("123 456");
  });
});

describe("the pairing prompt over successive status replies", () => {
  it("opens, learns the phone's confirmation, is replaced by a new window and closes unanswered at the end", () => {
    notePairStatus(status(window()), T0);
    expect(usePairPrompt.getState().prompt).toMatchObject({ name: "Mina의 폰", code: "123456", phoneOk: false });
    notePairStatus(status(window({ phoneOk: true })), T0 + 1000);
    expect(usePairPrompt.getState().prompt?.phoneOk).toBe(true);
    notePairStatus(status(window({ peer: { dev: "d2", name: "B" }, code: "654321" })), T0 + 2000);
    expect(usePairPrompt.getState().prompt).toMatchObject({ dev: "d2", code: "654321", phoneOk: false });
    // the reply's own clock said T0, so the window ends 60 s after it was read
    expirePairPrompt(T0 + 61999);
    expect(usePairPrompt.getState().prompt).not.toBeNull();
    expirePairPrompt(T0 + 62000);
    expect(usePairPrompt.getState().prompt).toBeNull();
    expect(failures()).toBe(0);
  });

  it("closes when the service ends the window, and toasts only a failure after the page started", () => {
    notePairStatus(status(null, { pairFailed: { peer: { dev: "old" }, at: 5 } }), T0);
    expect(failures()).toBe(0);
    notePairStatus(status(window()), T0);
    notePairStatus(status(null, { pairFailed: { peer: phone, at: 9 } }), T0 + 1000);
    expect(usePairPrompt.getState().prompt).toBeNull();
    expect(failures()).toBe(1);
    notePairStatus(status(null, { pairFailed: { peer: phone, at: 9 } }), T0 + 2000);
    expect(failures()).toBe(1);
  });

  it("refusing sends false at once and does not toast its own refusal", async () => {
    const send = vi.fn(async () => ({}));
    notePairStatus(status(null), T0);
    notePairStatus(status(window()), T0);
    await answerPair(false, send);
    expect(send).toHaveBeenCalledWith("d1", "123456", false);
    expect(usePairPrompt.getState().prompt).toBeNull();
    notePairStatus(status(null, { pairFailed: { peer: phone, at: 7, reason: "refused" } }), T0 + 500);
    expect(failures()).toBe(0);
  });

  it("allowing shows connecting until the phone is online", async () => {
    const send = vi.fn(async () => ({}));
    notePairStatus(status(window()), T0);
    await answerPair(true, send);
    expect(send).toHaveBeenCalledWith("d1", "123456", true);
    expect(usePairPrompt.getState().prompt?.allowing).toBe(true);
    notePairStatus(status(null), T0 + 1000);
    expect(usePairPrompt.getState().prompt?.allowing).toBe(true);
    expirePairPrompt(T0 + 61000);
    expect(usePairPrompt.getState().prompt).not.toBeNull();
    notePairStatus(status(null, { peers: [{ ...phone, online: true }] }), T0 + 2000);
    expect(usePairPrompt.getState().prompt).toBeNull();
  });

  it("a failed answer closes the prompt with the failure", async () => {
    notePairStatus(status(window()), T0);
    await answerPair(true, async () => {
      throw new Error("no service");
    });
    expect(usePairPrompt.getState().prompt).toBeNull();
    expect(failures()).toBe(1);
  });
});

describe("the status poll's pace", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks every second while a prompt is open and every 4 s otherwise", async () => {
    let pair: unknown = null;
    const ask = vi.fn(async () => status(pair, { now: Date.now() }));
    const stop = startPhoneStatus(ask, 4000);
    await vi.advanceTimersByTimeAsync(8000);
    expect(ask).toHaveBeenCalledTimes(3);
    pair = { ...window(), expires: Date.now() + 60000 };
    await vi.advanceTimersByTimeAsync(4000);
    expect(usePairPrompt.getState().prompt).not.toBeNull();
    const before = ask.mock.calls.length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(ask.mock.calls.length - before).toBe(3);
    pair = null;
    await vi.advanceTimersByTimeAsync(1000);
    expect(usePairPrompt.getState().prompt).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    const after = ask.mock.calls.length;
    await vi.advanceTimersByTimeAsync(3900);
    expect(ask.mock.calls.length).toBe(after);
    stop();
  });
});
