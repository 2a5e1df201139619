// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { create } from "zustand";
import { noteFolderName, startPhoneArrivals } from "./jobs";
import type { useStore } from "../store";

interface Fake {
  catalog: { folders: string[] } | null;
  listing: { path: string } | null;
  images: { path: string }[];
  sidecars: Record<string, unknown>;
  refreshFolder: () => Promise<void>;
  openFolder: (p: string) => Promise<void>;
  setCurrent: (p: string) => Promise<void>;
  reloadRecords: (paths: string[]) => Promise<void>;
}

const OPEN = "/shoots/Mina/Mina_Capture";
const OTHER = "/shoots/Wedding/Wedding_Capture";

function fakeStore() {
  const store = create<Fake>()((set) => ({
    catalog: null,
    listing: { path: OPEN },
    images: [{ path: `${OPEN}/a.jpg` }],
    sidecars: {},
    refreshFolder: vi.fn(async () => undefined),
    openFolder: vi.fn(async (p: string) => set({ listing: { path: p }, images: [{ path: `${p}/P3.RW2` }] })),
    setCurrent: vi.fn(async () => undefined),
    reloadRecords: vi.fn(async () => undefined),
  }));
  return store;
}

/** Replies handed out one per request; past the end the request never answers. */
function replies(list: unknown[]) {
  return vi.fn(async () => {
    if (!list.length) return new Promise(() => undefined);
    const r = list.shift();
    if (r instanceof Error) throw r;
    return r;
  });
}

const notes = () => [...document.querySelectorAll("body > .phone-note")];

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  notes().forEach((n) => n.remove());
});

describe("the phone-note folder name", () => {
  it.each([
    ["/s/Wedding/Capture/x.jpg", "Wedding"],
    ["/s/Wedding/Wedding_Capture/x.jpg", "Wedding"],
    ["/s/Wedding/Wedding Capture/x.jpg", "Wedding"],
    ["/Capture/x.jpg", "Capture"],
    ["/s/Recapture/x.jpg", "Recapture"],
    ["/s/Trip/x.jpg", "Trip"],
  ])("%s → %s", (path, name) => expect(noteFolderName(path)).toBe(name));
});

describe("the arrivals long poll", () => {
  it("announces nothing from the first reply, refreshes the open folder and notes photos elsewhere", async () => {
    const store = fakeStore();
    const wait = replies([
      { incoming: [`${OTHER}/old.jpg`], files: 1, events: 4 },
      { incoming: [`${OPEN}/c.jpg`, `${OPEN}/b.jpg`, `${OPEN}/a2.jpg`, `${OTHER}/old.jpg`], files: 4, events: 7 },
      { incoming: [`${OTHER}/P3.RW2`, `${OTHER}/P2.RW2`, `${OTHER}/P1.RW2`, `${OPEN}/c.jpg`], files: 7, events: 10 },
    ]);
    const stop = startPhoneArrivals(store as unknown as typeof useStore, { wait });
    await vi.advanceTimersByTimeAsync(0);
    expect(wait.mock.calls.map((c) => (c as unknown[])[0])).toEqual([-1, 4, 7, 10]);
    expect(store.getState().refreshFolder).toHaveBeenCalledTimes(1);
    expect(notes().map((n) => n.textContent)).toEqual(["폰에서 3장 · Wedding"]);
    stop();
  });

  it("reads the service's arrival records by their path", async () => {
    const store = fakeStore();
    const arrived = (path: unknown) => ({ ev: "incoming", path, name: "x", peer: { dev: "d", name: "Mina" }, size: 125, ms: 4, at: 1 });
    const wait = replies([
      { incoming: [], files: 0, events: 0, edits: 0, edited: [] },
      { incoming: [arrived(`${OPEN}/b.jpg`), arrived(`${OPEN}/a2.jpg`)], files: 2, events: 2, edits: 0, edited: [] },
      { incoming: [arrived(`${OTHER}/P2.RW2`), arrived(`${OTHER}/P1.RW2`), arrived(42), arrived(`${OPEN}/b.jpg`)], files: 5, events: 5, edits: 0, edited: [] },
    ]);
    const stop = startPhoneArrivals(store as unknown as typeof useStore, { wait });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().refreshFolder).toHaveBeenCalledTimes(1);
    expect(notes().map((n) => n.textContent)).toEqual(["폰에서 2장 · Wedding"]);
    stop();
  });

  it("counts photos heard in parts into one note while it shows, and starts again after it or for another folder", async () => {
    const store = fakeStore();
    const wait = vi.fn();
    const next: ((r: unknown) => void)[] = [];
    wait.mockImplementation(() => new Promise((r) => next.push(r)));
    const stop = startPhoneArrivals(store as unknown as typeof useStore, { wait });
    const answer = async (r: unknown) => {
      await vi.advanceTimersByTimeAsync(0);
      next.shift()!(r);
      await vi.advanceTimersByTimeAsync(0);
    };
    const texts = () => notes().map((n) => n.textContent);
    await answer({ incoming: [], files: 0 });
    await answer({ incoming: [`${OTHER}/P1.RW2`], files: 1 });
    expect(texts()).toEqual(["폰에서 1장 · Wedding"]);
    await answer({ incoming: [`${OTHER}/P3.RW2`, `${OTHER}/P2.RW2`, `${OTHER}/P1.RW2`], files: 3 });
    expect(texts()).toEqual(["폰에서 3장 · Wedding"]);
    await answer({ incoming: ["/s/Trip/a.jpg", `${OTHER}/P3.RW2`], files: 4 });
    expect(texts()).toEqual(["폰에서 1장 · Trip"]);
    await vi.advanceTimersByTimeAsync(8000);
    await answer({ incoming: ["/s/Trip/b.jpg", "/s/Trip/a.jpg"], files: 5 });
    expect(texts()).toEqual(["폰에서 1장 · Trip"]);
    stop();
  });

  it("sets the note's text as text, keeps one note, and removes it after 8 s", async () => {
    const store = fakeStore();
    const evil = "/s/<img src=x onerror=alert(1)>/a.jpg";
    const wait = replies([
      { incoming: [], files: 0 },
      { incoming: [evil], files: 1 },
      { incoming: [`${OTHER}/x.jpg`, evil], files: 2 },
    ]);
    const stop = startPhoneArrivals(store as unknown as typeof useStore, { wait });
    await vi.advanceTimersByTimeAsync(0);
    expect(notes()).toHaveLength(1);
    expect(notes()[0].textContent).toBe("폰에서 1장 · Wedding");
    expect(document.querySelector("img")).toBeNull();
    await vi.advanceTimersByTimeAsync(8000);
    expect(notes()).toHaveLength(0);
    stop();
  });

  it("a click opens the folder and selects the file only when it is listed", async () => {
    const store = fakeStore();
    const wait = replies([{ incoming: [], files: 0 }, { incoming: [`${OTHER}/P9.RW2`, `${OTHER}/P3.RW2`], files: 2 }]);
    const stop = startPhoneArrivals(store as unknown as typeof useStore, { wait });
    await vi.advanceTimersByTimeAsync(0);
    (notes()[0] as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(notes()).toHaveLength(0);
    expect(store.getState().openFolder).toHaveBeenCalledWith(OTHER);
    // P9 is not among the listed images after opening, so nothing becomes current.
    expect(store.getState().setCurrent).not.toHaveBeenCalled();
    stop();

    const store2 = fakeStore();
    const stop2 = startPhoneArrivals(store2 as unknown as typeof useStore, { wait: replies([{ incoming: [], files: 0 }, { incoming: [`${OTHER}/P3.RW2`], files: 1 }]) });
    await vi.advanceTimersByTimeAsync(0);
    (notes()[0] as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(store2.getState().setCurrent).toHaveBeenCalledWith(`${OTHER}/P3.RW2`);
    stop2();
  });

  it("reloads only records the page knows and asks a phone preview for each", async () => {
    const store = fakeStore();
    store.setState({ sidecars: { [`${OPEN}/loaded.jpg`]: {} } });
    const preview = vi.fn();
    const wait = replies([
      { incoming: [], files: 0, edits: 2, edited: [`${OPEN}/a.jpg`] },
      { incoming: [], files: 0, edits: 5, edited: [`${OPEN}/a.jpg`, "/elsewhere/z.jpg", `${OPEN}/loaded.jpg`, `${OPEN}/a.jpg`] },
    ]);
    const stop = startPhoneArrivals(store as unknown as typeof useStore, { wait, preview });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().reloadRecords).toHaveBeenCalledTimes(1);
    expect(store.getState().reloadRecords).toHaveBeenCalledWith([`${OPEN}/a.jpg`, `${OPEN}/loaded.jpg`]);
    expect(preview.mock.calls.map((c) => c[0])).toEqual([`${OPEN}/a.jpg`, `${OPEN}/loaded.jpg`]);
    stop();
  });

  it("after a failing or unusable reply waits 3 s and announces nothing meanwhile", async () => {
    const store = fakeStore();
    const wait = replies([new Error("down"), { state: "error" }, { incoming: [`${OTHER}/a.jpg`], files: 1 }, { incoming: [`${OTHER}/b.jpg`, `${OTHER}/a.jpg`], files: 2 }]);
    const stop = startPhoneArrivals(store as unknown as typeof useStore, { wait });
    await vi.advanceTimersByTimeAsync(2999);
    expect(wait).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(wait).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3000);
    expect(wait.mock.calls.map((c) => (c as unknown[])[0])).toEqual([-1, -1, -1, 1, 2]);
    expect(notes().map((n) => n.textContent)).toEqual(["폰에서 1장 · Wedding"]);
    stop();
  });
});
