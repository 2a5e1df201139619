import { describe, expect, it, vi } from "vitest";
import { parseFillBlob } from "../develop/renderer/retouch";
import { srgbEncode } from "../develop/renderer/colour";
import { ERASE_EDGE, eraseRect, eraseScale, eraseStroke, strokeHole, type EraseDeps, type PixelRect } from "./erase";
import { fillBlob } from "./fills";
import type { Picture } from "./eraser";

/** A w x h working image as RGBA floats: flat grey with a vertical red line at column `line`. */
function working(w: number, h: number, line: number): Float32Array {
  const px = new Float32Array(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) px.set(Math.abs(x - line) <= 1 ? [0.9, 0.05, 0.05, 1] : [0.2, 0.2, 0.2, 1], (y * w + x) * 4);
  return px;
}

function crop(px: Float32Array, w: number, r: PixelRect): Float32Array {
  const out = new Float32Array(r.w * r.h * 4);
  for (let y = 0; y < r.h; y++) out.set(px.subarray(((r.y + y) * w + r.x) * 4, ((r.y + y) * w + r.x + r.w) * 4), y * r.w * 4);
  return out;
}

/** Deps over an in-memory image and fill store; the inpainting stands in with the mean of the known pixels. */
function fakeDeps(px: Float32Array, w: number, stored = new Map<string, Uint8Array>()) {
  const deps: EraseDeps = {
    readWorking: vi.fn(async (r: PixelRect) => crop(px, w, r)),
    loadFill: vi.fn(async (_p: string, id: string) => {
      const b = stored.get(id);
      if (!b) throw new Error("no such fill");
      return b;
    }),
    saveFill: vi.fn(async (_p: string, id: string, bytes: Uint8Array) => void stored.set(id, bytes)),
    inpaint: vi.fn(async (pic: Picture, hole: Uint8Array) => {
      const s = [0, 0, 0];
      let n = 0;
      hole.forEach((v, i) => {
        if (v) return;
        for (let c = 0; c < 3; c++) s[c] += pic.rgb[i * 3 + c];
        n++;
      });
      hole.forEach((v, i) => v && pic.rgb.set(s.map((x) => x / n), i * 3));
      return pic;
    }),
    newId: () => "fill1",
  };
  return { deps, stored };
}

describe("the eraser's area", () => {
  it("takes the stroke's reach and a margin of surroundings, clipped to the picture", () => {
    // 400 x 200: the brush of 0.05 of the long edge has a radius of 10 pixels.
    const cases: { pts: number[]; want: PixelRect | null }[] = [
      // A dot in the middle: radius 10 and a margin of 20 (two radii) all round.
      { pts: [0.5, 0.5], want: { x: 170, y: 70, w: 60, h: 60 } },
      // A stroke along the top-left corner is clipped at the picture's edges.
      { pts: [0.01, 0.02, 0.1, 0.02], want: { x: 0, y: 0, w: 70, h: 34 } },
      // Wholly outside the picture: nothing to erase.
      { pts: [1.2, 0.5], want: null },
    ];
    for (const c of cases) expect(eraseRect({ pts: c.pts, size: 0.05 }, 400, 200)).toEqual(c.want);
    // A tiny brush still reads 16 pixels of surroundings.
    expect(eraseRect({ pts: [0.5, 0.5], size: 0.001 }, 400, 200)).toEqual({ x: 183, y: 83, w: 34, h: 34 });
  });

  it("inpaints a large area smaller, keeping its shape", () => {
    expect(eraseScale({ x: 0, y: 0, w: 300, h: 100 })).toEqual({ pw: 300, ph: 100 });
    expect(eraseScale({ x: 0, y: 0, w: 2 * ERASE_EDGE, h: ERASE_EDGE })).toEqual({ pw: ERASE_EDGE, ph: ERASE_EDGE / 2 });
  });

  it("holes the cells within the brush of the stroke's path, on the scaled grid too", () => {
    const stroke = { pts: [0.25, 0.5, 0.75, 0.5], size: 0.05 };
    const rect = eraseRect(stroke, 400, 200)!;
    for (const k of [1, 2]) {
      const pw = rect.w / k;
      const ph = rect.h / k;
      const hole = strokeHole(stroke, 400, 200, rect, pw, ph);
      const at = (x: number, y: number) => hole[Math.floor((y - rect.y) / k) * pw + Math.floor((x - rect.x) / k)];
      // On the path, at its ends' caps, and just inside the radius; not beyond it.
      expect([at(200, 100), at(100, 100), at(92, 100), at(200, 108)]).toEqual([1, 1, 1, 1]);
      expect([at(200, 114), at(200, 86), at(84, 100), at(316, 100)]).toEqual([0, 0, 0, 0]);
    }
  });
});

describe("erasing a stroke", () => {
  const W = 120;
  const H = 80;
  const stroke = { pts: [60 / W, 0, 60 / W, 1], size: 0.05 }; // radius 3 over the whole line at x = 60

  it("saves a fill that covers the line with its surroundings and names it in source fractions", async () => {
    const { deps, stored } = fakeDeps(working(W, H, 60), W);
    const entry = await eraseStroke("/p/a.png", [], stroke, W, H, deps);
    const rect = eraseRect(stroke, W, H)!;
    expect(entry).toEqual({ id: "fill1", x: rect.x / W, y: rect.y / H, w: rect.w / W, h: rect.h / H });
    expect(deps.saveFill).toHaveBeenCalledWith("/p/a.png", "fill1", expect.any(Uint8Array));
    const blob = parseFillBlob(stored.get("fill1")!)!;
    expect([blob.w, blob.h]).toEqual([rect.w, rect.h]);
    const grey = Math.round(srgbEncode(0.2) * 255);
    // Where the line was: covered, and grey (the fake fills with the mean of what is known).
    const o = ((40 - rect.y) * blob.w + (60 - rect.x)) * 4;
    expect(blob.px[o + 3]).toBe(255);
    expect(Math.abs(blob.px[o] - grey)).toBeLessThanOrEqual(2);
    expect(Math.abs(blob.px[o + 1] - grey)).toBeLessThanOrEqual(2);
    // Away from the stroke the fill leaves the picture alone.
    expect(blob.px[((40 - rect.y) * blob.w + 2) * 4 + 3]).toBe(0);
  });

  it("lays earlier fills over the area first, so what they erased is not brought back", async () => {
    // An earlier fill turned the left half of the picture's line grey: the new stroke beside it
    // must not see red there.
    const px = working(W, H, 60);
    const earlierPic: Picture = { w: 10, h: H, rgb: new Float32Array(10 * H * 3).fill(0.2) };
    const earlier = fillBlob(earlierPic, new Uint8Array(10 * H).fill(1));
    const { deps } = fakeDeps(px, W, new Map([["old", earlier]]));
    let seen: Float32Array | null = null;
    const inner = deps.inpaint;
    deps.inpaint = async (pic, hole) => {
      seen = pic.rgb.slice();
      return inner(pic, hole);
    };
    const beside = { pts: [70 / W, 40 / H], size: 0.05 };
    await eraseStroke("/p/a.png", [{ id: "old", x: 55 / W, y: 0, w: 10 / W, h: 1 }, { id: "gone", x: 0, y: 0, w: 1, h: 1 }], beside, W, H, deps);
    const rect = eraseRect(beside, W, H)!;
    const red = (x: number, y: number) => seen![((y - rect.y) * rect.w + (x - rect.x)) * 3];
    expect(red(60, 40)).toBeCloseTo(0.2, 2);
    // A fill whose blob cannot be read is left out rather than failing the stroke.
    expect(deps.loadFill).toHaveBeenCalledWith("/p/a.png", "gone");
  });

  it("saves nothing when a step fails, and says why", async () => {
    const cases: { what: string; break: (d: EraseDeps) => void; msg: RegExp }[] = [
      { what: "unreadable pixels", break: (d) => (d.readWorking = async () => null), msg: /픽셀을 읽지 못했어요/ },
      { what: "a failed worker", break: (d) => (d.inpaint = async () => Promise.reject(new Error("the eraser worker failed"))), msg: /worker failed/ },
    ];
    for (const c of cases) {
      const { deps } = fakeDeps(working(W, H, 60), W);
      c.break(deps);
      await expect(eraseStroke("/p/a.png", [], stroke, W, H, deps), c.what).rejects.toThrow(c.msg);
      expect(deps.saveFill, c.what).not.toHaveBeenCalled();
    }
    const { deps } = fakeDeps(working(W, H, 60), W);
    await expect(eraseStroke("/p/a.png", [], { pts: [2, 2], size: 0.05 }, W, H, deps)).rejects.toThrow(/사진 밖/);
    expect(deps.readWorking).not.toHaveBeenCalled();
  });
});
