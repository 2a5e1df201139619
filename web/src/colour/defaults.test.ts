import { beforeEach, describe, expect, it } from "vitest";
import type { Info } from "../core/types";
import { defaultAdjust } from "../develop/adjust";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { sameJson } from "../store/record";
import { createCameraDefaults } from "./defaults";

const info = (): Info => ({ kind: "raw", make: "Fujifilm", model: "X-T5", camMul: [2, 1, 1.5, 1], preMul: [], rgbCam: [], camXyz: [] }) as unknown as Info;
const withInfo = (over: Partial<Info>) => ({ ...info(), ...over }) as Info;

function make(looks: string[], learned: string[] = []) {
  return createCameraDefaults({ hasLook: (k) => looks.includes(k), lookCameras: () => looks, learned: (k) => learned.includes(k) });
}

describe("camera defaults", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    setKeyValueStore(storage);
  });

  it("chooses the default profile: an empty stored default means none, hvmatch: yields to the camera's look", () => {
    const cd = make(["Fujifilm X-T5 · Classic Chrome"]);
    const cc = withInfo({ look: "Classic Chrome" });
    expect(cd.defaultProfileFor(cc)).toBe("hvc1:Fujifilm X-T5 · Classic Chrome");
    storage.setItem("halvane.profile.Fujifilm X-T5 · Classic Chrome", "hvmatch:Fujifilm X-T5");
    expect(cd.defaultProfileFor(cc)).toBe("hvc1:Fujifilm X-T5 · Classic Chrome");
    storage.setItem("halvane.profile.Fujifilm X-T5 · Classic Chrome", "/p/own.dcp");
    expect(cd.defaultProfileFor(cc)).toBe("/p/own.dcp");
    storage.setItem("halvane.profile.Fujifilm X-T5 · Classic Chrome", "");
    storage.setItem("halvane.profile.Fujifilm X-T5", "/p/other.dcp");
    expect(cd.defaultProfileFor(cc)).toBeNull();
    storage.removeItem("halvane.profile.Fujifilm X-T5 · Classic Chrome");
    expect(cd.defaultProfileFor(cc)).toBe("/p/other.dcp");
  });

  it("falls back to a look of the same camera for a film look without one", () => {
    const cd = make(["Fujifilm X-T5 · Acros", "Fujifilm X-T5 · Eterna", "Fujifilm X-T5 · Velvia"]);
    expect(cd.c1LookFallback(withInfo({ look: "Monochrome+R" }))).toBe("Fujifilm X-T5 · Acros");
    expect(cd.c1LookFallback(withInfo({ look: "Pro Neg. Hi" }))).toBe("Fujifilm X-T5 · Eterna");
    expect(make(["Fujifilm X-T5 · Velvia"]).c1LookFallback(withInfo({ look: "Pro Neg. Hi" }))).toBe("Fujifilm X-T5 · Velvia");
    expect(cd.c1LookFallback(withInfo({}))).toBeNull();
  });

  it("changes only an untouched record, and spreads the saved camera default over the look", () => {
    const cd = make(["Fujifilm X-T5 · Acros"], ["Fujifilm X-T5 · Sepia"]);
    const acros = withInfo({ look: "Acros" });
    const fresh = cd.withCameraDefaults(defaultAdjust(), acros);
    expect(fresh.profile).toBe("hvc1:Fujifilm X-T5 · Acros");
    expect(fresh.base).toBe("profile");
    expect(fresh.bw).toBe(true);
    const touched = { ...defaultAdjust(), exposure: 0.5 };
    expect(cd.withCameraDefaults(touched, acros)).toBe(touched);
    // A record read back from a sidecar holds its keys in another order and still counts as untouched.
    const sortKeys = (v: unknown): unknown =>
      Array.isArray(v) ? v.map(sortKeys) : v && typeof v === "object" ? Object.fromEntries(Object.keys(v).sort().reverse().map((k) => [k, sortKeys((v as Record<string, unknown>)[k])])) : v;
    const sorted = sortKeys(defaultAdjust()) as ReturnType<typeof defaultAdjust>;
    expect(cd.withCameraDefaults(sorted, acros).profile).toBe("hvc1:Fujifilm X-T5 · Acros");
    // Sepia keeps colour when the camera has a learned look for it.
    expect(cd.withCameraDefaults(defaultAdjust(), withInfo({ look: "Sepia" })).bw).toBe(false);
    const saved = cd.saveCamDefault(acros, { ...defaultAdjust(), exposure: 0.7, crop: { ...defaultAdjust().crop, w: 0.5 } }, ["exposure", "crop"]);
    expect(saved).toContain("exposure");
    expect(saved).not.toContain("crop");
    const spread = cd.withCameraDefaults(defaultAdjust(), acros);
    expect(spread.exposure).toBe(0.7);
    expect(spread.profile).toBe("hvc1:Fujifilm X-T5 · Acros");
    expect(spread.crop.w).toBe(1);
    cd.clearCamDefault(acros);
    expect(cd.withCameraDefaults(defaultAdjust(), acros).exposure).toBe(0);
    expect(cd.withCameraDefaults(defaultAdjust(), withInfo({ hdr: true }))).toEqual(defaultAdjust());
  });

  it("gives raster photos the raster defaults, and brings older raster defaults up to date once", () => {
    const cd = make([]);
    const jpg = withInfo({ kind: "rgb" });
    const r = cd.withCameraDefaults(defaultAdjust(), jpg);
    expect([r.base, r.sharpen.amount, r.noise.luma, r.noise.color, r.lens.enabled]).toEqual(["linear", 0, 0, 0, false]);
    const d = defaultAdjust();
    const former = { ...d, base: "linear", sharpen: { ...d.sharpen, amount: 0 }, noise: { ...d.noise, luma: 0, color: 0 } };
    expect(sameJson(cd.olderRasterOpened(former, jpg, undefined), r)).toBe(true);
    expect(cd.olderRasterOpened(former, jpg, 2)).toBeNull();
    expect(cd.olderRasterOpened({ ...former, exposure: 1 }, jpg, 1)).toBeNull();
    expect(cd.olderRasterOpened(former, info(), 1)).toBeNull();
  });
});
