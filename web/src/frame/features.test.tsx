// @vitest-environment jsdom
import { act, StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeHost, MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { migrateSettings, RECENT_MAX, settings } from "../store/settings";
import { makeStore } from "../store/testSetup";
import { performAction } from "./actions";
import { registerFeature } from "./features";
import { installKeyboard } from "./keyboard";
import { startStandingJobs } from "./jobs";
import { paletteEntries } from "./palette";
import { installSpeedEdit } from "./speed";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => setKeyValueStore(undefined));

describe("features", () => {
  it("register actions, palette entries, jobs and tools, and take all of them back", async () => {
    const stopAll = startStandingJobs();
    const t = makeStore(new FakeHost());
    const ran: string[] = [];
    const stopJob = vi.fn();
    const job = vi.fn(() => stopJob);
    const first = registerFeature({ actions: { "adj.auto": () => ran.push("first") } });
    const off = registerFeature({
      actions: { "adj.auto": () => ran.push("second") },
      palette: () => [{ id: "style:Film", label: "Film", group: "", run: () => undefined }],
      jobs: [job],
      tools: { "tool.liquify": { tool: "liquify", tab: "portrait" } },
    });
    // The main window already runs: a job registered now starts now.
    expect(job).toHaveBeenCalledTimes(1);
    performAction("adj.auto", undefined, false, t.useStore);
    performAction("tool.liquify", undefined, false, t.useStore);
    await Promise.resolve();
    await Promise.resolve();
    expect(ran).toEqual(["second"]);
    expect(t.s()).toMatchObject({ tool: "liquify", tab: "portrait", hideTools: false });
    expect(paletteEntries({}).some((e) => e.id === "style:Film")).toBe(true);

    off();
    expect(stopJob).toHaveBeenCalledTimes(1);
    expect(paletteEntries({}).some((e) => e.id === "style:Film")).toBe(false);
    performAction("adj.auto", undefined, false, t.useStore);
    await Promise.resolve();
    await Promise.resolve();
    // The earlier feature has its action back; the tool is gone with its feature.
    expect(ran).toEqual(["second", "first"]);
    expect(performAction("tool.liquify", undefined, false, t.useStore)).toBe(false);
    first();
    stopAll();
  });

  it("jobs registered before the main window runs start with it and stop with it", () => {
    const stop = vi.fn();
    const job = vi.fn(() => stop);
    const off = registerFeature({ jobs: [job] });
    expect(job).not.toHaveBeenCalled();
    const stopAll = startStandingJobs();
    expect(job).toHaveBeenCalledTimes(1);
    stopAll();
    expect(stop).toHaveBeenCalledTimes(1);
    off();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("keys and speed keys leave no listener behind, also when mounted twice as in development", async () => {
    const added = new Map<string, number>();
    const add = vi.spyOn(window, "addEventListener").mockImplementation(function (this: Window, type: string) {
      added.set(type, (added.get(type) ?? 0) + 1);
    } as never);
    const remove = vi.spyOn(window, "removeEventListener").mockImplementation(function (this: Window, type: string) {
      added.set(type, (added.get(type) ?? 0) - 1);
    } as never);
    function Keys() {
      // What the main root does in its effect.
      useEffect(() => {
        const a = installKeyboard();
        const b = installSpeedEdit(() => undefined);
        return () => {
          a();
          b();
        };
      }, []);
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<StrictMode><Keys /></StrictMode>));
    expect(added.get("keydown")).toBe(2);
    await act(async () => root.unmount());
    expect([...added.values()].every((n) => n === 0)).toBe(true);
    add.mockRestore();
    remove.mockRestore();
  });
});

describe("the settings module", () => {
  it("brings an older storage up to date once: the recent folders get their one cap", () => {
    const mem = new MemoryStorage();
    setKeyValueStore(mem);
    mem.setItem("halvane.recent", JSON.stringify(Array.from({ length: 12 }, (_, i) => `/f${i}`)));
    migrateSettings();
    expect(settings.recent.read()).toHaveLength(RECENT_MAX);
    expect(mem.getItem("halvane.settingsVersion")).toBe("1");
    mem.setItem("halvane.recent", JSON.stringify(Array.from({ length: 12 }, (_, i) => `/g${i}`)));
    migrateSettings();
    expect(settings.recent.read()).toHaveLength(12);
  });

  it.each([
    ["a side that is no side", "halvane.browserPos", "up", () => settings.browserPos.read(), "right"],
    ["a scale that is text", "halvane.uiScale", "big", () => settings.uiScale.read(), 1],
    ["a key map that is a list", "halvane.keys.c1", "[1]", () => settings.keymap.read(), {}],
    ["recent folders with a number", "halvane.recent", '["/a", 3]', () => settings.recent.read(), ["/a"]],
  ])("reads %s as its default", (_n, key, stored, read, want) => {
    const mem = new MemoryStorage();
    setKeyValueStore(mem);
    mem.setItem(key, stored);
    expect(read()).toEqual(want);
  });
});

describe("intents", () => {
  it("a remembered layout choice is stored, a tab shows the tool panel", () => {
    const mem = new MemoryStorage();
    const t = makeStore(new FakeHost(), {}, mem);
    t.s().set({ hideTools: true });
    t.s().showTab("color");
    expect(t.s()).toMatchObject({ tab: "color", hideTools: false });
    t.s().setLayout({ browserPos: "left", viewInfo: true });
    expect([mem.getItem("halvane.browserPos"), mem.getItem("halvane.viewInfo")]).toEqual(["left", "1"]);
  });
});
