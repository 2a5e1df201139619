import { describe, expect, it } from "vitest";
import { autoScroll, dragPaths, dropSpot, PATHS_TYPE, readDragPaths } from "./drag";

const transfer = (type: string, data: string) => ({ types: [type], getData: (t: string) => (t === type ? data : "") });

describe("page drags", () => {
  it("take the selection only when the dragged cell is in it", () => {
    expect(dragPaths("/p/b", ["/p/a", "/p/b", "/p/c"])).toEqual(["/p/a", "/p/b", "/p/c"]);
    expect(dragPaths("/p/d", ["/p/a", "/p/b", "/p/c"])).toEqual(["/p/d"]);
  });

  it("read only the page's own type, as a list of texts", () => {
    const cases: [ReturnType<typeof transfer> | null, string[]][] = [
      [transfer(PATHS_TYPE, JSON.stringify(["/p/a", 3, "/p/b#v2", null])), ["/p/a", "/p/b#v2"]],
      [transfer(PATHS_TYPE, "{\"a\":1}"), []],
      [transfer(PATHS_TYPE, "not json"), []],
      [transfer("text/plain", JSON.stringify(["/p/a"])), []],
      [null, []],
    ];
    for (const [dt, want] of cases) expect(readDragPaths(dt)).toEqual(want);
  });
});

describe("reorder drops", () => {
  // Two rows of three 100 px cells with 10 px gaps; the second row is three cells shorter.
  const cell = (path: string, col: number, row: number) => ({ path, left: col * 110, right: col * 110 + 100, top: row * 140, bottom: row * 140 + 130 });
  const cells = [cell("a", 0, 0), cell("b", 1, 0), cell("c", 2, 0), cell("d", 0, 1), cell("e", 1, 1)];

  it("go before the first cell of the nearest row whose centre is right of the pointer", () => {
    const cases: [number, number, string | null, number, number][] = [
      // x, y -> before, line x (before its 1.5 px shift), row top
      [10, 20, "a", -3, 0],
      [80, 20, "b", 105, 0],
      [150, 200, "e", 105, 140],
      [300, 20, "d", 323, 0], // right of the first row's last cell: before the next in document order
      [300, 200, null, 213, 140], // the very end
      [80, 135, "b", 105, 0], // between rows, nearer the first one's bottom
      [80, 500, "e", 105, 140],
    ];
    for (const [x, y, before, lineX, top] of cases) {
      const spot = dropSpot(cells, x, y)!;
      expect([x, y, spot.before, spot.x + 1.5, spot.top, spot.height]).toEqual([x, y, before, lineX, top, 130]);
    }
    expect(dropSpot([], 0, 0)).toBeNull();
  });

  it("scroll a sideways strip sideways and anything else up or down near its edges", () => {
    const box = { left: 0, right: 500, top: 0, bottom: 300 };
    const strip = { scrollWidth: 3000, clientWidth: 500, scrollHeight: 300, clientHeight: 300 };
    const grid = { scrollWidth: 500, clientWidth: 500, scrollHeight: 3000, clientHeight: 300 };
    expect([autoScroll(box, strip, 480, 150), autoScroll(box, strip, 20, 150), autoScroll(box, strip, 250, 10)]).toEqual([
      { dx: 18, dy: 0 }, { dx: -18, dy: 0 }, { dx: 0, dy: 0 },
    ]);
    expect([autoScroll(box, grid, 480, 290), autoScroll(box, grid, 20, 10), autoScroll(box, grid, 250, 150)]).toEqual([
      { dx: 0, dy: 18 }, { dx: 0, dy: -18 }, { dx: 0, dy: 0 },
    ]);
  });
});
