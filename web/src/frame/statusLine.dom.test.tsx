// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { testRoot } from "../core/testRoot";
import { setLang, startTranslator } from "../i18n";
import { useStore } from "../store";
import { StatusLine, useStatusLog } from "./statusLog";

const dom = testRoot();
let stop: () => void = () => {};
afterEach(() => {
  stop();
  setLang("ko");
  useStatusLog.setState({ lines: [], unread: 0, open: false });
});

describe("the status line", () => {
  it("keeps the unread count apart from a message ending in a number, named in every language, and opens the log from it", async () => {
    setLang("ko");
    const message = '현상 끝 · "봄" 갤러리 업로드 대기 3장';
    useStore.getState().say(message);
    const lines = Array.from({ length: 7 }, (_, i) => ({ at: i, text: i === 6 ? message : `기록 ${i}` }));
    useStatusLog.setState({ lines, unread: 7, open: false });
    await dom.render(<StatusLine />);
    const text = dom.host.querySelector("[data-testid=status]")!;
    const badge = dom.host.querySelector(".status-badge") as HTMLElement;
    expect(text.textContent).toBe(message);
    expect(badge.classList.contains("badge")).toBe(true);
    expect(badge.textContent).toBe("7");
    expect(text.contains(badge)).toBe(false);

    const titles: Record<string, string> = {};
    stop = startTranslator();
    for (const lang of ["ko", "en", "zh", "ja"] as const) {
      act(() => setLang(lang));
      titles[lang] = badge.title;
    }
    expect(titles).toEqual({ ko: "읽지 않은 기록 7개", en: "7 unread entries", zh: "7 条未读记录", ja: "未読の記録 7 件" });

    await act(async () => badge.click());
    expect(dom.host.querySelector(".status-badge")).toBeNull();
    expect(useStatusLog.getState().unread).toBe(0);
    expect(dom.host.querySelectorAll(".status-pop .status-row")).toHaveLength(7);
  });
});
