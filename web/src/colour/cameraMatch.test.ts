import { describe, expect, it, vi } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import type { RgbImage } from "./faces";
import { freshProfile, MATCH_DEFAULTS, saveCameraMatch, splitPhotos, trainCameraMatch, trainingRecord, updateProfile, type MatchDeps, type MatchRecord } from "./cameraMatch";
import type { ProfileRecord } from "./profiles";

const flat = (w: number, h: number, rgb: number[]): RgbImage => {
  const out = new Uint8Array(w * h * 3);
  for (let i = 0; i < w * h; i++) out.set(rgb, i * 3);
  return { w, h, rgb: out };
};

/** A picture whose first `n` sampled pixels (every second one in both directions) are `rgb`, the rest black. */
function sampled(w: number, h: number, n: number, rgb: number[]): RgbImage {
  const img = flat(w, h, [0, 0, 0]);
  let k = 0;
  for (let y = 0; y < h && k < n; y += 2) for (let x = 0; x < w && k < n; x += 2, k++) img.rgb.set(rgb, (y * w + x) * 3);
  return img;
}

describe("camera-matching profiles", () => {
  it("splits up to 12 photos evenly, testing on the last quarter only from 6 on", () => {
    const list = (n: number) => Array.from({ length: n }, (_, i) => `/p/${i}.raf`);
    expect(splitPhotos(list(5))).toEqual({ train: list(5), test: [] });
    const s = splitPhotos(list(30));
    expect(s.train.length + s.test.length).toBe(12);
    expect(s.test).toHaveLength(3);
    expect(s.train[1]).toBe("/p/2.raf");
  });

  it("the training record keeps geometry and curves and turns tone and colour work off", () => {
    const a = defaultAdjust();
    Object.assign(a, { exposure: 1.5, contrast: 30, saturation: 20, rotate: 1, profile: "x" });
    a.curves.master = [{ x: 0, y: 0.1 }, { x: 1, y: 1 }];
    a.wb = { mode: "custom", temp: 4000, tint: 5 };
    const r = trainingRecord(a, "hvmatch-training:K", {});
    expect(r).toMatchObject({ exposure: 0, contrast: 0, saturation: 0, rotate: 1, profile: "hvmatch-training:K", base: "profile" });
    expect(r.wb.mode).toBe("asShot");
    expect(r.curves.master[0].y).toBe(0.1);
    expect(trainingRecord(a, "x", { keepExposure: true, keepWb: true })).toMatchObject({ exposure: 1.5, wb: { mode: "custom" }, base: "standard" });
  });

  it("a look cell with fewer than 40 saturation samples keeps its values; with enough it moves towards the camera", () => {
    const ours = [200, 100, 100];
    const cam = [220, 80, 80];
    // The cell's own samples count twice when pooled with its (empty) hue neighbours: 19 give 38.
    const p3 = freshProfile("K", { ...MATCH_DEFAULTS, hue: 3, sat: 1, val: 1 });
    const some = updateProfile(p3, [{ ours: sampled(20, 20, 19, ours), camera: sampled(20, 20, 19, cam), faces: [] }], 1, MATCH_DEFAULTS);
    expect(some.look.slice(0, 3)).toEqual([0, 1, 1]);
    const many = updateProfile(p3, [{ ours: sampled(20, 20, 20, ours), camera: sampled(20, 20, 20, cam), faces: [] }], 1, MATCH_DEFAULTS);
    expect(many.look[1]).toBeGreaterThan(1.1);
    expect(many.rev).toBe((p3.rev ?? 0) + 1);
  });

  it("the tone curve follows the exposure ratio, stays rising and never passes 1", () => {
    const p = freshProfile("K", MATCH_DEFAULTS);
    const up = updateProfile(p, [{ ours: flat(40, 40, [100, 100, 100]), camera: flat(40, 40, [140, 140, 140]), faces: [] }], 1, MATCH_DEFAULTS);
    const ys = up.tone.filter((_, i) => i % 2);
    expect(ys.some((y, i) => y > p.tone[i * 2 + 1])).toBe(true);
    expect(ys.every((y, i) => y <= 1 && (i === 0 || y > ys[i - 1]))).toBe(true);
    const kept = updateProfile(p, [{ ours: flat(40, 40, [100, 100, 100]), camera: flat(40, 40, [140, 140, 140]), faces: [] }], 1, { ...MATCH_DEFAULTS, init: p });
    expect(kept.tone).toEqual(p.tone);
  });

  function trainingDeps(errors: number[]) {
    // Camera JPEGs are mid grey; each training render is a grey whose distance follows `errors`.
    const registered: [string, ProfileRecord][] = [];
    const cache = new Map<string, ProfileRecord>();
    let call = 0;
    const deps: MatchDeps = {
      render: async (_path, profile) => {
        if (profile === undefined) return flat(40, 40, [90, 90, 90]);
        const e = errors[Math.min(errors.length - 1, call++)];
        return flat(40, 40, [128 - e, 128 - e, 128 - e]);
      },
      frames: async (_p, w, h) => [flat(w, h, [128, 128, 128])],
      faces: async () => [],
      profiles: {
        registerProfile: (id, r) => void (registered.push([id, structuredClone(r)]), cache.set(id, r)),
        forgetProfile: (id) => void cache.delete(id),
      },
      save: vi.fn(async () => undefined),
      now: () => 0,
    };
    return { deps, registered, cache };
  }

  it("restores the best tables when the last step made things worse; an unsaved run leaves nothing registered", async () => {
    // One photo: steps 1..8 render one each, then the final render is the worst.
    const { deps, registered, cache } = trainingDeps([30, 20, 5, 10, 12, 14, 16, 18, 40]);
    const progress: string[] = [];
    const r = await trainCameraMatch("K", ["/p/1.raf"], [], (t) => progress.push(t), {}, deps);
    expect(progress.slice(0, 3)).toEqual(["카메라 JPEG 읽는 중…", "얼굴 찾는 중…", "학습 1/8…"]);
    const best = registered[2][1];
    expect(r.profile.tone).toEqual(best.tone);
    expect(r.profile.look).toEqual(best.look);
    expect(r.trainAfter).toBeLessThan(r.trainBefore);
    expect(r.profile.trained).toMatchObject({ files: 1, v: 3 });
    expect(r.testBefore).toBe(0);
    expect(registered.every(([id]) => id === "hvmatch-training:K")).toBe(true);
    expect(cache.size).toBe(0);
  });

  it("saving registers the camera's profile", async () => {
    const { deps, cache } = trainingDeps([10]);
    const rec = { ...freshProfile("K", MATCH_DEFAULTS) } as MatchRecord;
    await saveCameraMatch(rec, deps);
    expect(deps.save).toHaveBeenCalledWith("cameraMatch", "K", rec);
    expect(cache.get("hvmatch:K")).toBe(rec);
  });
});
