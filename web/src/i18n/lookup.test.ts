import { describe, expect, it } from "vitest";
import { lookup, tr } from "./index";
import { enRules, koRules } from "./tables/rules";

describe("templates and rules", () => {
  it("fills a template, translating the values, in every language", () => {
    expect(tr("12장에 노출 복사했어요", "en")).toBe("Copied Exposure to 12 photos");
    expect(tr("12장에 Foo 복사했어요", "en")).toBe("Copied Foo to 12 photos");
    expect(tr("12장에 노출 복사했어요", "zh")).toBe("已将 曝光 复制到 12 张照片");
    expect(tr("12장에 노출 복사했어요", "ja")).toBe("露光量 を 12 枚にコピーしました");
  });

  it("reorders numbered values and reaches Chinese through a template dropped for lacking letters", () => {
    expect(tr("2026년 11월 27일", "en")).toBe("11/27/2026");
    expect(tr("2026년 11월 27일", "zh")).toBe("2026年11月27日");
  });

  it.each([
    ["피부 보정", "en", "Skin Retouch"],
    ["피부 보정", "zh", "皮肤修饰"],
    ["피부 보정", "ja", "肌のレタッチ"],
    ["Favorites", "ko", "즐겨찾기"],
    ["images", "ko", "장"],
    ["(open a folder or create a session)", "ko", "(폴더를 열거나 세션을 만드세요)"],
    ["3 selected", "ko", "3장 선택"],
    ["Connected to server", "zh", "已连接服务器"],
    ["Connected to server", "ja", "サーバーに接続しました"],
    ["Amount", "ko", "Amount"],
    ["1,204장에 적용했어요", "en", "Applied to 1,204 photos"],
  ] as const)("%s in %s is %s", (text, lang, want) => {
    expect(tr(text, lang)).toBe(want);
  });

  it("reaches Chinese and Japanese for texts the English rules translate", () => {
    expect(tr("5장에 적용했어요", "zh")).toBe("已应用到 5 张照片");
    expect(tr("5장에 적용했어요", "ja")).toBe("5 枚に適用しました");
  });

  it("gives nothing for texts without letters and for language names", () => {
    expect(lookup("12 / 30", "en")).toBeNull();
    expect(lookup("한국어", "en")).toBeNull();
    expect(tr("  ", "en")).toBe("  ");
  });

  it("uses a one-value template only when the value is there", () => {
    expect(tr("컷", "en")).toBe("컷");
    expect(tr("{0}컷", "en")).toBe("{0} shots");
  });
});

describe("tr's fallbacks", () => {
  it("keeps a trailing key hint", () => {
    expect(tr("모든 보정 초기화 (⇧⌘R)", "en")).toBe("Reset All Adjustments (⇧⌘R)");
    expect(tr("내보내기(⌘E)", "en")).toBe("Export(⌘E)");
    expect(tr("레이어 (F7)", "ja")).toBe("レイヤー (F7)");
  });

  it("translates a breadcrumb part by part", () => {
    expect(tr("라이브러리 › 레이어", "en")).toBe("Library › Layers");
    expect(tr("라이브러리 › 레이어", "zh")).toBe("图库 › 图层");
  });

  it("translates a status line part by part when a short template would leave Korean in it", () => {
    // "셀렉 완료: {0}" matches the whole line, but its value is four parts joined by " · ".
    const line = "셀렉 완료: 3장을 Selects에 현상 · 요청 2건 · 표시·리퀴파이 1장 · 고객 리퀴파이 1장 적용";
    expect(tr(line, "en")).toBe("Selection done: 3 developed into Selects · 2 requests · 1 markups and liquify images · Client liquify applied to 1");
    for (const lang of ["zh", "ja"] as const) expect(tr(line, lang)).not.toMatch(/[\uAC00-\uD7A3]/u);
  });

  it("keeps surrounding whitespace", () => {
    expect(tr("  취소\n", "en")).toBe("  Cancel\n");
  });
});

describe("pattern rules", () => {
  it("are anchored and use only bounded quantifiers outside any group", () => {
    for (const { re } of [...enRules, ...koRules]) {
      const src = re.source.replace(/\\./g, "");
      expect(src.startsWith("^") && src.endsWith("$"), re.source).toBe(true);
      expect(/[*+]|\)[?{]/.test(src), re.source).toBe(false);
    }
  });
});

describe("file names", () => {
  it("are not taken for patterns or templates", () => {
    for (const name of ["3장에 적용했어요.jpg", "IMG_0001.CR3", "a{0}b{1}", "$1$2$&.tif", "{0}장에 {1} 복사했어요.png"]) {
      expect(tr(name, "en")).toBe(name);
    }
  });

  it("are inserted literally as template values", () => {
    expect(tr("폴더 열기: $1 $& 노출.jpg", "en")).toBe("Open folder: $1 $& 노출.jpg");
    expect(tr("폴더 열기: 2026_노출", "zh")).toBe("打开文件夹：2026_노출");
  });

  it("leave adversarial names unchanged, in one pass", () => {
    // Long runs of what the rules and templates look for, without the ending they need.
    const names = [
      "1,".repeat(50_000) + "장에 적용했어요x",
      "9".repeat(100_000) + "장 선택 · " + "9".repeat(100_000),
      "장에 ".repeat(40_000) + "복사했어요!",
      "년 월 ".repeat(40_000),
      "a · ".repeat(20_000) + "b",
    ];
    for (const n of names) expect(tr(n, "en")).toBe(n);
  });
});
