import { describe, expect, it } from "vitest";
import { expandFolder, expandName } from "../library/naming";
import { newRecipe, serverRecipes, type Recipe } from "../store/recipes";
import {
  cloudFolder,
  enabledRecipes,
  isCloud,
  originalExtension,
  outputSize,
  photoTokens,
  recipeBaseName,
  recipeFolder,
  setEnabled,
  uploadKind,
  withUsableRecipe,
} from "./recipeRules";

describe("output size", () => {
  const cases: [string, Partial<Recipe>, [number, number], [number, number]][] = [
    ["long edge", { longEdge: 2048 }, [6000, 4000], [2048, 1365]],
    ["long edge never enlarges", { longEdge: 2048 }, [1600, 1200], [1600, 1200]],
    ["full size", { longEdge: 0 }, [6000, 4000], [6000, 4000]],
    ["dims box turned to a landscape photo", { scaleMode: "dims", scaleW: 1080, scaleH: 1920 }, [6000, 4000], [1620, 1080]],
    ["dims needs both sides", { scaleMode: "dims", scaleW: 1080 }, [6000, 4000], [6000, 4000]],
    ["percent may enlarge", { scaleMode: "percent", scalePct: 150 }, [1000, 800], [1500, 1200]],
    ["megapixels", { scaleMode: "mp", scaleMP: 12 }, [6000, 4000], [4243, 2828]],
    ["short edge", { scaleMode: "short", scaleW: 1000 }, [6000, 4000], [1500, 1000]],
    ["width", { scaleMode: "width", scaleW: 1080, longEdge: 0 }, [4000, 6000], [1080, 1620]],
    ["height", { scaleMode: "height", scaleH: 500 }, [3000, 2000], [750, 500]],
    ["a missing value keeps the size", { scaleMode: "height" }, [3000, 2000], [3000, 2000]],
    ["never below one pixel", { scaleMode: "width", scaleW: 1 }, [6000, 10], [1, 1]],
  ];
  it.each(cases)("%s", (_what, fields, [w, h], want) => {
    const got = outputSize(w, h, newRecipe("t", { longEdge: 0, ...fields }));
    expect([got.w, got.h]).toEqual(want);
  });
});

describe("upload kinds and cloud recipes", () => {
  const cases: [Partial<Recipe>, string | null, boolean][] = [
    [{ format: "original", upload: true }, "raw", true],
    [{ format: "png", upload: true }, null, false],
    [{ format: "jpeg", longEdge: 1000, upload: true }, "jpeg1000", true],
    [{ format: "jpeg", longEdge: 1001, upload: true }, "jpeg", true],
    [{ format: "jpeg", longEdge: 800, scaleMode: "width", upload: true }, "jpeg", true],
    [{ format: "jpeg", longEdge: 0 }, "jpeg", false],
  ];
  it.each(cases)("%o → %s", (fields, kind, cloud) => {
    const r = newRecipe("t", fields);
    expect(uploadKind(r)).toBe(kind);
    expect(isCloud(r)).toBe(cloud);
  });

  it("switching a cloud recipe on switches the other one off; a local one leaves them", () => {
    const list = [...serverRecipes(), newRecipe("a", { enabled: true })];
    const raw = setEnabled(list, 2, true);
    expect(raw.filter((r) => r.enabled).map((r) => r.id)).toEqual(["srv-raw", list[3].id]);
    const local = setEnabled(raw, 3, false);
    expect(local.filter((r) => r.enabled).map((r) => r.id)).toEqual(["srv-raw"]);
  });

  it("without a linked session cloud recipes are skipped, and the first local recipe is switched on", () => {
    const list = [...serverRecipes(), newRecipe("a", { enabled: false }), newRecipe("b", { enabled: false })];
    expect(enabledRecipes(list, false)).toEqual({ recipes: [], skippedCloud: true });
    expect(enabledRecipes(list, true).recipes.map((r) => r.id)).toEqual(["srv-1000"]);
    const fixed = withUsableRecipe(list, false)!;
    expect(fixed.filter((r) => r.enabled).map((r) => r.name)).toEqual(["1000px JPEG 서버 업로드", "a"]);
    expect(withUsableRecipe(fixed, false)).toBeNull();
  });
});

describe("folders", () => {
  const local = newRecipe("t", { subfolder: "" });
  const tokens = (path: string) => photoTokens(path, 0, null, null, local, "S1");
  const cases: [string, string, Partial<Recipe>, string][] = [
    ["a capture role folder goes to its output sibling", "/p/S1/S1_Capture/a.cr3", {}, "/p/S1/S1_Output"],
    ["a plain folder gets Output inside", "/p/trip/a.jpg", {}, "/p/trip/Output"],
    ["the recipe's own folder wins", "/p/trip/a.jpg", { folder: "/out" }, "/out"],
    ["sub-folder levels are expanded", "/p/trip/a.jpg", { subfolder: " Web / {recipe} //" }, "/p/trip/Output/Web/t"],
  ];
  it.each(cases)("%s", (_what, path, fields, want) => {
    expect(recipeFolder(path, newRecipe("t", fields), tokens(path), null)).toBe(want);
  });

  it("cloud folders sit beside the session's role folders", () => {
    expect(cloudFolder("/p/S1/S1_Capture/a.cr3", null)).toBe("/p/S1/S1_Cloud");
    expect(cloudFolder("/p/S1/S1_Selects/x/a.cr3", null)).toBe("/p/S1/S1_Cloud");
    expect(cloudFolder("/p/trip/a.jpg", null)).toBe("/p/trip/trip_Cloud");
    expect(cloudFolder("/Capture/a.jpg", null)).toBe("/Capture/Capture_Cloud");
    expect(cloudFolder("/w/Wed/Wed_Capture/a.jpg", { root: "/w/Wed", name: "Wed" })).toBe("/w/Wed/Wed_Cloud");
    const srv = serverRecipes()[0];
    expect(recipeFolder("/p/S1/S1_Capture/a.cr3", srv, tokens("/p/S1/S1_Capture/a.cr3"), null)).toBe("/p/S1/S1_Cloud");
  });

  it("an open session's output folder takes its photos", () => {
    const s = { root: "/w/Wed", name: "Wed", folders: { output: "Wed_Output" } };
    expect(recipeFolder("/w/Wed/Wed_Capture/a.jpg", local, tokens("/w/Wed/Wed_Capture/a.jpg"), s)).toBe("/w/Wed/Wed_Output");
    expect(recipeFolder("/other/a.jpg", local, tokens("/other/a.jpg"), s)).toBe("/other/Output");
  });
});

describe("file names", () => {
  const info = { timestamp: new Date(2025, 4, 1, 9, 8, 7).getTime() / 1000, model: "EOS  R5" };
  const cases: [string, string, Partial<Recipe>, number, string][] = [
    ["session and number", "/p/a.cr3", {}, 6, "S1_0007"],
    ["an empty naming keeps the photo's name", "/p/IMG_1.cr3", { naming: "" }, 0, "IMG_1"],
    ["a variant gets its id before the suffix", "/p/a.cr3#v2", { suffix: "-web" }, 0, "S1_0001_v2-web"],
    ["a naming with {variant} takes it in place", "/p/a.cr3#v2", { naming: "{name}-{variant}" }, 0, "a-v2"],
    ["a variant without naming keeps its base name", "/p/a.cr3#v2", { naming: "" }, 0, "a_v2"],
    ["time shift, camera and padding", "/p/a.cr3", { naming: "{date}_{time}_{camera}_{seq:2}_{seq}" }, 11, "20250501_100807_EOS-R5_12_012"],
    ["unknown tokens stay; unsafe characters go", "/p/a.cr3", { naming: "{who}/{rating}:{label}" }, 0, "{who}_3_red"],
  ];
  it.each(cases)("%s", (_what, path, fields, index, want) => {
    const r = newRecipe("t", fields);
    const t = photoTokens(path, index, info, { rating: 3, label: "red", timeShift: 3600 }, r, "S1");
    expect(recipeBaseName(r, t)).toBe(want);
  });

  it("names without a capture time, safe-name rules and folders", () => {
    const t = { path: "/p/a.jpg", index: 0 };
    expect(expandName("{date}_{date6}_{date4}_{time}_{camera}", t)).toBe("nodate_000000_0000_000000_camera");
    expect(expandName("..hidden", t)).toBe("_hidden");
    expect(expandName("  ", t)).toBe("a");
    expect(expandName("{recipe}", t)).toBe("image");
    expect(expandName("x".repeat(300), t)).toHaveLength(200);
    expect(expandFolder("", t)).toBe("");
    expect(originalExtension("/p/A.CR3#v1")).toBe("CR3");
    expect(originalExtension("/p/README")).toBe("raw");
  });

});
