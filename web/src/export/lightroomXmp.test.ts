import { beforeEach, describe, expect, it } from "vitest";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import { useStore } from "../store";
import { RAW_ONLY, toLightroomXmp, writeLightroomXmp, xmpPathOf } from "./lightroomXmp";
import { hasTool, nodeCalls, withTempDir } from "./testNode";

const node = await nodeCalls();
const exiftool = hasTool(node, "exiftool");

function edited(): Adjust {
  const a = defaultAdjust();
  a.exposure = 0.5;
  a.contrast = -12.4;
  a.highlights = 0;
  a.hsl[0].hue = 9;
  a.hsl[1].hue = 45;
  a.hsl[3].sat = -20;
  a.balance.shadows = { hue: 210, amount: 30, lum: -5 };
  a.calib.gSat = 7;
  a.wb = { mode: "custom", temp: 5200.4, tint: 12 };
  a.curves.master = [{ x: 0, y: 0 }, { x: 0.5, y: 0.5 }, { x: 1, y: 1 }];
  a.curves.r = [{ x: 0, y: 0 }, { x: 1, y: 1 }];
  a.curves.b = [{ x: 0, y: 0.1 }, { x: 1, y: 1 }];
  return a;
}

const attr = (text: string, name: string): string | undefined => new RegExp(`\\s${name}="([^"]*)"`).exec(text)?.[1];


describe("XMP for other raw developers", () => {
  it("writes signed, rounded and clamped values, grades, calibration, rating and label", () => {
    const text = toLightroomXmp(edited(), { rating: 3, label: "green", pick: false });
    const want: Record<string, string | undefined> = {
      "crs:Exposure2012": "+0.50",
      "crs:Contrast2012": "-12",
      "crs:Highlights2012": "0",
      "crs:WhiteBalance": "Custom",
      "crs:Temperature": "5200",
      "crs:Tint": "+12",
      "crs:HueAdjustmentRed": "+30",
      "crs:HueAdjustmentOrange": "+100",
      "crs:HueAdjustmentYellow": undefined,
      "crs:SaturationAdjustmentGreen": "-20",
      "crs:ColorGradeShadowHue": "210",
      "crs:ColorGradeShadowSat": "30",
      "crs:ColorGradeShadowLum": "-5",
      "crs:ColorGradeGlobalHue": undefined,
      "crs:GreenSaturation": "+7",
      "crs:RedHue": undefined,
      "xmp:Rating": "3",
      "xmp:Label": "Green",
      "xmp:CreatorTool": "Halvane Studio",
    };
    for (const [k, v] of Object.entries(want)) expect([k, attr(text, k)]).toEqual([k, v]);
    expect(text).toContain(`<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>128, 128</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>`);
    expect(text).toContain("<crs:ToneCurvePV2012Blue>");
    expect(text).not.toContain("ToneCurvePV2012Red");
    expect(text.startsWith(`<?xpacket begin="\uFEFF" id="W5M0MpCehiHzreSzNTczkc9d"?>\n`)).toBe(true);
    expect(text.endsWith(`</x:xmpmeta>\n<?xpacket end="w"?>\n`)).toBe(true);
  });

  it("leaves out what is at rest: -0.333 is -0.33, plain curves give an empty line, other labels nothing", () => {
    const a = defaultAdjust();
    a.exposure = -0.333;
    const text = toLightroomXmp(a, { rating: 0, label: "orange", pick: false });
    expect(attr(text, "crs:Exposure2012")).toBe("-0.33");
    expect(attr(text, "crs:WhiteBalance")).toBe("As Shot");
    expect(attr(text, "crs:Temperature")).toBeUndefined();
    expect(attr(text, "xmp:Label")).toBeUndefined();
    expect(attr(text, "xmp:Rating")).toBeUndefined();
    expect(text).toContain(`    xmp:CreatorTool="Halvane Studio">\n\n  </rdf:Description>\n`);
    expect(toLightroomXmp(defaultAdjust(), null)).toContain(`crs:Exposure2012="0.00"`);
  });

  it.skipIf(!exiftool)("reads back through exiftool as the values written", () => {
    withTempDir(node, (dir) => {
      const file = `${dir}/a.xmp`;
      node.writeFileSync(file, toLightroomXmp(edited(), { rating: 3, label: "green", pick: false }));
      const [tags] = JSON.parse(String(node.execFileSync("exiftool", ["-j", "-XMP:all", file], { encoding: "utf8" }))) as Record<string, unknown>[];
      expect(tags).toMatchObject({
        Exposure2012: "+0.50",
        Contrast2012: -12,
        HueAdjustmentRed: "+30",
        HueAdjustmentOrange: "+100",
        WhiteBalance: "Custom",
        Rating: 3,
        Label: "Green",
        CreatorTool: "Halvane Studio",
        ToneCurvePV2012: ["0, 0", "128, 128", "255, 255"],
      });
    });
  });

  describe("writing beside raw files", () => {
    const writes: [string, boolean][] = [];
    beforeEach(() => {
      writes.length = 0;
      useStore.setState({
        status: "",
        ensureSidecar: async () => ({ v: 1, meta: { rating: 0, label: null, pick: false }, adjust: defaultAdjust() }) as never,
      });
    });
    const deps = (exists: string[], answer: boolean, fail?: string) => ({
      write: async (path: string, _text: string, overwrite: boolean) => {
        writes.push([path, overwrite]);
        if (fail && path === fail) throw new Error("permission denied");
        if (!overwrite && exists.includes(path)) throw new Error("exists");
      },
      confirm: async () => answer,
    });

    it("only raw files that are not variants; none gives the raw-only status", async () => {
      await writeLightroomXmp(["/p/a.jpg", "/p/b.CR3#v2"], deps([], true));
      expect(writes).toEqual([]);
      expect(useStore.getState().status).toBe(RAW_ONLY);
      expect(xmpPathOf("/p/x.y/IMG.CR3")).toBe("/p/x.y/IMG.xmp");
    });

    it("existing sidecars are kept unless the user says yes", async () => {
      const photos = ["/p/a.NEF", "/p/b.NEF", "/p/c.jpg"];
      await writeLightroomXmp(photos, deps(["/p/b.xmp"], false));
      expect(writes).toEqual([["/p/a.xmp", false], ["/p/b.xmp", false]]);
      expect(useStore.getState().status).toBe("Lightroom용 XMP 1개를 썼어요 (1개는 그대로 둠)");
      writes.length = 0;
      await writeLightroomXmp(photos, deps(["/p/b.xmp"], true));
      expect(writes).toEqual([["/p/a.xmp", false], ["/p/b.xmp", false], ["/p/b.xmp", true]]);
      expect(useStore.getState().status).toBe("Lightroom용 XMP 2개를 썼어요");
    });

    it("any other write error ends the run", async () => {
      await expect(writeLightroomXmp(["/p/a.NEF", "/p/b.NEF"], deps([], true, "/p/a.xmp"))).rejects.toThrow("permission denied");
      expect(writes).toEqual([["/p/a.xmp", false]]);
    });
  });
});
