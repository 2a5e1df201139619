import { afterEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "./fakeHost";
import { lsGet, lsJson, lsSet, setKeyValueStore, WRITE_TIMES_KEY } from "./local";
import { initialFields } from "./state";

afterEach(() => {
  setKeyValueStore(undefined);
  vi.useRealTimers();
});

describe("local storage", () => {
  it("reads bad JSON, missing keys and a storage that throws as the fallback", () => {
    const mem = new MemoryStorage();
    setKeyValueStore(mem);
    mem.setItem("halvane.pins", "[not json");
    mem.setItem("halvane.browse", "{\"thumbSize\": 200");
    expect(lsJson("halvane.pins", Array.isArray, ["x"])).toEqual(["x"]);
    const fields = initialFields();
    expect(fields.pins).toEqual(["wb", "exposure", "hdr", "styles"]);
    expect(fields.browse.thumbSize).toBe(140);

    // Values of another shape: each field falls back on its own, nothing foreign is spread in.
    mem.setItem("halvane.pins", "{\"wb\": 1}");
    mem.setItem("halvane.browse", JSON.stringify({ thumbSize: "big", sortDesc: true, view: "wall", hide: [1], evil: { x: 1 } }));
    mem.setItem("halvane.guides", JSON.stringify({ h: [0.5, "x", null], v: 3 }));
    mem.setItem("halvane.nextMeta", "[1]");
    expect(lsJson("halvane.pins", ["x"])).toEqual(["x"]);
    const odd = initialFields();
    expect(odd.pins).toEqual(["wb", "exposure", "hdr", "styles"]);
    expect(odd.browse).toEqual({ sortBy: "name", sortDesc: true, thumbSize: 140, view: "thumbs", showName: true, showRating: true, showLabel: true });
    expect(odd.userGuides).toEqual({ h: [0.5], v: [] });
    expect(odd.autoMeta).toBeNull();

    setKeyValueStore({
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("SecurityError");
      },
      removeItem: () => {},
      key: () => null,
      length: 0,
    });
    expect(lsGet("halvane.recent")).toBeNull();
    expect(lsSet("halvane.recent", "[]")).toBe(false);
  });

  it("a full storage gives up its oldest per-folder entries, never the others", () => {
    vi.useFakeTimers();
    const mem = new MemoryStorage(1400);
    setKeyValueStore(mem);
    mem.setItem("halvane.recipes", "keep me");
    const big = "x".repeat(100);
    for (let i = 0; i < 8; i++) {
      vi.setSystemTime(1000 + i);
      expect(lsSet(`halvane.view./f${i}`, big)).toBe(true);
    }
    vi.setSystemTime(5000);
    lsSet("halvane.last./f0", "/f0/a.jpg");
    expect(lsSet("halvane.order./big", "y".repeat(500))).toBe(true);
    expect(lsGet("halvane.order./big")).toBe("y".repeat(500));
    expect(lsGet("halvane.recipes")).toBe("keep me");
    // The oldest went first; the most recently written survived.
    expect(lsGet("halvane.view./f0")).toBeNull();
    expect(lsGet("halvane.view./f7")).toBe(big);
    expect(lsGet("halvane.last./f0")).toBe("/f0/a.jpg");
    const times = JSON.parse(mem.getItem(WRITE_TIMES_KEY)!) as Record<string, number>;
    expect(times["halvane.view./f0"]).toBeUndefined();
  });

  it("reports a value that cannot fit even in an emptied storage", () => {
    setKeyValueStore(new MemoryStorage(50));
    expect(lsSet("halvane.view./a", "z".repeat(10))).toBe(true);
    expect(lsSet("halvane.view./b", "z".repeat(100))).toBe(false);
  });
});
