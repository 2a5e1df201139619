// @vitest-environment jsdom
import { act, useState } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { testRoot } from "../core/testRoot";
import { setLang } from "../i18n";
import { TokenField } from "./TokenField";

const dom = testRoot();
let sent: string[];
let setOutside: (v: string) => void;

function Harness({ start }: { start: string }) {
  const [v, setV] = useState(start);
  setOutside = setV;
  return (
    <TokenField
      value={v}
      tokens={["session", "seq"]}
      placeholder="이름"
      onChange={(t) => {
        sent.push(t);
        setV(t);
      }}
    />
  );
}

async function mount(start: string) {
  await dom.render(<Harness start={start} />);
}
const line = () => dom.host.querySelector<HTMLElement>(".token-field")!;
const chips = () => [...dom.host.querySelectorAll<HTMLElement>(".tok-chip")].map((c) => c.querySelector(".tok-l")!.textContent);
const key = async (k: string, init: KeyboardEventInit = {}) => {
  let ev!: KeyboardEvent;
  await act(async () => void line().dispatchEvent((ev = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }))));
  return ev;
};
/** The caret at the end of the line's last text node, as a click there would put it. */
const caretAtEnd = () => {
  line().focus();
  const last = [...line().childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).pop()!;
  document.getSelection()!.setBaseAndExtent(last, last.nodeValue!.length, last, last.nodeValue!.length);
};
/** What the browser does for a typed letter: the text node changes, then "input" fires. */
const typeLetter = async (ch: string) => {
  const sel = document.getSelection()!;
  const node = sel.focusNode as Text;
  const at = sel.focusOffset;
  node.nodeValue = node.nodeValue!.slice(0, at) + ch + node.nodeValue!.slice(at);
  sel.setBaseAndExtent(node, at + 1, node, at + 1);
  await act(async () => void line().dispatchEvent(new InputEvent("input", { bubbles: true })));
};

beforeAll(() => setLang("ko"));
beforeEach(() => {
  sent = [];
});

describe("the token field", () => {
  it("draws chips with labels and keeps zero-width spaces and the empty mark out of the value", async () => {
    await mount("{session}_{seq:4}");
    expect(chips()).toEqual(["세션 이름", "번호"]);
    expect(line().textContent).toContain("\u200b");
    expect(line().hasAttribute("data-empty")).toBe(false);
    await act(async () => setOutside(""));
    expect(line().hasAttribute("data-empty")).toBe(true);
    expect(line().dataset.placeholder).toBe("이름");
    expect(sent).toEqual([]); // an outside change is not sent back
    await act(async () => setOutside("{seq}"));
    await act(async () => setLang("en"));
    expect(chips()).toEqual(["Number"]);
    await act(async () => setLang("ko"));
  });

  it("turns typed letters into a chip once a token is complete, and one undo takes back a quick run of typing", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    await mount("a");
    caretAtEnd();
    for (const ch of "{seq:4}") await typeLetter(ch);
    expect(sent.at(-1)).toBe("a{seq:4}");
    expect(chips()).toEqual(["번호"]);
    // A pause of more than a second starts a new undo step.
    vi.setSystemTime(Date.now() + 1500);
    caretAtEnd();
    await typeLetter("b");
    expect(sent.at(-1)).toBe("a{seq:4}b");
    await key("z", { ctrlKey: true });
    expect(sent.at(-1)).toBe("a{seq:4}");
    await key("z", { ctrlKey: true });
    expect(sent.at(-1)).toBe("a");
    await key("Z", { ctrlKey: true, shiftKey: true });
    expect(sent.at(-1)).toBe("a{seq:4}");
    await key("y", { ctrlKey: true });
    expect(sent.at(-1)).toBe("a{seq:4}b");
  });

  it("removes a whole chip with Backspace behind it and with its remove button", async () => {
    await mount("{date}_{seq}_x");
    line().focus();
    // The caret right behind the second chip: the start of the text node "_x".
    const tail = [...line().childNodes].pop()!;
    document.getSelection()!.setBaseAndExtent(tail, 0, tail, 0);
    const ev = await key("Backspace");
    expect(ev.defaultPrevented).toBe(true);
    expect(sent.at(-1)).toBe("{date}_x");
    await act(async () => void dom.host.querySelector(".tok-x")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true })));
    expect(sent.at(-1)).toBe("x");
  });

  it("puts a token button's token at the last selection of a field that lost the focus", async () => {
    await mount("ab");
    line().focus();
    const t = line().firstChild!;
    document.getSelection()!.setBaseAndExtent(t, 1, t, 1);
    document.dispatchEvent(new Event("selectionchange"));
    line().blur();
    const seq = [...dom.host.querySelectorAll<HTMLButtonElement>(".token")].find((b) => b.textContent === "+ 번호")!;
    await act(async () => seq.click());
    expect(sent.at(-1)).toBe("a{seq}b");
  });

  it("answers Enter, keeps its keys from the page and ignores keys while composing", async () => {
    const onEnter = vi.fn();
    await dom.render(<TokenField value="x" tokens={[]} onChange={(t) => sent.push(t)} onEnter={onEnter} />);
    let reached = 0;
    const count = () => reached++;
    window.addEventListener("keydown", count);
    await key("Enter");
    await key("Backspace", { isComposing: true });
    window.removeEventListener("keydown", count);
    expect(onEnter).toHaveBeenCalledTimes(1);
    expect(reached).toBe(1); // the composing key is the input method's, not the field's
    expect(sent).toEqual([]);
  });
});
