import { describe, expect, it } from "vitest";
import { accentSet, contrast, hexOf, labOf, parseHex, sliderToZoom, zoomStep, zoomText, zoomToSlider } from "./viewerControls";

describe("Lab readout", () => {
  it.each([
    [[255, 0, 0], [53, 80, 67]],
    [[0, 0, 0], [0, 0, 0]],
    [[255, 255, 255], [100, 0, 0]],
  ])("reads %j as L a b %j", (rgb, want) => {
    const { L, a, b } = labOf(rgb[0], rgb[1], rgb[2]);
    expect([L, a, b].map((v) => Math.round(v) + 0)).toEqual(want);
  });
});

describe("zoom slider", () => {
  it("steps from fit to 0.18, stays in fit going down, tops out at 4", () => {
    expect(zoomStep("fit", 0.5)).toBe(0.18);
    expect(zoomStep("fit", -0.5)).toBe("fit");
    expect(sliderToZoom(2)).toBe(4);
    expect(sliderToZoom(5)).toBe(4);
    expect(sliderToZoom(-2.98)).toBe("fit");
    expect(zoomToSlider(1)).toBe(0);
    expect(zoomStep(1, -0.5)).toBe(0.71);
    expect([zoomText("fit"), zoomText(0.18), zoomText(2)]).toEqual(["맞춤", "18%", "200%"]);
  });
});

describe("accent colour", () => {
  it("takes six hex digits with or without # in either case, and nothing else", () => {
    expect(parseHex("#E8913A")).toEqual([232, 145, 58]);
    expect(parseHex("4a8df0")).toEqual([74, 141, 240]);
    for (const bad of ["#fff", "#12345g", "", null, "rgb(1,2,3)"]) expect(parseHex(bad)).toBeNull();
  });

  it("gives the default its own second colour and computes it for the others; both stand out on the panel", () => {
    expect(accentSet("#e8913a").accent2).toEqual([245, 167, 90]);
    expect(accentSet("#E8913A").accent2).toEqual([245, 167, 90]);
    const blue = accentSet("#4a8df0");
    expect(hexOf(blue.accent2)).not.toBe("#f5a75a");
    for (const c of [blue.accent, blue.accent2]) expect(contrast(c, [38, 38, 41])).toBeGreaterThanOrEqual(4.5);
    expect(contrast(blue.deep, [242, 242, 244])).toBeGreaterThanOrEqual(3);
    // A colour too dark to read is lightened; an unreadable text falls back to the default.
    expect(contrast(accentSet("#101010").accent, [38, 38, 41])).toBeGreaterThanOrEqual(4.5);
    expect(accentSet("nonsense")).toEqual(accentSet("#e8913a"));
  });
});
