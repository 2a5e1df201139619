import { describe, expect, it } from "vitest";
import { floodRegion } from "./aiLayers";
import { chooseSpotSource, maskEdges } from "./spots";

/** A w x h picture coloured by `paint(x, y)` (0..255 RGB). */
function picture(w: number, h: number, paint: (x: number, y: number) => [number, number, number]) {
  const px = new Uint8Array(w * h * 3);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.set(paint(x, y), (y * w + x) * 3);
  return { w, h, px };
}

describe("spot sources", () => {
  // Left half skin, right half a dark backdrop; a blemish at (30, 40).
  const W = 100;
  const H = 80;
  const half = picture(W, H, (x, y) => (Math.hypot(x - 30, y - 40) < 3 ? [90, 40, 40] : x < 50 ? [200, 150, 130] : [30, 30, 40]));

  it("takes a ring candidate 2.2 to 4 radii out whose surroundings match the spot's", () => {
    const r = 4 / W;
    const s = chooseSpotSource(half, 0.3, 0.5, r)!;
    const d = Math.hypot((s.x - 0.3) * W, (s.y - 0.5) * H) / 4;
    expect(d).toBeGreaterThanOrEqual(2.2 - 1e-9);
    expect(d).toBeLessThanOrEqual(4 + 1e-9);
    // On the skin side, clear of the backdrop.
    expect(s.x * W + 4 * 1.25).toBeLessThan(50);
  });

  it("keeps off other spots and skin-map edges, and gives up when nothing fits", () => {
    const r = 4 / W;
    const free = chooseSpotSource(half, 0.3, 0.5, r)!;
    const avoid = chooseSpotSource(half, 0.3, 0.5, r, { spots: [{ x: free.x, y: free.y, r }] })!;
    expect(Math.hypot((avoid.x - free.x) * W, (avoid.y - free.y) * H)).toBeGreaterThan(8);
    // An edge where the best candidate was (a skin map with a border through it) moves it too.
    const mask = { w: W, h: H, data: new Uint8Array(W * H).map((_, i) => ((i % W) < Math.round(free.x * W) ? 255 : 0)) };
    const edged = chooseSpotSource(half, 0.3, 0.5, r, { edge: maskEdges(mask) })!;
    expect(Math.abs(edged.x - free.x) * W).toBeGreaterThan(3);
    expect(chooseSpotSource(half, 0.3, 0.5, 0.3)).toBeNull();
  });
});

describe("the magic brush region", () => {
  it("fills the clicked colour's connected region within the tolerance, with a soft rim", () => {
    // Two red squares of the same colour apart, on grey; a slightly different red stripe inside the first.
    const pic = picture(40, 20, (x, y) => {
      if (x >= 2 && x < 12 && y >= 2 && y < 12) return x === 6 ? [205, 45, 40] : [200, 40, 40];
      if (x >= 20 && x < 30 && y >= 2 && y < 12) return [200, 40, 40];
      return [128, 128, 128];
    });
    const tight = floodRegion(pic, 4 / 40, 4 / 20, 1);
    const loose = floodRegion(pic, 4 / 40, 4 / 20, 10);
    const at = (m: Uint8Array, x: number, y: number) => m[y * 40 + x];
    expect(at(loose, 6, 5)).toBe(255); // the near colour is inside at 10
    expect(at(tight, 6, 5)).toBe(128); // and a wall at 1: only the rim reaches it
    expect(at(tight, 9, 5)).toBe(0);
    expect(at(loose, 25, 5)).toBe(0); // the same colour elsewhere is not connected
    expect(at(loose, 12, 5)).toBe(128);
    expect(at(loose, 15, 15)).toBe(0);
  });
});
