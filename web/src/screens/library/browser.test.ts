import { describe, expect, it } from "vitest";
import type { DisplayRow } from "../../library/browse";
import { cellsAcross, cellsInRect, layoutOf, linesIn, scrollToNearest } from "./layout";
import { createThumbQueue } from "./thumbQueue";
import { jobQueue } from "./culling";
import { mainMenuItems, pickByList, quickAdjustAll, sizeMenuItems, topKeywords } from "./menus";
import { useStore } from "../../store";
import type { ContextItem } from "../../frame/contextMenu";
import { FakeHost } from "../../store/fakeHost";
import { makeStore } from "../../store/testSetup";

const rowsOf = (n: number): DisplayRow[] =>
  Array.from({ length: n }, (_, i) => ({ row: { name: `p${i}.jpg`, path: `/f/p${i}.jpg`, size: 1, mtime: i, ext: "jpg", isDir: false }, count: 0, top: null }));

describe("thumbnail queue", () => {
  it("keeps at most six requests in flight and drops queued cells that left the margin", async () => {
    const have = new Set<string>();
    const waiting = new Map<string, (url: string) => void>();
    const asked: string[] = [];
    const q = createThumbQueue(
      (p) => {
        asked.push(p);
        return new Promise((r) => waiting.set(p, r));
      },
      (p) => have.add(p),
      (p) => have.has(p),
      6,
    );
    const first = Array.from({ length: 20 }, (_, i) => `a${i}`);
    q.want(first);
    expect(q.running()).toBe(6);
    expect(asked).toEqual(first.slice(0, 6));
    // The view moved on: the cells still queued are no longer wanted.
    const next = Array.from({ length: 10 }, (_, i) => `b${i}`);
    q.want(next);
    expect(q.running()).toBe(6);
    for (const p of first.slice(0, 6)) waiting.get(p)!("blob:" + p);
    await new Promise((r) => setTimeout(r, 0));
    expect(q.running()).toBe(6);
    expect(asked.slice(6)).toEqual(next.slice(0, 6));
    expect(asked.some((p) => first.slice(6).includes(p))).toBe(false);
    // Each path is asked once: a path that has its thumbnail is not asked again.
    q.want(first.slice(0, 3));
    expect(asked.filter((p) => p === "a0")).toHaveLength(1);
  });

  it("asks a failed path again only after a reset", async () => {
    let calls = 0;
    const q = createThumbQueue(async () => {
      calls++;
      throw new Error("no");
    }, () => undefined, () => false, 6);
    q.want(["x"]);
    await new Promise((r) => setTimeout(r, 0));
    q.want(["x"]);
    expect(calls).toBe(1);
    q.reset();
    q.want(["x"]);
    expect(calls).toBe(2);
  });
});

describe("layout", () => {
  const day = (t: number) => ({ day: String(Math.floor(t / 86400)), seconds: t });

  it("puts one header before each capture day and none for rows without a time", () => {
    const rows = rowsOf(7);
    const times = [0, 10, 86400, 86410, 2 * 86400, -1, -1];
    const layout = layoutOf({
      rows, size: 100, width: 1000, across: false, list: false,
      dayOf: (r) => {
        const t = times[rows.indexOf(r)];
        return t < 0 ? null : day(t);
      },
    });
    const headers = layout.lines.filter((l) => l.kind === "header");
    expect(headers.map((h) => h.kind === "header" && h.paths.length)).toEqual([2, 2, 1]);
    const cells = layout.lines.filter((l) => l.kind === "cells");
    expect(cells.map((l) => l.kind === "cells" && l.items.length)).toEqual([2, 2, 1, 2]);
  });

  it("builds only the lines near the view of a long grid", () => {
    const layout = layoutOf({ rows: rowsOf(5000), size: 140, width: 1200, across: false, list: false });
    expect(layout.cols).toBe(8);
    const near = linesIn(layout, 30000, 31000);
    expect(near.length).toBeLessThanOrEqual(7);
    const built = near.flatMap((l) => (l.kind === "cells" ? l.items : []));
    expect(built.length).toBeLessThanOrEqual(56);
    expect(layout.rectOf("/f/p4999.jpg")!.y).toBeGreaterThan(30000);
  });

  it("finds the cells of a marquee and of a sideways strip", () => {
    const rows = rowsOf(30);
    const grid = layoutOf({ rows, size: 100, width: 330, across: false, list: false });
    expect(grid.cols).toBe(3);
    const hit = cellsInRect(grid, rows.map((r) => r.row.path), { x: 50, y: 50, w: 100, h: 150 });
    expect(hit).toEqual(["/f/p0.jpg", "/f/p1.jpg", "/f/p3.jpg", "/f/p4.jpg"]);
    const strip = layoutOf({ rows, size: 100, width: 0, across: true, list: false });
    expect(cellsAcross(strip, 0, 300).map((r) => r.row.name)).toEqual(["p0.jpg", "p1.jpg", "p2.jpg"]);
  });

  it("scrolls to the nearest edge only when the cell is outside", () => {
    expect(scrollToNearest(100, 500, 200, 100)).toBe(100);
    expect(scrollToNearest(100, 500, 50, 100)).toBe(50);
    expect(scrollToNearest(100, 500, 580, 100)).toBe(180);
  });
});

describe("vision job queue", () => {
  it("runs two jobs at a time, each key once, and nothing once stopped", async () => {
    const q = jobQueue(2);
    const gates: (() => void)[] = [];
    let ran = 0;
    const job = () => new Promise<void>((r) => (ran++, gates.push(r)));
    void q.push("a", job);
    void q.push("a", job);
    void q.push("b", job);
    void q.push("c", job);
    expect(q.running()).toBe(2);
    q.drop(true);
    gates.forEach((g) => g());
    await new Promise((r) => setTimeout(r, 0));
    expect(ran).toBe(2);
    await q.push("d", job);
    expect(ran).toBe(2);
  });

  it("runs the jobs of the cells now near the view before those still waiting from earlier", async () => {
    const q = jobQueue(2);
    const order: string[] = [];
    const gates: (() => void)[] = [];
    const job = (key: string) => () => new Promise<void>((r) => (order.push(key), gates.push(r)));
    const all = ["a", "b", "c", "d", "e", "f"].map((k) => q.push(k, job(k)));
    // Scrolled on: "e" and "d" are near now, "x" was never asked for, "a" already runs.
    q.first(["e", "x", "d", "a"]);
    while (gates.length) {
      gates.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    await Promise.all(all);
    expect(order).toEqual(["a", "b", "e", "d", "c", "f"]);
  });
});

describe("menu helpers", () => {
  it("count the folder's most used keywords", () => {
    const recs = { a: { meta: { keywords: ["x", "y"] } }, b: { meta: { keywords: ["y"] } }, c: { meta: null } };
    expect(topKeywords(recs)).toEqual(["y", "x"]);
  });

  it("select by a pasted list of names, with or without extension", () => {
    const rows = [{ path: "/f/A.CR3", name: "A.CR3" }, { path: "/f/b.jpg", name: "b.jpg" }, { path: "/f/c.jpg", name: "c.jpg" }];
    expect(pickByList("a\nb.JPG, zz", rows)).toEqual(["/f/A.CR3", "/f/b.jpg"]);
  });
});

describe("quick adjustments", () => {
  it("move each photo from its own value, one undo step per photo", async () => {
    const host = new FakeHost().folder("/p", ["1.nef", "2.nef", "3.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    await t.s().ensureSidecar("/p/2.nef");
    t.useStore.setState((s) => ({ sidecars: { ...s.sidecars, "/p/2.nef": { ...s.sidecars["/p/2.nef"], adjust: { ...s.sidecars["/p/2.nef"].adjust, exposure: 4.9 } } } }));
    await t.s().setCurrent("/p/1.nef");
    const n = await quickAdjustAll(["/p/2.nef", "/p/3.nef"], "exposure", 1 / 3, "노출 조절", t.useStore);
    expect(n).toBe(2);
    expect(t.s().sidecars["/p/2.nef"].adjust.exposure).toBe(5);
    expect(t.s().sidecars["/p/3.nef"].adjust.exposure).toBe(0.33);
    expect(t.s().history["/p/2.nef"].past).toHaveLength(1);
    expect(t.s().history["/p/3.nef"].past).toHaveLength(1);
  });

  it("warm an as-shot photo from its own as-shot pair and a custom one from its record", async () => {
    const { fakeInfo } = await import("../../store/fakeHost");
    const host = new FakeHost().folder("/p", ["1.jpg", "2.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    t.useStore.setState((s) => ({ infos: { ...s.infos, "/p/1.jpg": fakeInfo("/p/1.jpg", "rgb") } }));
    await t.s().ensureSidecar("/p/2.nef");
    t.useStore.setState((s) => ({
      sidecars: { ...s.sidecars, "/p/2.nef": { ...s.sidecars["/p/2.nef"], adjust: { ...s.sidecars["/p/2.nef"].adjust, wb: { mode: "custom", temp: 4000, tint: 12 } } } },
    }));
    expect(await quickAdjustAll(["/p/1.jpg", "/p/2.nef"], "wb", 200, "따뜻하게", t.useStore)).toBe(2);
    // A raster photo is shot at 6500 K and tint 0.
    expect(t.s().sidecars["/p/1.jpg"].adjust.wb).toEqual({ mode: "custom", temp: 6700, tint: 0 });
    expect(t.s().sidecars["/p/2.nef"].adjust.wb).toEqual({ mode: "custom", temp: 4200, tint: 12 });
    expect(t.s().history["/p/2.nef"].past).toHaveLength(1);
  });
});

describe("cell tooltip", () => {
  it("ends with what was edited against the camera's defaults, and says nothing of an untouched photo", async () => {
    const { cellTooltip } = await import("./Cell");
    const { fakeInfo } = await import("../../store/fakeHost");
    const { cameraDefaultAdjust } = await import("../../store");
    const { setLang } = await import("../../i18n");
    setLang("ko");
    const info = fakeInfo("/f/a.jpg", "rgb");
    const base = cameraDefaultAdjust(info);
    expect(cellTooltip("a.jpg", info, base).split("\n").at(-1)).toBe("6000 × 4000");
    const lines = cellTooltip("a.jpg", info, { ...base, exposure: 1, bw: true }).split("\n");
    expect(lines.at(-1)).toBe("보정: 노출 +0.00 → +1.00 · 흑백 켬");
    setLang("en");
    expect(cellTooltip("a.jpg", info, { ...base, exposure: 1, bw: true }).split("\n").at(-1)).toBe("Adjust: Exposure +0.00 → +1.00 · Black & White On");
  });
});

describe("bar menus", () => {
  const entries = (items: ContextItem[]) => items.filter((i): i is Extract<ContextItem, { label: string }> => typeof i === "object" && "label" in i);

  it("mark the preset size the slider's value falls under", () => {
    const cases: [number, string][] = [[80, "작게"], [110, "작게"], [111, "보통"], [180, "보통"], [181, "크게"], [320, "크게"]];
    for (const [size, want] of cases) {
      useStore.setState((s) => ({ browse: { ...s.browse, thumbSize: size } }));
      const on = entries(sizeMenuItems()).filter((i) => i.checked).map((i) => i.label);
      expect([size, on]).toEqual([size, [want]]);
    }
  });

  it("offer deleting the current photo only when it is a variant, and the other view", () => {
    const item = (label: string) => entries(mainMenuItems()).find((i) => i.label === label);
    useStore.setState({ current: "/f/a.nef", grid: true });
    expect(item("이 변형 삭제")?.disabled).toBe(true);
    expect(item("뷰어로")).toBeDefined();
    useStore.setState({ current: "/f/a.nef#v2", grid: false });
    expect(item("이 변형 삭제")?.disabled).toBe(false);
    expect(item("그리드로")?.shortcut).toBe("G");
  });

  it("switch between the grid and the viewer with G", async () => {
    const { registerFrameActions } = await import("../../frame/wiring");
    const { performAction } = await import("../../frame/actions");
    const off = registerFrameActions();
    useStore.setState({ grid: false });
    performAction("view.viewer");
    await new Promise((r) => setTimeout(r, 0));
    expect(useStore.getState().grid).toBe(true);
    performAction("view.viewer");
    await new Promise((r) => setTimeout(r, 0));
    expect(useStore.getState().grid).toBe(false);
    off();
  });
});
