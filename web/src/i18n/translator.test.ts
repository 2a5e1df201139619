// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLang, startTranslator } from "./index";

const settle = () => new Promise<void>((r) => setTimeout(r, 0));

let stop: () => void = () => {};

function mount(html: string): void {
  document.body.innerHTML = html;
}

const $ = (sel: string): HTMLElement => document.querySelector(sel) as HTMLElement;

beforeEach(() => setLang("ko"));
afterEach(() => {
  stop();
  document.body.innerHTML = "";
  setLang("ko");
});

describe("document translator", () => {
  it("translates text and the three attributes, leaving marked and code elements alone", () => {
    mount(`
      <div id="box" title="닫기" data-x="취소">
        <span id="t">취소</span>
        <input id="i" placeholder="프리셋 이름" aria-label="검색">
        <span id="notr" data-notr title="닫기">취소<b id="inner" title="닫기">닫기</b></span>
        <script id="s">var a = "취소";</script>
        <textarea id="ta">취소</textarea>
      </div>`);
    setLang("en");
    stop = startTranslator();
    expect(document.documentElement.lang).toBe("en");
    expect($("#t").textContent).toBe("Cancel");
    expect($("#box").title).toBe("Close");
    expect($("#box").dataset.x).toBe("취소");
    expect($("#i").getAttribute("placeholder")).toBe("Preset name");
    expect($("#i").getAttribute("aria-label")).toBe("Search");
    expect($("#notr").textContent).toBe("취소닫기");
    expect($("#notr").title).toBe("닫기");
    expect($("#inner").title).toBe("닫기");
    expect($("#s").textContent).toBe('var a = "취소";');
    expect(($("#ta") as HTMLTextAreaElement).value).toBe("취소");
  });

  it("re-translates from the Korean source on every switch and restores it", async () => {
    mount(`<p id="p" title="확인">사진을 먼저 선택하세요</p>`);
    stop = startTranslator();
    expect($("#p").textContent).toBe("사진을 먼저 선택하세요");
    setLang("en");
    expect($("#p").textContent).toBe("Select a photo first");
    expect($("#p").title).toBe("OK");
    setLang("zh");
    expect(document.documentElement.lang).toBe("zh-Hans");
    expect($("#p").textContent).toBe("请先选择照片");
    setLang("ja");
    expect($("#p").textContent).toBe("先に写真を選択してください");
    setLang("ko");
    expect($("#p").textContent).toBe("사진을 먼저 선택하세요");
    expect($("#p").title).toBe("확인");
  });

  it("follows the page's own changes: added nodes, new text, new attributes", async () => {
    mount(`<div id="root"><span id="s">취소</span></div>`);
    setLang("en");
    stop = startTranslator();

    const added = document.createElement("button");
    added.title = "닫기";
    added.innerHTML = "<em>확인</em>";
    $("#root").append(added);
    const marked = document.createElement("span");
    marked.setAttribute("data-notr", "");
    marked.textContent = "확인";
    $("#root").append(marked);
    ($("#s").firstChild as Text).data = "삭제";
    $("#s").setAttribute("aria-label", "검색");
    await settle();

    expect(added.title).toBe("Close");
    expect(added.textContent).toBe("OK");
    expect(marked.textContent).toBe("확인");
    expect($("#s").textContent).toBe("Delete");
    expect($("#s").getAttribute("aria-label")).toBe("Search");

    // The new Korean text, not the first one, is the source after a switch back.
    setLang("ko");
    expect($("#s").textContent).toBe("삭제");
  });

  it("keeps a blank between a count and its translated suffix", () => {
    mount(`<p id="p">3<!---->장을 열었어요</p>`);
    setLang("en");
    stop = startTranslator();
    expect($("#p").textContent).toBe("3 photos opened");
    setLang("ja");
    expect($("#p").textContent).toBe("3枚を開きました");
  });

  it("writes translations as text, never as markup", async () => {
    mount(`<p id="p"></p>`);
    setLang("en");
    stop = startTranslator();
    $("#p").textContent = "폴더 열기: <b>x</b><img src=x onerror=alert(1)>";
    await settle();
    expect($("#p").textContent).toBe("Open folder: <b>x</b><img src=x onerror=alert(1)>");
    expect($("#p").children.length).toBe(0);
  });
});
