import { describe, expect, it } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import {
  alignShift, bestFrames, captionName, compareCells, compareColumns, eyeBadge, eyeRecord, eyeScore, faceSquare, mergeInput,
  multiCells, quickAdjust, settingsKey, shakeTest, shutterText, similarGroups, wheelZoom,
} from "./cull";

describe("captions", () => {
  it("shorten a 40-character name in a 140 px cell to 9 + ... + 8", () => {
    const name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.CR3";
    expect(name).toHaveLength(40);
    expect(captionName(name, 140)).toBe("ABCDEFGHI...6789.CR3");
    expect(captionName("short.jpg", 140)).toBe("short.jpg");
    // Never fewer than 10 characters, however small the cell.
    expect(captionName(name, 20)).toHaveLength(10);
  });

  it.each([
    [1.3, "1.3s"], [0.5, "0.5s"], [1 / 250, "1/250"], [0.4, "1/3"], [0, ""],
  ])("shutter %s reads %s", (t, text) => expect(shutterText(t)).toBe(text));

  it.each([
    // 1/(2f) for long lenses, 1/30 at most, focal lengths below 15 mm counted as 15.
    [1 / 60, 50, true], [1 / 125, 50, false], [1 / 100, 50, false], [1 / 20, 10, true], [1 / 40, 10, false],
    [1 / 31, 14, false], [1 / 380, 200, true], [1 / 420, 200, false], [0, 50, false],
  ])("shake test: shutter %s at %s mm -> %s", (t, f, shaken) => expect(shakeTest(t, f)).toBe(shaken));
});

describe("wheel zoom", () => {
  it("stays within 80..320 px", () => {
    expect(wheelZoom(90, 500, 0.01)).toBe(80);
    expect(wheelZoom(300, -500, 0.01)).toBe(320);
    expect(wheelZoom(140, 0, 0.002)).toBe(140);
    expect(wheelZoom(140, -100, 0.002)).toBe(Math.round(140 * Math.exp(0.2)));
  });
});

describe("quick adjustments", () => {
  const rec = (over: object = {}) => ({ ...defaultAdjust(), ...over });
  it("clamp and keep two decimals from each photo's own value", () => {
    expect(quickAdjust(rec({ exposure: 4.9 }), "exposure", 1 / 3)).toEqual({ exposure: 5 });
    expect(quickAdjust(rec({ exposure: 0.1 }), "exposure", -1 / 3)).toEqual({ exposure: -0.23 });
    expect(quickAdjust(rec({ contrast: 95 }), "contrast", 10)).toEqual({ contrast: 100 });
    expect(quickAdjust(rec({ contrast: -95 }), "contrast", -10)).toEqual({ contrast: -100 });
    expect(quickAdjust(rec({ rotate: 0 }), "rotate", -1)).toEqual({ rotate: 3 });
    expect(quickAdjust(rec({ rotate: 3 }), "rotate", 1)).toEqual({ rotate: 0 });
  });

  it("warm from the record's own temperature, and never from a guessed as-shot one", () => {
    expect(quickAdjust(rec({ wb: { mode: "custom", temp: 49900, tint: 7 } }), "wb", 200)).toEqual({ wb: { mode: "custom", temp: 50000, tint: 7 } });
    expect(quickAdjust(rec(), "wb", 200)).toBeNull();
    // From "as shot" the photo's own pair is the start, tint included, so the tint shown stays.
    expect(quickAdjust(rec(), "wb", -200, { temp: 2100, tint: 4 })).toEqual({ wb: { mode: "custom", temp: 2000, tint: 4 } });
    expect(quickAdjust(rec(), "wb", 200, { temp: 5123.4, tint: -3 })).toEqual({ wb: { mode: "custom", temp: 5323, tint: -3 } });
  });
});

describe("merges", () => {
  const grid = ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"];
  it("refuse counts outside the limits", () => {
    expect(mergeInput("hdr", ["a"], grid)).toBeNull();
    expect(mergeInput("hdr", grid, grid)).toBeNull();
    expect(mergeInput("pano", grid, grid)).toEqual(grid);
    expect(mergeInput("focus", [...grid, ...grid.map((p) => p + "2")].slice(0, 16), grid)).toBeNull();
  });

  it("give HDR the selection order and the others grid order", () => {
    expect(mergeInput("hdr", ["c", "a"], grid)).toEqual(["c", "a"]);
    expect(mergeInput("pano", ["c", "a"], grid)).toEqual(["a", "c"]);
    expect(mergeInput("focus", ["j", "b", "e"], grid)).toEqual(["b", "e", "j"]);
  });

  it("report alignment from scale and shift", () => {
    expect(alignShift([[1, 0, 0], [1.0004, 0.3, 0.4]])).toBeCloseTo(0.05);
    expect(alignShift([[1.001, 0, 0]])).toBeCloseTo(0.1);
  });
});

describe("settingsKey", () => {
  it("is FNV-1a over the record's JSON text", () => {
    // FNV-1a 32 of "" is the offset basis; of "a" 0xe40c292c; of "foobar" 0xbf9cf968.
    expect(settingsKey("")).toBe(((): string => {
      // JSON.stringify("") is two quotes.
      let h = 2166136261;
      for (const c of '""') h = Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0;
      return h.toString(16).padStart(8, "0");
    })());
    expect(settingsKey(undefined)).toBe("811c9dc5");
    const a = { exposure: 1 };
    expect(settingsKey(a)).toMatch(/^[0-9a-f]{8}$/);
    expect(settingsKey({ exposure: 1 })).toBe(settingsKey(a));
    expect(settingsKey({ exposure: 2 })).not.toBe(settingsKey(a));
  });

  it.each([
    ["/p/a.JPG", true], ["/p/a.jpeg#v2", true], ["/p/a.HEIC", true], ["/p/a.avif", true], ["/p/a.tif", true],
    ["/p/a.CR3", false], ["/p/a.dng#v1", false], ["/p/jpg", false],
  ])("%s gets the raster suffix: %s", (path, raster) => {
    const key = settingsKey({ exposure: 1 }, path);
    expect(key.endsWith("r2")).toBe(raster);
    expect(key.slice(0, 8)).toBe(settingsKey({ exposure: 1 }));
  });

  it("matches the published FNV-1a vectors on plain text", () => {
    // The key hashes the JSON text; a string's JSON adds quotes, so the vectors are checked through them.
    const fnv = (s: string) => {
      let h = 2166136261;
      for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0;
      return h.toString(16).padStart(8, "0");
    };
    expect(fnv("a")).toBe("e40c292c");
    expect(fnv("foobar")).toBe("bf9cf968");
    expect(settingsKey("foobar")).toBe(fnv('"foobar"'));
  });
});

describe("eye checks", () => {
  it("call a photo closed when one face has both eyes shut", () => {
    const rec = eyeRecord([
      { w: 0.2, quality: 0.8, leftEye: 0.9, rightEye: 0.9 },
      { w: 0.1, quality: 0.6, leftEye: 0.05, rightEye: 0.1 },
    ]);
    expect(rec).toEqual({ faces: 2, quality: 0.6, closed: true, blink: true });
    expect(eyeScore(rec)).toBe(-1);
    expect(eyeBadge(rec!).text).toBe("눈 감음");
    expect(eyeBadge(rec!).cls).toBe("cull-badge bad");
  });

  it("ignore faces narrower than 4 % and count unknown eyes as open", () => {
    expect(eyeRecord([{ w: 0.039, quality: 0.9, leftEye: 0, rightEye: 0 }])).toBeNull();
    expect(eyeScore(null)).toBe(-2);
    const rec = eyeRecord([{ w: 0.3, quality: 0.7, leftEye: -1, rightEye: 0.15 }])!;
    expect(rec).toEqual({ faces: 1, quality: 0.7, closed: false, blink: true });
    expect(eyeScore(rec)).toBeCloseTo(0.2);
    expect(eyeBadge(rec)).toEqual({ text: "반눈 70%", cls: "cull-badge mid", title: "얼굴 1명 · 얼굴 품질 70% · 눈 반쯤 감음" });
    expect(eyeRecord([{ w: 0.3, quality: -0.2 }])!.quality).toBe(0);
  });

  it("pick the earlier member of a burst on equal scores", () => {
    const scores: Record<string, number> = { a: 0.5, b: 0.8, c: 0.8, d: -2, e: -1 };
    expect(bestFrames([["a", "b", "c"], ["d", "e"], []], (p) => scores[p])).toEqual(["b", "e"]);
  });
});

describe("similar stacks", () => {
  it("compare photo 10 with photos 2 to 9 only", () => {
    const paths = Array.from({ length: 12 }, (_, i) => `p${String(i + 1).padStart(2, "0")}`);
    const asked: string[] = [];
    const vec: Record<string, number[]> = {};
    for (const p of paths) vec[p] = [100 * paths.indexOf(p)];
    similarGroups(paths, (p) => {
      asked.push(p);
      return vec[p];
    }, 0.5);
    // Each photo's own vector, then the up to 8 before it.
    const at = asked.indexOf("p10");
    expect(asked.slice(at, at + 9)).toEqual(["p10", "p02", "p03", "p04", "p05", "p06", "p07", "p08", "p09"]);
  });

  it("join photos eleven places apart only through members in between", () => {
    const paths = Array.from({ length: 12 }, (_, i) => `p${String(i + 1).padStart(2, "0")}`);
    const far: Record<string, number[]> = Object.fromEntries(paths.map((p, i) => [p, [i * 10]]));
    far.p12 = [0];
    expect(similarGroups(paths, (p) => far[p], 0.5).size).toBe(0);
    const chain: Record<string, number[]> = Object.fromEntries(paths.map((p, i) => [p, [i * 0.1]]));
    const groups = similarGroups(paths, (p) => chain[p], 0.15);
    expect([...groups.entries()]).toEqual([["p01", paths]]);
  });

  it("never join photos without vectors or of different lengths", () => {
    const v: Record<string, number[]> = { a: [], b: [], c: [1, 2], d: [1] };
    expect(similarGroups(["a", "b", "c", "d"], (p) => v[p], 10).size).toBe(0);
  });
});

describe("compare and multi-photo layouts", () => {
  it.each([[0, 1], [1, 1], [2, 2], [3, 3], [4, 2], [5, 3], [6, 3], [7, 4], [8, 4], [9, 3], [10, 4], [12, 4]])(
    "%s cells take %s columns",
    (n, cols) => expect(compareColumns(n)).toBe(cols),
  );

  it("show 13 photos as the first 10, the current one and a + cell", () => {
    const photos = Array.from({ length: 13 }, (_, i) => `p${i}`);
    expect(multiCells(photos, "p12")).toEqual({ shown: [...photos.slice(0, 10), "p12"], more: 2 });
    expect(multiCells(photos, "p3")).toEqual({ shown: photos.slice(0, 11), more: 2 });
    expect(multiCells(photos.slice(0, 5), "p3")).toEqual({ shown: photos.slice(0, 5), more: 0 });
  });

  it("put the reference first and keep four live cells", () => {
    expect(compareCells(["a", "b", "c", "d", "e", "f"], "c")).toEqual({ shown: ["c", "a", "b", "d"], over: 2 });
    expect(compareCells(["a", "b"], null)).toEqual({ shown: ["a", "b"], over: 0 });
  });
});

describe("face crops", () => {
  it("square the largest face, kept inside the picture", () => {
    const sq = faceSquare([{ x: 0.1, y: 0.1, w: 0.05, h: 0.05 }, { x: 0.9, y: 0.4, w: 0.1, h: 0.2 }], 1000, 500);
    expect(sq!.side).toBeCloseTo(190);
    expect(sq!.x).toBeCloseTo(810);
    expect(faceSquare([], 10, 10)).toBeNull();
    expect(faceSquare([{ x: 0, y: 0, w: 1, h: 1 }], 800, 600)!.side).toBe(600);
  });
});
