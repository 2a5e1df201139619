import { describe, expect, it } from "vitest";
import { makerOf, normalizeModel, supportOf, wrongUsbMode } from "./makers";

describe("camera makers", () => {
  it("finds the maker by name in pattern order, else by USB vendor id", () => {
    const cases: [string, number | null, string | null][] = [
      ["Leica SL2 (Panasonic)", null, "leica"],
      ["Canon EOS R5", null, "canon"],
      ["EOS R6", null, "canon"],
      ["ILCE-7M4", null, "sony"],
      ["Alpha 7 IV", null, "sony"],
      ["OM-1", null, "om"],
      ["OM System OM-5", null, "om"],
      ["Z 6_2", 0x04b0, "nikon"],
      ["PTP camera", 0x04da, "panasonic"],
      ["PTP camera", 0x1234, null],
      ["Geoseos 1", null, null],
    ];
    for (const [name, vendor, maker] of cases) expect([name, makerOf(name, vendor)]).toEqual([name, maker]);
  });

  it("brings a model and its table entry to the same form", () => {
    expect(normalizeModel("Z 6_2", "nikon")).toBe("z6ii");
    expect(normalizeModel("Z6II", "nikon")).toBe("z6ii");
    expect(normalizeModel("EOS-1D X Mark III", "canon")).toBe("eos1dxm3");
    expect(normalizeModel("Canon EOS-1D X Mark III", "canon")).toBe("eos1dxm3");
    expect(normalizeModel("Sony Alpha A7 III", "sony")).toBe(normalizeModel("ILCE-7M3", "sony"));
    expect(normalizeModel("Leica S (Typ 007)", "leica")).toBe("styp007");
    expect(normalizeModel("GFX100 II", "fujifilm")).toBe("gfx100m2");
  });

  it("says whether the maker lists a model as able to tether", () => {
    const cases: [string, number | null, string][] = [
      ["Z 6_2", 0x04b0, "yes"],
      ["Nikon DSC D3500", null, "no"],
      ["Nikon COOLPIX P1000", 0x04b0, "no"],
      ["COOLPIX P1000", 0x04b0, "no"],
      ["Canon PowerShot G7 X", null, "no"],
      ["Canon EOS R5", null, "yes"],
      ["Canon EOS R5 C", null, "yes"],
      ["Canon EOS R9000", null, "unknown"],
      ["Fujifilm X100VI", null, "no"],
      ["Fujifilm X-T30 II", null, "no"],
      ["Panasonic DC-TZ99", null, "no"],
      ["Panasonic DC-S5M2", null, "yes"],
      ["Olympus TG-6", null, "no"],
      ["Sony ILCE-7RM4A", null, "yes"],
      ["Some Webcam", null, "unknown"],
    ];
    for (const [name, vendor, support] of cases) expect([name, supportOf(name, vendor).support]).toEqual([name, support]);
    expect(supportOf("Nikon Z 8").software).toBe("NX Tether / Camera Control Pro 2");
    expect(supportOf("Webcam")).toEqual({ support: "unknown", maker: null });
  });

  it("knows gphoto2's names of cameras in card-reading modes", () => {
    expect(wrongUsbMode("Nikon DSC D750 (MTP)")).toBe(true);
    expect(wrongUsbMode("Sony ILCE-7M3 (MTP mode) ")).toBe(true);
    expect(wrongUsbMode("Canon (PictBridge mode)")).toBe(true);
    expect(wrongUsbMode("Sony DSC (UMS Mode)")).toBe(true);
    expect(wrongUsbMode("Sony Alpha-A7 III (PTP mode)")).toBe(false);
    expect(wrongUsbMode("Nikon Z 6")).toBe(false);
  });
});
