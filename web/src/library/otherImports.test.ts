import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import { FakeHost, fakeInfo } from "../store/fakeHost";
import { makeStore } from "../store/testSetup";
import { settings } from "../store/settings";
import { fromLightroom } from "./lightroom";
import {
  albumsFromCaptureOne,
  captureOneNotice,
  commonOfferText,
  commonSettings,
  importCaptureOne,
  importLightroom,
  lightroomNotice,
  saveCommonAsCameraDefault,
  type ImportDeps,
} from "./otherImports";

describe("fromLightroom", () => {
  it("reads signed numbers, and a 0 or a missing value as nothing", () => {
    const t = fromLightroom({ Exposure2012: "+0.50", Contrast2012: "+12", Shadows2012: "0", Whites2012: "abc", Rating: "0" });
    expect(t.adjust).toEqual({ exposure: 0.5, contrast: 12 });
    expect(t.keys).toEqual(["Exposure2012", "Contrast2012"]);
    expect(t.rating).toBeNull();
  });

  it.each<[string, Record<string, string>, Record<string, unknown>]>([
    ["clamps and rounds sliders", { Exposure2012: "7", Texture: "-140.6", Dehaze: "12.5" }, { exposure: 5, structure: -100, dehaze: 13 }],
    ["takes a custom white balance", { WhiteBalance: "Custom", Temperature: "6500.4", Tint: "-200" }, { wb: { mode: "custom", temp: 6500, tint: -150 } }],
    ["leaves an as-shot white balance", { WhiteBalance: "As Shot", Temperature: "6500" }, {}],
    ["leaves a temperature out of range", { WhiteBalance: "Custom", Temperature: "1500" }, {}],
    ["drops a diagonal curve", { ToneCurvePV2012: "0, 0; 128, 128.4; 255, 255" }, {}],
    [
      "keeps a bent curve, sorted and scaled",
      { ToneCurvePV2012Red: "255, 255; 0, 0; 128, 140" },
      { curves: { r: [{ x: 0, y: 0 }, { x: 128 / 255, y: 140 / 255 }, { x: 1, y: 1 }] } },
    ],
    ["vignette and noise", { PostCropVignetteAmount: "-20.4", LuminanceSmoothing: "30" }, { vignette: { amount: -20, midpoint: 50 }, noise: { luma: 30, color: 25, detail: 50 } }],
    ["sharpening at its defaults is nothing", { Sharpness: "40", SharpenRadius: "1.03" }, {}],
    ["sharpening radius alone", { SharpenRadius: "+5" }, { sharpen: { amount: 40, radius: 3, threshold: 0, halo: 50 } }],
  ])("%s", (_name, crs, want) => {
    expect(fromLightroom(crs).adjust).toEqual(want);
  });

  it("colour grading beats split toning, and colour tools switch the colour model", () => {
    const t = fromLightroom({ ColorGradeShadowHue: "400", ColorGradeShadowSat: "150", ColorGradeBlending: "70", SplitToningShadowSaturation: "30" });
    expect(t.adjust.balance?.shadows).toEqual({ ...defaultAdjust().balance.shadows, hue: 40, amount: 100 });
    expect(t.adjust.gradeBlend).toBe(70);
    expect(t.adjust.split).toBeUndefined();
    expect(t.adjust.colorModel).toBe("oklab");
    expect(t.keys).toEqual(["ColorGrade"]);
    const split = fromLightroom({ SplitToningHighlightSaturation: "20", SplitToningBalance: "-10" });
    expect(split.adjust.split).toEqual({ shadowHue: 220, shadowSat: 0, highHue: 45, highSat: 20, balance: -10 });
    expect(split.adjust.colorModel).toBeUndefined();
    expect(fromLightroom({ Vibrance: "10" }).adjust.colorModel).toBe("oklab");
    const hsl = fromLightroom({ HueAdjustmentOrange: "-15", SaturationAdjustmentBlue: "20" }).adjust.hsl!;
    expect(hsl[1].hue).toBe(-4.5);
    expect(hsl[5].sat).toBe(20);
    expect(hsl[0]).toEqual({ hue: 0, sat: 0, lum: 0 });
  });

  it("reads rating and label", () => {
    expect(fromLightroom({ Rating: "4.6", Label: "Red" })).toMatchObject({ rating: 5, label: "red" });
    expect(fromLightroom({ Rating: "-1", Label: "To Do" })).toMatchObject({ rating: null, label: null });
  });
});

describe("common settings", () => {
  it("are offered when four of five photos share a set", () => {
    const a = { exposure: 0.5, contrast: 12 };
    const sets = [1, 2, 3, 4].map((i) => ({ path: `/f/${i}.CR3`, adjust: { contrast: 12, exposure: 0.5 } }));
    const common = commonSettings([...sets, { path: "/f/5.CR3", adjust: { exposure: 1 } }]);
    expect(common).toEqual({ adjust: a, share: 0.8, path: "/f/1.CR3" });
    expect(commonOfferText(common!, "captureone")).toBe("사진 80%가 같은 값(노출 +0.5, 대비 +12)을 써요.");
    expect(commonOfferText(common!, "lightroom")).toBe("사진 80%가 같은 Lightroom 값을 써요.");
    expect(commonSettings([...sets.slice(0, 3), { path: "x", adjust: {} }, { path: "y", adjust: {} }])).toBeNull();
    expect(commonSettings(sets.slice(0, 2))).toBeNull();
  });

  it("merge into the camera's stored defaults", () => {
    makeStore(new FakeHost());
    settings.camDefault("Make Model").write({ sharpen: { amount: 10 }, exposure: 1 });
    const text = saveCommonAsCameraDefault({ adjust: { exposure: 0.5 }, share: 1, path: "/a" }, { make: "Make", model: "Model" });
    expect(text).toBe("Make Model 기본값으로 저장했어요");
    expect(settings.camDefault("Make Model").read()).toEqual({ sharpen: { amount: 10 }, exposure: 0.5 });
  });
});

const D = "/s/Wed";

async function folderStore(files: string[]) {
  const host = new FakeHost().folder(D, files);
  const t = makeStore(host);
  await t.s().openFolder(D);
  return { host, ...t };
}

function deps(t: Awaited<ReturnType<typeof folderStore>>, over: Partial<ImportDeps> = {}): ImportDeps {
  return {
    store: t.useStore,
    lightroomSettings: async () => ({}),
    captureOneSettings: async () => ({}),
    captureOneAlbums: async () => [],
    info: async (p) => fakeInfo(p),
    readSettings: async () => ({}),
    writeSidecar: (a, r) => t.host.api().writeSidecar(a, r),
    cameraDefaults: () => defaultAdjust(),
    random: () => 0.5,
    ...over,
  };
}

describe("Lightroom import", () => {
  beforeEach(() => vi.useRealTimers());

  it("gives the raw file its settings, skips edited photos but still rates them", async () => {
    const t = await folderStore(["IMG_1.JPG", "IMG_1.CR3", "IMG_2.CR3", "IMG_3.CR3"]);
    await t.s().applyPreset({ name: "mine", adjust: { contrast: 40 } }, [`${D}/IMG_2.CR3`]);
    const d = deps(t, {
      lightroomSettings: async () => ({
        IMG_1: { Exposure2012: "+0.50", Label: "Green" },
        IMG_2: { Exposure2012: "+1", Rating: "3" },
        IMG_3: { Rating: "0" },
        IMG_9: { Exposure2012: "1" },
      }),
    });
    const progress = vi.fn();
    const sum = await importLightroom(D, false, progress, d);
    expect(sum).toMatchObject({ found: 3, applied: 1, rated: 2, skipped: 1 });
    expect(progress).toHaveBeenLastCalledWith(3, 3);
    const rec = (p: string) => t.s().sidecars[`${D}/${p}`];
    expect(rec("IMG_1.CR3").adjust.exposure).toBe(0.5);
    expect(rec("IMG_1.CR3").meta.label).toBe("green");
    expect(rec("IMG_1.JPG")?.adjust.exposure ?? 0).toBe(0);
    expect(rec("IMG_2.CR3").adjust).toMatchObject({ contrast: 40, exposure: 0 });
    expect(rec("IMG_2.CR3").meta.rating).toBe(3);
    expect(rec("IMG_3.CR3")?.meta.rating ?? 0).toBe(0);
    expect(lightroomNotice(sum)).toBe("Lightroom에서 1장 보정, 2장 별점·라벨을 가져왔어요 (이미 Halvane Studio로 보정한 1장은 건너뜀)");

    const again = await importLightroom(D, true, progress, d);
    expect(again).toMatchObject({ applied: 2, skipped: 0 });
    expect(rec("IMG_2.CR3").adjust).toMatchObject({ contrast: 40, exposure: 1 });
  });
});

describe("Capture One import", () => {
  it("creates a variant, skips an edited photo but rates it, and takes albums it can express", async () => {
    const t = await folderStore(["IMG_0001.IIQ", "IMG_0002.IIQ", "IMG_0003.IIQ", "IMG_0004.IIQ", "IMG_0005.IIQ"]);
    await t.s().applyPreset({ name: "mine", adjust: { clarity: 30 } }, [`${D}/IMG_0002.IIQ`]);
    const same = { Exposure: "0.5", Contrast: "6" };
    const d = deps(t, {
      captureOneSettings: async () => ({
        "IMG_0001.IIQ": same,
        "IMG_0001.IIQ#v2": { ...same, Basic_Rating: "2" },
        "IMG_0002.IIQ": { ...same, Basic_Rating: "4", ColorTagIndex: "1" },
        "IMG_0003.IIQ": same,
        "IMG_0004.IIQ": { Exposure: "-1", Spots: "2" },
        "GONE.IIQ": same,
      }),
      captureOneAlbums: async () => [
        { kind: "album", name: "Picks", files: [`/private${D}/IMG_0003.IIQ`, "/elsewhere/x.IIQ"], rules: [] },
        { kind: "album", name: "Empty", files: ["/elsewhere/y.IIQ"], rules: [] },
        { kind: "smart", name: "Good", files: [], rules: [{ key: "IB_I_BASIC_RATING", op: "0", value: "3" }] },
        { kind: "smart", name: "Best", files: [], rules: [{ key: "IB_I_BASIC_RATING", op: 0, value: 5 }] },
        { kind: "smart", name: "Kim", files: [], rules: [{ key: "IB_I_BASIC_RATING", op: "0", value: "3" }, { key: "IB_S_KEYWORD", op: "2", value: "Kim" }] },
      ],
    });
    const sum = await importCaptureOne(D, false, () => undefined, d);
    expect(sum).toMatchObject({ found: 5, applied: 4, rated: 2, skipped: 1, variants: 1, albums: 3 });
    expect(sum.unsupported).toEqual({ Spots: 1, '스마트 앨범 "Kim"': 1 });
    const s = t.s();
    expect(s.sidecars[`${D}/IMG_0001.IIQ#v2`].meta.rating).toBe(2);
    expect(s.images.map((i) => i.path)).toContain(`${D}/IMG_0001.IIQ#v2`);
    expect(s.sidecars[`${D}/IMG_0002.IIQ`].adjust).toMatchObject({ clarity: 30, exposure: 0 });
    expect(s.sidecars[`${D}/IMG_0002.IIQ`].meta.rating).toBe(4);
    expect(s.sidecars[`${D}/IMG_0003.IIQ`].adjust).toMatchObject({ exposure: 0.5, contrast: 12, toneModel: "c1" });
    expect(s.albums.map((a) => [a.name, "paths" in a ? a.paths : a.rule])).toEqual([
      ["Picks", [`${D}/IMG_0003.IIQ`]],
      ["Good (3★ 이상)", { rating: 3 }],
      ["Best", { rating: 5 }],
    ]);
    expect(s.albums.every((a) => /^[0-9a-z]{7}$/.test(a.id))).toBe(true);
    expect(sum.common?.share).toBe(0.8);
    expect(captureOneNotice(sum)).toBe(
      'Capture One에서 4장 보정, 2장 별점, 변형 1개, 앨범 3개을 가져왔어요 (이미 Halvane Studio로 보정한 1장은 건너뜀) · 못 가져온 것: Spots 1, 스마트 앨범 "Kim" 1',
    );
    // The variant reached disk with its record.
    expect(JSON.stringify(t.host.docs.get(`${D}/IMG_0001.IIQ`))).toContain('"v2"');

    // Albums of the same name are not added twice.
    const again = albumsFromCaptureOne(await d.captureOneAlbums(D), D, s.listing!.images, s.albums, Math.random);
    expect(again.albums).toEqual([]);
  });
});
