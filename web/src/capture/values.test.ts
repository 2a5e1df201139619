import { describe, expect, it } from "vitest";
import { battPct, camShort, exposureOf, isKelvinWb, remoteFixed, remoteStep, remoteValue, stepValue } from "./values";

describe("camera values", () => {
  it("reads battery texts as percentages", () => {
    const cases: [string | null, number | null][] = [
      ["75%", 75], [" 40 % ", 40], ["120", 100], ["3/4", 75], ["3 / 0", null], ["Near empty", 5],
      ["Empty", 0], ["Full", 100], ["battery low", 20], ["", null], [null, null], ["unknown", null],
    ];
    for (const [text, want] of cases) expect([text, battPct(text)]).toEqual([text, want]);
  });

  it("writes setting values short", () => {
    const cases: [string, string, string][] = [
      ["aperture", "1280/256", "ƒ/5.6"],
      ["shutter", "1792/256", "1/125"],
      ["shutter", "-256/256", "2s"],
      ["expcomp", "-2/3", "\u22120.7 EV"],
      ["expcomp", "0/3", "±0 EV"],
      ["expcomp", "3/3", "+1 EV"],
      ["expcomp", "0.3", "+0.3 EV"],
      ["aperture", "f/8", "ƒ/8"],
      ["aperture", "F4", "ƒ/4"],
      ["aperture", "2.8", "ƒ/2.8"],
      ["iso", "400", "ISO 400"],
      ["iso", "Auto", "Auto"],
      ["shutter", "1/250", "1/250"],
      ["shutter", "0.008", "1/125"],
      ["shutter", "30", "30s"],
      ["shutter", "2.5s", "2.5s"],
      ["format", "RAW", "RAW"],
      ["wb", "", "–"],
    ];
    for (const [key, value, want] of cases) expect([key, value, camShort(key, value)]).toEqual([key, value, want]);
  });

  it("writes the big values of the remote rows", () => {
    const cases: [string, string, string][] = [
      ["iso", "Auto ISO", "AUTO"],
      ["iso", "800", "800"],
      ["aperture", "f/5.6", "5.6"],
      ["shutter", "1792/256", "1/125"],
      ["shutter", "1/60s", "1/60"],
      ["shutter", "0.5", "0.5\""],
      ["shutter", "2", "2\""],
      ["shutter", "0.01", "1/100"],
      ["shutter", "Bulb", "BULB"],
      ["wb", "Daylight", "주광"],
      ["wb", "DirectSunlight", "주광"],
      ["wb", "Auto", "자동"],
      ["wb", "Auto (White)", "자동 W"],
      ["wb", "AWB Ambience", "자동 A"],
      ["wb", "Fluorescent H", "형광등"],
      ["wb", "Custom 2", "커스텀"],
      ["wb", "Choose Color Temperature", "색온도"],
      ["wb", "Sodium", "Sodium"],
      ["ctemp", "5499.6", "5500"],
      ["ctemp", "", "–"],
    ];
    for (const [key, value, want] of cases) expect([key, value, remoteValue(key, value)]).toEqual([key, value, want]);
    expect([isKelvinWb("Color Temperature"), isKelvinWb(" K "), isKelvinWb("Daylight")]).toEqual([true, true, false]);
  });

  it("ranks values by exposure, higher always brighter", () => {
    expect(exposureOf("shutter", "1/125")).toBeCloseTo(-Math.log2(125));
    expect(exposureOf("aperture", "f/4")).toBeCloseTo(-4);
    expect(exposureOf("iso", "400")).toBeCloseTo(Math.log2(400));
    expect(exposureOf("expcomp", "-1/3")).toBeCloseTo(-1 / 3);
    expect([exposureOf("iso", "Auto"), exposureOf("shutter", "Bulb"), exposureOf("aperture", "0"), exposureOf("format", "RAW")]).toEqual([null, null, null, null]);
  });

  it("steps to the next brighter or darker choice and stops at the ends", () => {
    const shutter = ["1/100", "1/125", "1/160", "Bulb"];
    expect(stepValue("shutter", "1/125", shutter, 1)).toBe("1/100");
    expect(stepValue("shutter", "1/125", shutter, -1)).toBe("1/160");
    expect(stepValue("shutter", "1/100", shutter, 1)).toBeNull();
    expect(stepValue("shutter", "Bulb", shutter, 1)).toBeNull();
    expect(stepValue("aperture", "f/5.6", ["f/4", "f/5.6", "f/8"], 1)).toBe("f/4");
    expect(stepValue("iso", "400", [], 1)).toBeNull();
  });

  it("moves along the remote steps", () => {
    expect(remoteStep("b", ["a", "b", "c"], 1)).toBe("c");
    expect(remoteStep("a", ["a", "b", "c"], -1)).toBeNull();
    expect(remoteStep("x", ["a", "b"], 1)).toBe("a");
    expect(remoteStep("x", [], 1)).toBeNull();
    expect(remoteFixed({ readonly: false, choices: ["1"] })).toBe(true);
    expect(remoteFixed({ readonly: true, choices: ["1", "2"] })).toBe(true);
    expect(remoteFixed({ readonly: false, choices: ["1", "2"] })).toBe(false);
  });
});
