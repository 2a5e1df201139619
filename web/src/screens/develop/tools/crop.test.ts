import { describe, expect, it } from "vitest";
import type { Crop } from "../../../develop/adjust";
import { dragCrop, grabAt } from "./crop";

const f = { kw: 6000, kh: 4000, ratio: null as number | null };
const crop: Crop = { cx: 0.5, cy: 0.5, w: 0.5, h: 0.5, angle: 0, aspect: "free" };

describe("crop tool", () => {
  it("takes a handle near a corner or edge, moves inside, turns outside", () => {
    expect(grabAt(crop, f, 1500, 1000, 10)).toEqual({ kind: "size", sx: -1, sy: -1 });
    expect(grabAt(crop, f, 3000, 3005, 10)).toEqual({ kind: "size", sx: 0, sy: 1 });
    expect(grabAt(crop, f, 3000, 2000, 10)).toEqual({ kind: "move" });
    expect(grabAt(crop, f, 100, 2000, 10).kind).toBe("turn");
  });

  it("resizes from the opposite corner, keeping a fixed aspect", () => {
    const fixed = { ...f, ratio: 1 };
    const square: Crop = { ...crop, w: 2000 / 6000, h: 2000 / 4000 };
    // Drag the bottom-right corner 1000 px right and 200 px down: the width wins, the top-left stays.
    const got = dragCrop(square, fixed, { kind: "size", sx: 1, sy: 1 }, 4000, 3000, 5000, 3200);
    expect(got.w * 6000).toBeCloseTo(3000, 6);
    expect(got.h * 4000).toBeCloseTo(3000, 6);
    expect((got.cx - got.w / 2) * 6000).toBeCloseTo(2000, 6);
    expect((got.cy - got.h / 2) * 4000).toBeCloseTo(1000, 6);
    // An edge handle changes the other side to match.
    const edge = dragCrop(square, fixed, { kind: "size", sx: 0, sy: 1 }, 3000, 3000, 3000, 2500);
    expect(edge.w * 6000).toBeCloseTo(1500, 6);
    expect(edge.h * 4000).toBeCloseTo(1500, 6);
  });

  it("keeps a moved or turned crop inside the frame", () => {
    const moved = dragCrop(crop, f, { kind: "move" }, 3000, 2000, 9000, 2000);
    expect(moved.cx + moved.w / 2).toBeCloseTo(1, 9);
    const turned = dragCrop({ ...crop, w: 1, h: 1 }, f, grabAt(crop, f, 6000, 2000, 10), 6000, 2000, 6000, 2500);
    expect(turned.angle).toBeGreaterThan(0);
    expect(turned.w).toBeLessThan(1);
  });
});
