// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { LANGS, defaultLang, langTag, setLang, useLang } from "./index";

describe("default language", () => {
  it.each([
    // stored, preferred list, single preferred, expected
    ["ja", ["ko-KR"], "ko-KR", "ja"],
    ["fr", ["zh-CN", "en"], "zh-CN", "zh"],
    [null, ["de-DE", "ja-JP", "en-US"], "de-DE", "ja"],
    [null, ["de-DE"], "KO-kr", "ko"],
    [null, ["fr-FR", "de"], "es", "en"],
    [null, [], undefined, "en"],
    [null, undefined, "zh-TW", "zh"],
    ["", ["EN-gb"], undefined, "en"],
  ] as const)("stored %s, preferred %j, single %s -> %s", (stored, list, single, want) => {
    expect(defaultLang(stored, list, single)).toBe(want);
  });
});

describe("languages", () => {
  afterEach(() => setLang("ko"));

  it("lists the four languages in menu order with document tags", () => {
    expect(LANGS.map((l) => [l.id, l.name])).toEqual([
      ["ko", "한국어"],
      ["en", "English"],
      ["zh", "简体中文"],
      ["ja", "日本語"],
    ]);
    expect(LANGS.map((l) => langTag(l.id))).toEqual(["ko", "en", "zh-Hans", "ja"]);
  });

  it("stores the choice and switches the store", () => {
    setLang("zh");
    expect(localStorage.getItem("halvane.lang")).toBe("zh");
    expect(useLang.getState().lang).toBe("zh");
    setLang("bogus" as never);
    expect(useLang.getState().lang).toBe("zh");
  });
});
