import { describe, expect, it } from "vitest";
import { defaultAdjust } from "./adjust";
import { describeChange, stepDescription } from "./changes";
import { lookup } from "../i18n/lookup";
import { blendRecords, BUILTIN_STYLES, mergeStyle } from "./styles";

describe("blendRecords", () => {
  type R = Record<string, unknown>;
  const a: R = { n: 0, s: "a", on: false, list: [0, 10], uneven: [1], only: { x: 1 }, o: { p: 2, q: 4, keep: 7 } };
  const b: R = { n: 10, s: "b", on: true, list: [10, 20], uneven: [1, 2], only: { x: 1 }, o: { p: 4, q: 8, extra: 1 } };
  it.each([
    [-1, a],
    [0, a],
    [1, b],
    [3, b],
  ])("at t = %s gives a copy of one end", (t, want) => {
    const got = blendRecords(a, b, t);
    expect(got).toEqual(want);
    expect(got).not.toBe(want);
  });

  it("interpolates numbers and equal arrays, switches the rest at one half, keeps keys only in a", () => {
    const quarter = blendRecords(a, b, 0.25);
    expect(quarter).toMatchObject({ n: 2.5, s: "a", on: false, list: [2.5, 12.5], uneven: [1] });
    expect(quarter.o).toEqual({ p: 2.5, q: 5, keep: 7 });
    const half = blendRecords(a, b, 0.5);
    expect(half).toMatchObject({ s: "b", on: true, uneven: [1, 2] });
    expect(half.o).toEqual({ p: 3, q: 6, keep: 7, extra: 1 });
    expect(blendRecords(a, b, NaN)).toEqual(a);
  });
});

describe("styles", () => {
  it("lay their settings over the record and keep the fields they do not name", () => {
    const rec = defaultAdjust();
    rec.crop = { ...rec.crop, w: 0.5 };
    rec.exposure = 1.2;
    const matte = BUILTIN_STYLES.find((s) => s.name === "Matte Film")!;
    const out = mergeStyle(rec, matte.adjust);
    expect(out).toMatchObject({ contrast: -10, saturation: -12, grain: 20, exposure: 1.2 });
    expect(out.crop.w).toBe(0.5);
    expect(out.curves.master).toEqual([
      { x: 0, y: 0.07 },
      { x: 0.25, y: 0.278 },
      { x: 0.75, y: 0.77 },
      { x: 1, y: 0.95 },
    ]);
    expect(rec.contrast).toBe(0);
    expect(new Set(BUILTIN_STYLES.map((s) => s.group))).toEqual(new Set(["Portrait", "Color", "Film", "B&W"]));
  });
});

describe("change descriptions", () => {
  const d = defaultAdjust();
  const edit = (patch: Record<string, unknown>) => ({ ...defaultAdjust(), ...patch }) as typeof d;
  it.each([
    [d, "", "none"],
    [edit({ exposure: 1 }), "노출 +0.00 → +1.00", "signed exposure"],
    [edit({ exposure: -0.456 }), "노출 +0.00 → -0.46", "negative exposure"],
    [edit({ rotate: 1 }), "회전 0° → 90°", "quarter turns in degrees"],
    [edit({ contrast: 12.345, bw: true }), "대비 0 → 12.35 · 흑백 켬", "rounded number and a switch"],
    [edit({ wb: { mode: "custom", temp: 4321.4, tint: 0 } }), "화이트 밸런스 4321K", "white balance"],
    [edit({ layers: [{}, {}] }), "레이어 2개 추가", "list grew"],
    [edit({ curves: { ...d.curves, master: [] } }), "커브", "other values by label"],
    [edit({ someNewField: 1 }), "someNewField", "unknown field by key"],
    [edit({ exposure: 1, contrast: 1, brightness: 1, saturation: 1, vibrance: 1 }), "5가지 보정 (스타일·붙여넣기·초기화)", "five fields"],
  ])("%#: %s", (after, want) => {
    expect(describeChange(d, after as typeof d)).toBe(want);
  });

  it("reads lists shrinking and changing, and translates its pieces", () => {
    const two = edit({ spots: [1, 2] });
    expect(describeChange(two, edit({ spots: [1] }))).toBe("스팟·힐 1개 삭제");
    expect(describeChange(two, edit({ spots: [1, 3] }))).toBe("스팟·힐 수정");
    const en = (s: string) => lookup(s, "en") ?? s;
    expect(describeChange(d, edit({ bw: true, layers: [{}] }), en)).toBe("Black & White On · Layers 1 added");
    expect(describeChange(d, edit({ exposure: 1, contrast: 1, brightness: 1, saturation: 1, vibrance: 1 }), en)).toBe("5 adjustments (style, paste, reset)");
  });
});

describe("the step undo or redo would take", () => {
  const d = defaultAdjust();
  const one = { ...d, exposure: 1 };
  const two = { ...one, bw: true };
  it.each([
    ["nothing to undo", [], d, [], false, null],
    ["undo names the last change", [d, one], two, [], false, "흑백 켬"],
    ["redo names the next change", [d], one, [two], true, "흑백 켬"],
    ["undo after an undo", [d], one, [two], false, "노출 +0.00 → +1.00"],
    ["nothing to redo", [d], one, [], true, null],
    ["a step that changed nothing", [one], { ...one }, [], false, "변경 없음"],
  ])("%s", (_, past, current, future, redo, want) => {
    expect(stepDescription(past as (typeof d)[], current as typeof d, future as (typeof d)[], redo as boolean)).toBe(want);
  });
});
