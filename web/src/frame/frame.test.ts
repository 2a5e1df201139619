import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../store/fakeHost";
import { makeStore } from "../store/testSetup";
import { performAction, zoomIn, zoomOut } from "./actions";
import { ask, choose, closeDialog, confirmBox, notify, useDialogs } from "./dialogs";
import { planDrop } from "./drop";
import { phoneText, startPhoneStatus, usePhoneStatus } from "./jobs";
import { queryPalette, type PaletteEntry } from "./palette";
import { createSpeedEdit, speedValue, SPEED_KEYS } from "./speed";
import { asShotTT } from "../colour/wb";
import type { Info } from "../core/types";
import { folderToOpen, readStartup, startLeavingHome } from "./startup";
import { settings } from "../store/settings";
import { noteStatus, useStatusLog } from "./statusLog";
import { toast, useToasts } from "./toasts";
import { retryHeldUpdate, runUpdatePoll, saveBeforeUpdate, useUpdate } from "./update";
import { answerClose, home, titleOf } from "./windowProtocol";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const tick = () => vi.advanceTimersByTimeAsync(0);

describe("dialogs", () => {
  it("answers a replaced request with null so its caller goes on", async () => {
    const first = ask("이름");
    const second = confirmBox("지울까요?");
    await expect(first).resolves.toBeNull();
    closeDialog("");
    await expect(second).resolves.toBe(true);
    expect(useDialogs.getState().request).toBeNull();
  });

  it("trims the answer of ask and gives null for blanks or cancel", async () => {
    for (const [result, want] of [["  a b  ", "a b"], ["   ", null], [null, null]] as const) {
      const p = ask("이름", "x");
      expect(useDialogs.getState().request).toMatchObject({ input: true, value: "x", cancel: true });
      closeDialog(result);
      await expect(p).resolves.toBe(want);
    }
  });

  it("choose: the extra buttons give their index, the main button the last one, dismissal null", async () => {
    const picks: [string | null, number | null][] = [["1", 1], ["", 2], [null, null], ["0", 0]];
    for (const [result, want] of picks) {
      const p = choose("어느 것?", ["A", "B", "C"], ["detail"]);
      expect(useDialogs.getState().request).toMatchObject({ ok: "C", more: ["A", "B"], detail: ["detail"] });
      closeDialog(result);
      await expect(p).resolves.toBe(want);
    }
    const n = notify("끝");
    closeDialog(null);
    await expect(n).resolves.toBeUndefined();
  });
});

describe("toasts and the status log", () => {
  it("keeps at most four toasts, dropping the oldest at once", async () => {
    useToasts.setState({ toasts: [] });
    const ids = [1, 2, 3, 4, 5].map((n) => toast(`t${n}`));
    expect(useToasts.getState().toasts.map((t) => t.id)).toEqual(ids.slice(1));
    await vi.advanceTimersByTimeAsync(7000);
    expect(useToasts.getState().toasts).toEqual([]);
  });

  it("logs a status text once however often it is set in a row", () => {
    useStatusLog.setState({ lines: [], unread: 0 });
    noteStatus("a", "");
    noteStatus("a", "a");
    noteStatus("b", "a");
    noteStatus("", "b");
    expect(useStatusLog.getState().lines.map((l) => l.text)).toEqual(["a", "b"]);
    expect(useStatusLog.getState().unread).toBe(2);
  });
});

describe("saving before an update", () => {
  it("retries failed writes once and logs each address that still failed", async () => {
    const log = vi.fn();
    const flush = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(false);
    const ok = await saveBeforeUpdate({ flush, failed: () => ["/a.nef", "/b.nef"], log });
    expect(ok).toBe(false);
    expect(flush).toHaveBeenCalledTimes(2);
    expect(log.mock.calls.map((c) => c[0])).toEqual([
      "update: saving before the update failed: /a.nef",
      "update: saving before the update failed: /b.nef",
    ]);
    const again = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const log2 = vi.fn();
    expect(await saveBeforeUpdate({ flush: again, failed: () => [], log: log2 })).toBe(true);
    expect(log2).not.toHaveBeenCalled();
  });

  it("saves and applies once per ready state and stops at off", async () => {
    const answers = [{ seq: 1, phase: "ready", blocking: true }, { seq: 1, phase: "ready", blocking: true }, { seq: 2, phase: "off" }];
    const wait = vi.fn(async () => answers.shift());
    const save = vi.fn(async () => true);
    const apply = vi.fn(async () => null);
    await runUpdatePoll({ wait, apply, save, sleep: async () => {}, viewer: false });
    expect(save).toHaveBeenCalledTimes(1);
    expect(apply).toHaveBeenCalledTimes(1);
    expect(wait.mock.calls.map((c) => (c as unknown[])[0])).toEqual([0, 1, 1]);
    expect(useUpdate.getState().phase).toBe("off");
  });

  it("holds the update while edits cannot be saved, and applies it once a retry saves them", async () => {
    let release!: () => void;
    const answers: unknown[] = [{ seq: 3, phase: "ready", blocking: true }];
    const wait = vi.fn(async () => answers.shift() ?? new Promise((r) => (release = () => r({ seq: 4, phase: "off" }))));
    const save = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const apply = vi.fn(async () => null);
    const poll = runUpdatePoll({ wait, apply, save, sleep: async () => {}, viewer: false });
    await vi.waitFor(() => expect(useUpdate.getState().held).toBe(true));
    expect(apply).not.toHaveBeenCalled();
    expect(await retryHeldUpdate()).toBe(false);
    expect(apply).not.toHaveBeenCalled();
    expect(await retryHeldUpdate()).toBe(true);
    expect(apply).toHaveBeenCalledTimes(1);
    expect(useUpdate.getState().held).toBe(false);
    release();
    await poll;
  });
});

describe("the phone-link status poll", () => {
  it("asks without the start flag and shows no phone while none is online", async () => {
    const status = vi.fn(async () => ({ available: true, enabled: false, peers: [] }));
    const stop = startPhoneStatus(status, 4000);
    await tick();
    await vi.advanceTimersByTimeAsync(8000);
    stop();
    expect(status.mock.calls.every((c) => (c as unknown[])[0] === false)).toBe(true);
    expect(usePhoneStatus.getState().text).toBe("📱 폰 없음");
  });

  it.each([
    [null, ""],
    [{ available: false }, ""],
    [{ available: true, peers: [{ name: "Mina", online: true }] }, "📱 Mina 연결됨"],
    [{ available: true, peers: [{ name: "A", online: false }, { name: "", online: true }] }, "📱 폰 연결됨"],
  ])("text for %j", (reply, want) => {
    expect(phoneText(reply)).toBe(want);
  });
});

describe("drops and opened paths", () => {
  it.each([
    ["photos from two folders open the first one's folder with its photos", ["/a/1.jpg", "/b/2.nef", "/a/3.CR3"], { kind: "photos", folder: "/a", photos: ["/a/1.jpg", "/a/3.CR3"] }],
    ["a text file and a folder open the folder", ["/x/notes.txt", "/x/shoot/"], { kind: "folder", folder: "/x/shoot" }],
    ["a folder first opens the folder", ["/x/shoot/", "/x/notes.txt"], { kind: "folder", folder: "/x/shoot" }],
    ["a text file alone opens nothing", ["/x/notes.txt"], { kind: "nothing" }],
    ["a session file opens its session", ["/s/readme.md", "/s/Wed.HVS"], { kind: "folder", folder: "/s/Wed.HVS" }],
    ["a folder whose name has a dot but no short extension", ["/x/2024.summer shoot"], { kind: "folder", folder: "/x/2024.summer shoot" }],
  ])("%s", (_n, paths, want) => {
    expect(planDrop(paths)).toEqual(want);
  });
});

describe("close button", () => {
  it("acknowledges before it decides, then leaves the folder or hides the window", async () => {
    const order: string[] = [];
    const deps = (open: boolean) => ({
      ack: async (n: number) => void order.push(`ack ${n}`),
      hide: async () => void order.push("hide"),
      log: (t: string) => void order.push(t),
      leave: async () => void order.push("leave"),
      folderOpen: () => open,
    });
    home.set(false);
    await answerClose(3, deps(true));
    await answerClose(4, deps(false));
    expect(order).toEqual([
      "ack 3",
      "close button: session closes, Sessions screen",
      "leave",
      "ack 4",
      "close button: window closes",
      "hide",
    ]);
  });

  it("still decides when the acknowledgement fails", async () => {
    const hide = vi.fn(async () => null);
    await answerClose(1, { ack: async () => Promise.reject(new Error("gone")), hide, log: () => {}, leave: async () => {}, folderOpen: () => false });
    expect(hide).toHaveBeenCalled();
  });
});

describe("start-up and title", () => {
  it("opens the asked-for path, else stays home, else the last folder", () => {
    const st = readStartup({ open: null });
    expect(folderToOpen(st, true, "/last")).toBeNull();
    expect(folderToOpen(st, false, "/last")).toBe("/last");
    expect(folderToOpen(readStartup({ open: "/asked" }), true, "/last")).toBe("/asked");
    expect(folderToOpen(readStartup({ perf: true }), true, "/last")).toBe("/last");
    expect(readStartup("junk")).toEqual({ open: null, selftest: null, perf: false, perfScenario: null, logFile: null });
  });

  it("leaving home notes the folder's time and forgets the times of folders no longer recent", async () => {
    const host = new FakeHost().folder("/f/new", ["a.jpg"]);
    const t = makeStore(host);
    settings.recent.write(["/f/1", "/f/2", "/f/3", "/f/4", "/f/5", "/f/6", "/f/7", "/f/8"]);
    settings.recentAt.write({ "/f/1": 1, "/f/8": 8, "/gone": 0 });
    home.set(true);
    const stop = startLeavingHome(t.useStore);
    await t.s().openFolder("/f/new");
    stop();
    expect(home.get()).toBe(false);
    expect(Object.keys(settings.recentAt.read()).sort()).toEqual(["/f/1", "/f/new"]);
  });

  it("names the photo, its place and the count", () => {
    const images = Array.from({ length: 12 }, (_, i) => ({ name: `IMG_${i + 1}.jpg`, path: `/f/IMG_${i + 1}.jpg` }));
    const base = { images, listing: { path: "/f/Shoot" }, catalog: null } as never as Parameters<typeof titleOf>[0];
    expect(titleOf({ ...base, current: "/f/IMG_3.jpg" })).toBe("IMG_3.jpg — 3/12 — Halvane Studio");
    expect(titleOf({ ...base, current: null })).toBe("Shoot — Halvane Studio");
    expect(titleOf({ ...base, current: null, listing: null })).toBe("Halvane Studio");
  });
});

describe("actions", () => {
  async function opened() {
    const host = new FakeHost().folder("/p", ["1.nef", "2.nef", "3.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    await tick();
    return t;
  }

  it("zooms in steps and falls back to fit", () => {
    expect(zoomIn("fit")).toBe(0.375);
    expect(zoomIn(3)).toBe(4);
    expect(zoomOut(0.15)).toBe("fit");
    expect(zoomOut(1.5)).toBe(1);
  });

  it("rates the targets, filters by stars and opens tabs by number", async () => {
    const t = await opened();
    expect(performAction("rate.4", ["/p/2.nef", "/p/3.nef"], false, t.useStore)).toBe(true);
    await tick();
    expect(t.s().sidecars["/p/2.nef"].meta.rating).toBe(4);
    expect(t.s().sidecars["/p/3.nef"].meta.rating).toBe(4);
    expect(t.s().sidecars["/p/1.nef"].meta.rating).toBe(0);
    performAction("filter.stars.3", undefined, false, t.useStore);
    expect(t.s()).toMatchObject({ filterRating: 3, status: "별 3개 이상만 보여요" });
    performAction("filter.stars.0", undefined, false, t.useStore);
    expect(t.s()).toMatchObject({ filterRating: 0, status: "별점 필터를 풀었어요" });
    performAction("tab.3", undefined, false, t.useStore);
    expect(t.s().tab).toBe("styles");
    for (const [action, tab] of [["tool.crop", "crop"], ["tool.brush", "local"], ["tool.spot", "local"], ["tool.wb", "color"], ["tool.curvepick", "exposure"]]) {
      performAction(action, undefined, false, t.useStore);
      expect([action, t.s().tab]).toEqual([action, tab]);
      performAction(action, undefined, false, t.useStore);
    }
    expect(performAction("no.such", undefined, false, t.useStore)).toBe(false);
  });

  it("moves through the photos and reports when no unrated one is left", async () => {
    const t = await opened();
    expect(t.s().current).toBe("/p/1.nef");
    performAction("nav.last", undefined, false, t.useStore);
    await tick();
    expect(t.s().current).toBe("/p/3.nef");
    performAction("nav.next", undefined, false, t.useStore);
    await tick();
    expect(t.s().current).toBe("/p/3.nef");
    await t.s().setMeta({ rating: 2 }, ["/p/1.nef", "/p/2.nef", "/p/3.nef"]);
    performAction("nav.nextUnrated", undefined, false, t.useStore);
    expect(t.s().status).toBe("별점 없는 사진이 더 없어요");
    // A photo's record is its adjustment, not the whole sidecar: unedited photos are found.
    performAction("nav.first", undefined, false, t.useStore);
    await tick();
    performAction("nav.nextUnedited", undefined, false, t.useStore);
    await tick();
    expect(t.s().current).toBe("/p/2.nef");
  });
});

describe("speed keys", () => {
  const key = (type: string, k: string, code = `Key${k.toUpperCase()}`) =>
    Object.assign(new Event(type), { key: k, code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false }) as unknown as KeyboardEvent;
  const wheel = (deltaY: number) => ({ deltaY, deltaX: 0, shiftKey: false, preventDefault: () => {} });

  it("three wheel steps with q held raise the exposure by 0.15 in one undo step", async () => {
    const host = new FakeHost().folder("/p", ["1.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    await tick();
    const replay = vi.fn();
    const m = createSpeedEdit(t.useStore, replay);
    expect(m.keydown(key("keydown", "q"))).toBe(true);
    m.keydown(key("keydown", "q")); // auto-repeat
    for (let i = 0; i < 3; i++) m.wheel(wheel(-100));
    m.keyup(key("keyup", "q"));
    expect(t.s().sidecars["/p/1.nef"].adjust.exposure).toBeCloseTo(0.15, 10);
    expect(t.s().history["/p/1.nef"].past).toHaveLength(1);
    t.s().undo();
    expect(t.s().sidecars["/p/1.nef"].adjust.exposure).toBe(0);
    expect(replay).not.toHaveBeenCalled();
  });

  it("a tap without turning is passed on as an ordinary key press", async () => {
    const host = new FakeHost().folder("/p", ["1.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    await tick();
    const replay = vi.fn();
    const m = createSpeedEdit(t.useStore, replay);
    const down = key("keydown", "q");
    m.keydown(down);
    m.keyup(key("keyup", "q"));
    expect(replay).toHaveBeenCalledWith(down);
    expect(t.s().history["/p/1.nef"]?.past ?? []).toHaveLength(0);
  });

  it("a turn of the temperature key on an as-shot photo starts from the camera's own balance", async () => {
    const host = new FakeHost().folder("/p", ["1.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    await tick();
    const info = { ...t.s().infos["/p/1.nef"], kind: "raw", camMul: [1.5, 1, 2.4, 1], camXyz: [[0.7, -0.25, -0.05], [-0.4, 1.2, 0.16], [-0.09, 0.2, 0.58]] } as Info;
    t.useStore.setState({ current: "/p/1.nef", infos: { ...t.s().infos, "/p/1.nef": info } });
    const shot = asShotTT("/p/1.nef", info);
    expect(shot.temp).not.toBe(5500);
    const m = createSpeedEdit(t.useStore);
    m.keydown(key("keydown", "1"));
    m.wheel(wheel(-100));
    m.keyup(key("keyup", "1"));
    expect(t.s().sidecars["/p/1.nef"].adjust.wb).toEqual({ mode: "custom", temp: speedValue(SPEED_KEYS["1"], shot.temp, 1), tint: shot.tint });
  });

  it("rounds to the step and keeps the range", () => {
    expect(speedValue(SPEED_KEYS["1"], 49990, 5)).toBe(50000);
    expect(speedValue(SPEED_KEYS.x, 0.003, -1)).toBe(0);
    expect(speedValue(SPEED_KEYS.c, 1, 1)).toBeCloseTo(1.02, 10);
  });
});

describe("palette query", () => {
  const entries: PaletteEntry[] = [
    { id: "tool.crop", label: "크롭 도구", group: "커서 도구", run: () => {} },
    { id: "tool.hand", label: "손 도구", group: "커서 도구", run: () => {} },
    { id: "adj.auto", label: "자동 조정", group: "보정", run: () => {} },
    { id: "zoom.in", label: "Zoom In", group: "Viewer", run: () => {} },
    { id: "zoom.out", label: "Zoom Out", group: "Viewer", run: () => {} },
  ];

  it.each([
    ["initial consonants of a Korean name", "ㅋㄹ", ["tool.crop"]],
    ["initial consonants after a blank", "ㄷㄱ", ["tool.crop", "tool.hand"]],
    ["every word must occur", "zoom out", ["zoom.out"]],
    ["case does not matter", "  ZOOM ", ["zoom.in", "zoom.out"]],
    ["a missing word finds nothing", "손 줌", []],
  ])("%s", (_n, q, want) => {
    expect(queryPalette(entries, q).map((e) => e.id)).toEqual(want);
  });

  it("ranks by score, then by use", () => {
    expect(queryPalette(entries, "zoom", { "zoom.out": 3 }).map((e) => e.id)).toEqual(["zoom.out", "zoom.in"]);
    // A start-of-text hit beats an often used hit after a blank.
    expect(queryPalette(entries, "ㅈㄷ", { "tool.crop": 9 }).map((e) => e.id)).toEqual(["adj.auto"]);
    expect(queryPalette(entries, "", {}).length).toBe(5);
  });
});
