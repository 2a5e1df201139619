import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "./fakeHost";
import { lsSet, setKeyValueStore } from "./local";
import { defaultRecipes, loadRecipes, newRecipe, withServerRecipes, DEFAULT_RECIPE_NAMING } from "./recipes";

afterEach(() => setKeyValueStore(undefined));

describe("export recipes", () => {
  it("default list: three server recipes first, only the 1000px upload on", () => {
    const list = defaultRecipes();
    expect(list.map((r) => r.id).slice(0, 3)).toEqual(["srv-1000", "srv-full", "srv-raw"]);
    expect(list.map((r) => r.name).slice(3)).toEqual(["JPEG 원본 크기", "웹용 2048px"]);
    expect(list.filter((r) => r.enabled).map((r) => r.id)).toEqual(["srv-1000"]);
    expect(newRecipe().id).toMatch(/^[0-9a-z]{8}$/);
  });

  it("an older stored list gets the server recipes, the new naming and 300 dpi, once", async () => {
    setKeyValueStore(new MemoryStorage());
    const stored = [
      { id: "srv-raw", name: "old raw", enabled: true, upload: true, watermark: { enabled: true } },
      { id: "mine", name: "JPEG 원본 크기", naming: "{name}", dpi: 72 },
      { id: "stray", name: "old upload", upload: true, enabled: true },
    ];
    let written: unknown = null;
    const list = await loadRecipes(async () => stored, async (_n, data) => (written = data));
    expect(list!.map((r) => r.id)).toEqual(["srv-1000", "srv-full", "srv-raw", "mine", "stray"]);
    const raw = list!.find((r) => r.id === "srv-raw")!;
    expect(raw.name).toBe("RAW 원본 서버 업로드");
    expect(raw.watermark).toEqual({ enabled: true });
    expect(list!.filter((r) => r.upload && r.enabled).map((r) => r.id)).toEqual(["srv-raw"]);
    const mine = list!.find((r) => r.id === "mine")!;
    expect(mine).toMatchObject({ naming: DEFAULT_RECIPE_NAMING, dpi: 300 });
    expect(list!.find((r) => r.id === "stray")!.upload).toBeUndefined();
    expect(written).toEqual(list);

    // With the flags set, the fixes are not made again, and a second enabled upload is switched off.
    lsSet("halvane.x", "");
    const again = withServerRecipes([
      ...list!.map((r) => ({ ...r, enabled: r.upload ? true : r.enabled })),
      { ...newRecipe("n", { naming: "{name}" }) },
    ]);
    expect(again.filter((r) => r.upload && r.enabled).map((r) => r.id)).toEqual(["srv-1000"]);
    expect(again.at(-1)!.naming).toBe("{name}");
  });
});
