import { describe, expect, it } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import { BOUND_SLIDERS, boundDefault } from "./bound";
import { moveCardTo, normalizeLayout, orderCards, placeCards } from "./layout";
import { fieldsFor, getPath, setPath } from "./paths";
import { arrowStep, nextMultiple, snap, stepped, typedValue } from "./sliderMath";
import { TABS, TAB_IDS, orderedTabs } from "./tabs";
import { tr } from "../i18n";
import { zh } from "../i18n/tables/zh";
import { ja } from "../i18n/tables/ja";
import { koInterface } from "../i18n/tables/ko";

describe("tab order", () => {
  it("puts a tab the stored list lacks at its default place, and drops ids that are no tab", () => {
    // "quick" (default index 4) came after this order was stored.
    const stored = ["library", "exposure", "crop", "styles", "adjust", "color", "detail", "local", "portrait", "export", "tether", "meta", "gone"];
    const order = orderedTabs(stored);
    expect(order.indexOf("quick")).toBe(4);
    expect(order.slice(0, 3)).toEqual(["library", "exposure", "crop"]);
    expect(order).toHaveLength(TAB_IDS.length);
    expect(order).not.toContain("gone");
  });

  it("inserts each missing tab at its default index, or at the end of a shorter list", () => {
    expect(orderedTabs(["meta", "library"]).slice(0, 3)).toEqual(["meta", "crop", "styles"]);
    expect(orderedTabs("not a list")).toEqual([...TAB_IDS]);
  });
});

describe("tab names", () => {
  it("show in every language: the label in English, its Chinese and Japanese rows, Korean as the page writes it", () => {
    const shown = TABS.map((t) => ({ id: t.id, ko: tr(t.name, "ko"), en: tr(t.name, "en"), zh: tr(t.name, "zh"), ja: tr(t.name, "ja") }));
    const want = TABS.map((t) => ({ id: t.id, ko: koInterface[t.label] ?? t.name, en: t.label, zh: zh[t.label], ja: ja[t.label] }));
    expect(shown).toEqual(want);
    for (const s of shown) expect(s.ko).toMatch(/^[\uAC00-\uD7A3·\s]+$/u);
  });
});

describe("section layout", () => {
  it("merges a former deliver tab into export and completes export's order", () => {
    const got = normalizeLayout({
      deliver: { added: ["a", "b"], pinned: ["p"] },
      export: { added: ["b", "c"], order: ["t:Process", "x"] },
    });
    expect(got.deliver).toBeUndefined();
    expect(got.export.added).toEqual(["b", "c", "a"]);
    expect(got.export.pinned).toEqual(["p"]);
    expect(got.export.order).toEqual(["client-gallery", "t:Process", "other-galleries", "x", "a", "b"]);
  });

  it("appends other-galleries when there is no t:Process, and keeps entries already there", () => {
    expect(normalizeLayout({ export: { order: ["y"] } }).export.order).toEqual(["client-gallery", "y", "other-galleries"]);
    const kept = ["other-galleries", "client-gallery", "t:Process"];
    expect(normalizeLayout({ export: { order: kept } }).export.order).toEqual(kept);
    expect(normalizeLayout({ export: { pinned: ["q"] } }).export).toEqual({ pinned: ["q"] });
  });

  it("ignores what is not a layout", () => {
    expect(normalizeLayout(null)).toEqual({});
    expect(normalizeLayout({ exposure: "x", color: { order: ["a", 3] } })).toEqual({ color: { order: ["a"] } });
  });

  it("orders cards: stored order first, then the rest in natural order, without removed ones", () => {
    expect(orderCards(["a", "b", "c", "d"], { order: ["c", "a"], removed: ["d"], added: ["e"] })).toEqual(["c", "a", "b", "e"]);
    expect(placeCards(["a", "b", "c"], { pinned: ["c", "zz"] })).toEqual({ pinned: ["c"], body: ["a", "b"] });
  });

  it("moves a card to another tab and back again", () => {
    const natural = (t: string) => ({ exposure: ["exposure", "hdr"], color: ["wb"] })[t] ?? [];
    const there = moveCardTo({}, "hdr", "exposure", "color", natural);
    expect(there).toEqual({ exposure: { removed: ["hdr"], order: undefined, pinned: undefined }, color: { added: ["hdr"], removed: undefined } });
    const back = moveCardTo(there, "hdr", "color", "exposure", natural);
    expect(orderCards(natural("exposure"), back.exposure)).toEqual(["exposure", "hdr"]);
    expect(orderCards(natural("color"), back.color)).toEqual(["wb"]);
  });
});

describe("slider numbers", () => {
  const exp = { min: -5, max: 5, step: 0.01 };
  const hue = { min: 0, max: 360, step: 0.1 };
  it.each([
    [0.004, exp, 0],
    [0.006, exp, 0.01],
    [7, exp, 5],
    [1.23456, exp, 1.23],
    [33.33, { min: -100, max: 100, step: 1 }, 33],
    [0.55, { min: 0.5, max: 3, step: 0.1 }, 0.6],
    [359.99, hue, 360],
  ])("snap(%s) in %o is %s", (v, r, want) => {
    expect(snap(v, r)).toBe(want);
  });

  it("steps by a hundredth of the range on fine sliders, x10 with Shift, x0.1 with Alt", () => {
    expect(arrowStep(exp, {})).toBeCloseTo(0.1);
    expect(arrowStep(exp, { shift: true })).toBeCloseTo(1);
    expect(arrowStep(exp, { alt: true })).toBeCloseTo(0.01);
    expect(arrowStep({ min: -100, max: 100, step: 1 }, { alt: true })).toBe(1);
    expect(stepped(0.95, 1, exp, {})).toBe(1.05);
    expect(stepped(4.99, 1, exp, { shift: true })).toBe(5);
  });

  it("keeps a typed value as typed, clamped to the range", () => {
    expect(typedValue("1.234", exp)).toBe(1.234);
    expect(typedValue("9", exp)).toBe(5);
    expect(typedValue("-1,5", exp)).toBe(-1.5);
    expect(typedValue("abc", exp)).toBeNull();
    expect(typedValue("  ", exp)).toBeNull();
  });

  it("moves a stepper to the next multiple of its step", () => {
    expect(nextMultiple(1.3, 1, 0.5, 0, 10)).toBe(1.5);
    expect(nextMultiple(1.5, 1, 0.5, 0, 10)).toBe(2);
    expect(nextMultiple(1.5, -1, 0.5, 0, 10)).toBe(1);
    expect(nextMultiple(0.2, -1, 0.5, 0, 10)).toBe(0);
  });
});

describe("dotted paths", () => {
  it("reads, creates on the way, and deletes with undefined", () => {
    const o: Record<string, unknown> = { a: { b: 1 }, list: [{ x: 1 }, { x: 2 }] };
    expect(getPath(o, "a.b")).toBe(1);
    expect(getPath(o, "list.1.x")).toBe(2);
    expect(getPath(o, "a.b.c")).toBeUndefined();
    setPath(o, "liquify.face.eyes", 3);
    expect(o.liquify).toEqual({ face: { eyes: 3 } });
    setPath(o, "list.0.x", 9);
    expect(o.list).toEqual([{ x: 9 }, { x: 2 }]);
    setPath(o, "a.b", undefined);
    expect(o.a).toEqual({});
    setPath(o, "missing.deep", undefined);
    expect("missing" in o).toBe(false);
  });

  it("copies values so a later change of the source does not reach the record", () => {
    const value = { eyes: 1 };
    const o = {};
    setPath(o, "face", value);
    value.eyes = 2;
    expect(o).toEqual({ face: { eyes: 1 } });
  });

  it("writes values into another photo's fields without touching their siblings", () => {
    const other = defaultAdjust();
    other.sharpen.amount = 120;
    other.noise.color = 70;
    const got = fieldsFor(other, { "sharpen.radius": 2, "noise.luma": 5, exposure: 1 });
    expect(got).toEqual({ sharpen: { ...other.sharpen, radius: 2 }, noise: { ...other.noise, luma: 5 }, exposure: 1 });
    expect(other.sharpen.radius).toBe(1);
    expect(fieldsFor(other, { "lut.amount": 50 })).toEqual({ lut: { amount: 50 } });
  });
});

describe("bound sliders", () => {
  it("default to the field's value in a fresh record wherever the record holds the field", () => {
    const fresh = defaultAdjust();
    for (const d of BOUND_SLIDERS) {
      const v = getPath(fresh, d.path);
      if (v !== undefined) expect([d.path, boundDefault(d.path)]).toEqual([d.path, v]);
    }
    expect(boundDefault("noise.luma")).toBe(20);
    expect(boundDefault("balance.shadows.hue")).toBe(220);
    expect(boundDefault("lut.amount")).toBe(100);
    expect(boundDefault("lens.sharpFalloff")).toBe(0);
  });

  it("every default lies in its range and every bound field is numeric in a fresh record or absent", () => {
    const fresh = defaultAdjust();
    for (const d of BOUND_SLIDERS) {
      const def = boundDefault(d.path);
      expect(def >= d.min && def <= d.max, d.path).toBe(true);
      const v = getPath(fresh, d.path);
      expect(v === undefined || typeof v === "number", d.path).toBe(true);
    }
  });
});
