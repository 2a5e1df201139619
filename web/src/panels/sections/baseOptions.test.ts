import { beforeAll, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { profileOptions } from "./BaseCharacteristics";

// The labels are made of translated pieces: read them in the page's own language.
beforeAll(() => setLang("ko"));

describe("the profile choices of a camera", () => {
  it("lists matching, learned looks, the colour-checker profile and DNG profiles in order, other cameras apart", () => {
    const info = { make: "Fujifilm", model: "X-T5", look: "Classic Chrome" };
    const docs = {
      match: { "Fujifilm X-T5 · Classic Chrome": { trained: 12 }, "Fujifilm X-T5": { trained: 30 }, "Sony ILCE-1": {}, "sweep 1": {}, "halvane Test A": {} },
      c1: { "Fujifilm X-T5 · Classic Chrome": { trained: 8 } },
      chart: { "Fujifilm X-T5": { chart: { meanDE: 1.234 } } },
    };
    const { options, others } = profileOptions(info, docs, [{ name: "Adobe Standard", path: "/p/a.dcp" }]);
    expect(options.map((o) => o.value)).toEqual([
      "hvmatch:Fujifilm X-T5 · Classic Chrome",
      "hvmatch:Fujifilm X-T5",
      "hvc1:Fujifilm X-T5 · Classic Chrome",
      "hvchart:Fujifilm X-T5",
      "/p/a.dcp",
    ]);
    expect(options[0].label).toBe("Halvane Studio 카메라 매칭 · Classic Chrome (12장 학습)");
    expect(options[2].label).toBe("Capture One 룩 · Classic Chrome (Capture One 렌더 8장에서 학습)");
    expect(options[3].label).toBe("halvane 컬러체커 보정 (ΔE 1.2)");
    expect(others.map((o) => o.value)).toEqual(["hvmatch:Sony ILCE-1"]);
  });

  it("offers nothing but DNG profiles when no document names the camera", () => {
    const { options, others } = profileOptions({ make: "Sony", model: "ILCE-1" }, { match: null, chart: null, c1: null }, []);
    expect(options).toEqual([]);
    expect(others).toEqual([]);
  });
});
