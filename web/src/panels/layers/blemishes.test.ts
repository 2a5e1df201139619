import { describe, expect, it, vi } from "vitest";
import { FakeHost } from "../../store/fakeHost";
import { makeStore } from "../../store/testSetup";
import { findBlemishes } from "./blemishes";
import type { LayerEnv } from "./env";
import { createSpotOps, spotsOf } from "./spots";

const SKIN = [224, 172, 140];
const BACK = [40, 40, 44];

interface Face {
  w: number;
  h: number;
  px: Uint8Array;
  landmarks: unknown;
}

/**
 * A skin-coloured ellipse on a dark ground with hand-made landmarks: a contour from temple to
 * temple round the chin, eyes, brows, nose and lips above and around the cheeks.
 */
function face(size: number, ax: number, ay: number): Face {
  const w = size;
  const h = size;
  const cx = size / 2;
  const cy = size / 2;
  const px = new Uint8Array(w * h * 3);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const inside = ((x + 0.5 - cx) / ax) ** 2 + ((y + 0.5 - cy) / ay) ** 2 <= 1;
      px.set(inside ? SKIN : BACK, (y * w + x) * 3);
    }
  const f = (x: number, y: number) => [x / w, y / h];
  const contour = Array.from({ length: 17 }, (_, i) => {
    const t = Math.PI - (i * Math.PI) / 16;
    return f(cx + ax * Math.cos(t), cy + ay * Math.sin(t));
  });
  const box = (x0: number, y0: number, x1: number, y1: number) => [f(x0, y0), f(x1, y0), f(x1, y1), f(x0, y1)];
  const s = ax / 110;
  const landmarks = [
    {
      parts: {
        faceContour: contour,
        leftEye: box(cx - 60 * s, cy - 30 * s, cx - 30 * s, cy - 20 * s),
        rightEye: box(cx + 30 * s, cy - 30 * s, cx + 60 * s, cy - 20 * s),
        leftEyebrow: box(cx - 65 * s, cy - 50 * s, cx - 25 * s, cy - 44 * s),
        rightEyebrow: box(cx + 25 * s, cy - 50 * s, cx + 65 * s, cy - 44 * s),
        nose: box(cx - 14 * s, cy - 30 * s, cx + 14 * s, cy + 45 * s),
        outerLips: box(cx - 30 * s, cy + 90 * s, cx + 30 * s, cy + 110 * s),
      },
    },
  ];
  return { w, h, px, landmarks };
}

/** A round dot of the skin colour scaled by `k` (below 1 is darker). */
function dot(img: Face, x: number, y: number, r: number, k: number) {
  for (let j = Math.floor(y - r); j <= Math.ceil(y + r); j++)
    for (let i = Math.floor(x - r); i <= Math.ceil(x + r); i++) {
      if ((i + 0.5 - x) ** 2 + (j + 0.5 - y) ** 2 > r * r) continue;
      img.px.set(SKIN.map((c) => Math.round(c * k)), (j * img.w + i) * 3);
    }
}

const near = (list: { x: number; y: number }[], x: number, y: number, img: Face) =>
  list.some((b) => Math.abs(b.x * img.w - x) < 2 && Math.abs(b.y * img.h - y) < 2);

describe("findBlemishes", () => {
  it("finds darker dots on the cheeks, strongest first, with radii from their size", () => {
    const img = face(400, 110, 140);
    const dots: [number, number, number][] = [
      [140, 240, 0.9],
      [260, 240, 0.8],
      [130, 280, 0.85],
      [275, 275, 0.75],
    ];
    for (const [x, y, k] of dots) dot(img, x, y, 3, k);
    const got = findBlemishes(img.px, img.w, img.h, img.landmarks);
    expect(got).toHaveLength(4);
    for (const [x, y] of dots) expect(near(got, x, y, img)).toBe(true);
    const order = got.map((b) => dots.findIndex(([x, y]) => near([b], x, y, img)));
    expect(order).toEqual([3, 1, 2, 0]); // darkest first
    for (const b of got) expect(b.r * img.w).toBeCloseTo(1.9 * 3 + 1.5, -0.5);
  });

  it("leaves faces under 80 px alone", () => {
    const img = face(200, 36, 46);
    dot(img, 90, 115, 2, 0.7);
    dot(img, 110, 115, 2, 0.7);
    expect(findBlemishes(img.px, img.w, img.h, img.landmarks)).toEqual([]);
  });

  it("finds a faint dot only at 200 % sensitivity", () => {
    const img = face(400, 110, 140);
    dot(img, 140, 250, 4, 0.955);
    expect(findBlemishes(img.px, img.w, img.h, img.landmarks, 1)).toEqual([]);
    const got = findBlemishes(img.px, img.w, img.h, img.landmarks, 2);
    expect(got).toHaveLength(1);
    expect(near(got, 140, 250, img)).toBe(true);
  });

  it("returns at most 80 spots", () => {
    const img = face(400, 110, 140);
    for (let y = 215; y <= 320; y += 9) for (let x = 110; x <= 290; x += 9) if (Math.abs(x - 200) > 30 || y < 270) dot(img, x, y, 2, 0.8);
    const got = findBlemishes(img.px, img.w, img.h, img.landmarks);
    expect(got).toHaveLength(80);
    for (let i = 1; i < got.length; i++) expect(got[i - 1].strength).toBeGreaterThanOrEqual(got[i].strength);
  });

  it("walks a large connected blob without running out of stack, and takes it for no dot", () => {
    const img = face(900, 400, 420);
    // A snake of dark lines over one cheek: one component of about 15 000 pixels.
    const dark = SKIN.map((c) => Math.round(c * 0.6));
    const paint = (x: number, y: number) => img.px.set(dark, (y * img.w + x) * 3);
    const x0 = 190;
    const x1 = 360;
    for (let row = 0, y = 470; y < 740; row++, y += 10) {
      for (let t = 0; t < 3; t++) for (let x = x0; x <= x1; x++) paint(x, y + t);
      const side = row % 2 ? x0 : x1;
      for (let yy = y; yy < y + 13; yy++) for (let t = 0; t < 3; t++) paint(side + t - 1, yy);
    }
    expect(() => findBlemishes(img.px, img.w, img.h, img.landmarks)).not.toThrow();
    expect(findBlemishes(img.px, img.w, img.h, img.landmarks)).toEqual([]);
  });
});

describe("autoBlemishes", () => {
  it("heals what it finds in one step and adds nothing the second time", async () => {
    const img = face(400, 110, 140);
    dot(img, 140, 240, 3, 0.8);
    dot(img, 260, 240, 3, 0.85);
    const host = new FakeHost().folder("/p", ["1.nef"]);
    const t = makeStore(host);
    await t.s().openFolder("/p");
    await t.s().ensureSidecar("/p/1.nef");
    const env = {
      store: t.useStore,
      renderSource: vi.fn(async () => ({ w: img.w, h: img.h, px: img.px })),
      encodeJpeg: vi.fn(async () => new Uint8Array([1])),
      aiLandmarks: vi.fn(async () => img.landmarks),
      proposeSpotSource: () => null,
    } as unknown as LayerEnv;
    const ops = createSpotOps(env);
    expect(await ops.autoBlemishes(1)).toBe(2);
    const spots = spotsOf(t.s().sidecars["/p/1.nef"].adjust);
    expect(spots).toHaveLength(2);
    for (const s of spots) {
      expect(s).toMatchObject({ feather: 0.6, opacity: 1, mode: "heal", sy: s.y });
      expect(s.sx).toBeCloseTo(s.x + 2.5 * s.r, 10);
    }
    expect(await ops.autoBlemishes(1)).toBe(0);
    expect(t.s().sidecars["/p/1.nef"].adjust.spots).toHaveLength(2);
    t.s().undo();
    expect(t.s().sidecars["/p/1.nef"].adjust.spots).toHaveLength(0);
    (env.aiLandmarks as ReturnType<typeof vi.fn>).mockResolvedValueOnce([]);
    await expect(ops.autoBlemishes(1)).rejects.toThrow("사진에서 얼굴을 찾지 못했어요");
  });
});
