import { describe, expect, it } from "vitest";
import { floatToHalf } from "../develop/renderer/colour";
import { defaultAdjust, newLayer } from "../develop/adjust";
import { outputFolder } from "../export/outputFolder";
import { CUBE_H, CUBE_N, CUBE_W, cubeName, cubeText, neutralGrade } from "./cube";
import { lccGains, storedLccs, withLcc, type LccRecord } from "./lccMake";
import { lutFor, lutName, recentShown, withRecent } from "./lutPick";

/** A half-float RGB frame whose pixels come from f(x, y) (fractions of the frame). */
function frame(width: number, height: number, f: (x: number, y: number) => [number, number, number]) {
  const data = new Uint16Array(width * height * 3);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) f((x + 0.5) / width, (y + 0.5) / height).forEach((v, k) => (data[(y * width + x) * 3 + k] = floatToHalf(v)));
  return { width, height, data };
}

describe("LCC from a white reference", () => {
  it("gives centre-normalised gains for a vignetted white field, brighter at the corners", () => {
    // A warm cast (red high) and a falloff towards the corners.
    const f = frame(480, 320, (x, y) => {
      const fall = 1 - 0.5 * ((x - 0.5) ** 2 + (y - 0.5) ** 2);
      return [0.8 * fall, 0.6 * fall, 0.5 * fall];
    });
    const { w, h, gain } = lccGains(f);
    expect([w, h]).toEqual([48, 32]);
    expect(gain).toHaveLength(48 * 32 * 3);
    const at = (cx: number, cy: number, k: number) => gain[(cy * w + cx) * 3 + k];
    for (let k = 0; k < 3; k++) expect(at(24, 16, k)).toBeCloseTo(1, 2);
    // The corner lost about a quarter of its light and gets it back; the cast stays (each channel on its own reference).
    expect(at(0, 0, 0)).toBeGreaterThan(1.15);
    expect(at(0, 0, 0)).toBeCloseTo(at(0, 0, 2), 1);
  });

  it("gives 1 in every cell when no pixel is usable (all clipped or black)", () => {
    const clipped = lccGains(frame(96, 96, () => [1, 1, 1]));
    expect(clipped.gain.every((g) => g === 1)).toBe(true);
    const black = lccGains(frame(96, 48, () => [0, 0, 0]));
    expect(black.h).toBe(24);
    expect(black.gain.every((g) => g === 1)).toBe(true);
  });

  it("keeps the stored list newest first, unique by name, at most 12, and drops malformed entries", () => {
    const rec = (name: string): LccRecord => ({ id: name, name, w: 1, h: 1, gain: [1, 1, 1], amount: 100 });
    let list: LccRecord[] = [];
    for (let i = 0; i < 14; i++) list = withLcc(list, rec(`p${i}`));
    list = withLcc(list, { ...rec("p5"), id: "new" });
    expect(list).toHaveLength(12);
    expect(list[0].id).toBe("new");
    expect(list.filter((r) => r.name === "p5")).toHaveLength(1);
    expect(storedLccs([rec("a"), { id: "b", name: "b", w: 2, h: 2, gain: [1] }, "x"])).toEqual([rec("a")]);
  });
});

describe("LUTs", () => {
  it("names a LUT after its TITLE, else its file without .cube, keeping the amount it replaces", () => {
    expect(lutName("/luts/Teal Orange.cube", null)).toBe("Teal Orange");
    expect(lutName("/luts/a.CUBE", "  ")).toBe("a");
    expect(lutName("/luts/a.cube", "Film")).toBe("Film");
    expect(lutFor("/l/b.cube", null, { path: "/l/a.cube", name: "a", amount: 40 })).toEqual({ path: "/l/b.cube", name: "b", amount: 40 });
    expect(lutFor("/l/b.cube", null, null)).toEqual({ path: "/l/b.cube", name: "b", amount: 100 });
  });

  it("offers at most four recent LUTs, never the applied one, and keeps eight", () => {
    let list: string[] = [];
    for (let i = 0; i < 10; i++) list = withRecent(list, `/l/${i}.cube`);
    list = withRecent(list, "/l/7.cube");
    expect(list).toHaveLength(8);
    expect(list[0]).toBe("/l/7.cube");
    expect(recentShown(list, "/l/7.cube")).toEqual(["/l/9.cube", "/l/8.cube", "/l/6.cube", "/l/5.cube"]);
  });

  it("writes the identity render as 35,937 lines, red fastest, with the header", () => {
    // A synthetic identity image: each 3 x 3 block holds its (r, g, b) lattice point.
    const rgb = new Uint8Array(CUBE_W * CUBE_H * 3);
    for (let y = 0; y < CUBE_H; y++) {
      for (let x = 0; x < CUBE_W; x++) {
        const cell = Math.floor(x / 3);
        const [r, g, b] = [cell % CUBE_N, Math.floor(cell / CUBE_N), Math.floor(y / 3)].map((v) => Math.round((v * 255) / (CUBE_N - 1)));
        rgb.set([r, g, b], (y * CUBE_W + x) * 3);
      }
    }
    const text = cubeText(cubeName('/p/My "best".v2.NEF#v3'), rgb, CUBE_W, CUBE_H);
    const lines = text.split("\n");
    expect(lines.slice(0, 5)).toEqual([`TITLE "My 'best'.v2"`, "# Halvane Studio colour grade, display-referred sRGB / Rec.709", "LUT_3D_SIZE 33", "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 1.0 1.0 1.0"]);
    expect(lines).toHaveLength(5 + 35937 + 1);
    expect(text.endsWith("\n")).toBe(true);
    expect(lines[5]).toBe("0.000000 0.000000 0.000000");
    expect(lines[6]).toBe(`${(8 / 255).toFixed(6)} 0.000000 0.000000`);
    expect(lines[5 + 33]).toBe(`0.000000 ${(8 / 255).toFixed(6)} 0.000000`);
    expect(lines[5 + 35936]).toBe("1.000000 1.000000 1.000000");
    expect(() => cubeText("x", rgb, CUBE_W - 1, CUBE_H)).toThrow("LUT 렌더 크기가 맞지 않아요");
  });

  it("renders the grade alone: no layers, spots, geometry, detail or lens work", () => {
    const a = defaultAdjust();
    Object.assign(a, { layers: [newLayer("full")], spots: [{ x: 0.5 }], rotate: 1, flipH: true, clarity: 40, grain: 20, exposure: 1 });
    a.crop = { ...a.crop, w: 0.5, angle: 3 };
    a.curves.master = [{ x: 0, y: 0.1 }, { x: 1, y: 1 }];
    const n = neutralGrade(a);
    expect(n).toMatchObject({ layers: [], spots: [], fills: [], rotate: 0, flipH: false, clarity: 0, grain: 0, base: "linear", lcc: null, exposure: 1 });
    expect(n.crop).toEqual(defaultAdjust().crop);
    expect(n.lens.enabled).toBe(false);
    expect(n.curves.master).toEqual(a.curves.master);
    expect(neutralGrade({ ...a, layers: [], spots: [] })).toEqual(n);
  });
});

describe("output folder", () => {
  it.each([
    ["/s/Capture/a.nef", "/out", null, "/out"],
    ["/s/Capture/a.nef", null, { root: "/s", folders: { output: "Delivered" } }, "/s/Delivered"],
    ["/s/Capture/day1/a.nef", null, { root: "/s/" }, "/s/Output"],
    ["/x/Job_Capture/a.nef", null, { root: "/s" }, "/x/Job_Output"],
    ["/x/Selects/a.nef#v2", null, null, "/x/Output"],
    ["/x/photos/a.jpg", null, null, "/x/photos/Output"],
    ["/x/Trash/a.jpg", null, null, "/x/Trash/Output"],
  ])("%s (recipe %s) goes to the right folder", (path, recipe, session, want) => {
    expect(outputFolder(path, recipe, session)).toBe(want);
  });
});
