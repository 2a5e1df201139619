// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { testRoot } from "../core/testRoot";
import { ask, choose, DialogHost } from "./dialogs";
import { performAction } from "./actions";
import { useUpdate } from "./update";
import { dispatchKey } from "./keyboard";
import { useStore } from "../store";

const dom = testRoot();
beforeEach(async () => {
  await dom.render(<DialogHost />);
});

const buttons = () => [...dom.host.querySelectorAll("button")].map((b) => b.textContent);
const click = async (label: string) => {
  const b = [...dom.host.querySelectorAll("button")].find((x) => x.textContent === label)!;
  await act(async () => b.click());
};

describe("the dialog host", () => {
  it("shows 닫기, the options and the last one as the main button, and answers by index", async () => {
    let p!: Promise<number | null>;
    await act(async () => void (p = choose("어느 것?", ["A", "B", "C"], ["한 줄"])));
    expect(dom.host.querySelector(".modal-h")?.textContent).toBe("어느 것?");
    expect(buttons()).toEqual(["닫기", "A", "B", "C"]);
    await click("B");
    await expect(p).resolves.toBe(1);
    expect(dom.host.querySelector(".modal")).toBeNull();
  });

  it("a newer dialog takes the place of the showing one, whose caller gets null", async () => {
    let first!: Promise<string | null>;
    let second!: Promise<string | null>;
    await act(async () => void (first = ask("이름", "옛 이름")));
    await act(async () => void (second = ask("다른 이름", "새 이름")));
    await expect(first).resolves.toBeNull();
    const input = dom.host.querySelector("input")!;
    expect(input.value).toBe("새 이름");
    // Enter in the field is the main button; the key stays inside the dialog.
    let reachedPage = false;
    const onKey = () => (reachedPage = true);
    window.addEventListener("keydown", onKey);
    await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    window.removeEventListener("keydown", onKey);
    await expect(second).resolves.toBe("새 이름");
    expect(reachedPage).toBe(false);
  });

  it("Escape in the field and a click outside dismiss with null", async () => {
    let p!: Promise<string | null>;
    await act(async () => void (p = ask("이름")));
    await act(async () => void dom.host.querySelector("input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await expect(p).resolves.toBeNull();
    await act(async () => void (p = ask("이름")));
    const back = dom.host.querySelector(".modal-back")!;
    await act(async () => void back.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true })));
    await expect(p).resolves.toBeNull();
  });
});

describe("during a blocking update", () => {
  it("runs no shortcut and no action", () => {
    useStore.setState({ zoom: "fit", filterRating: 0 });
    useUpdate.setState({ blocking: true });
    try {
      expect(performAction("filter.stars.4")).toBe(false);
      const e = new KeyboardEvent("keydown", { key: ".", code: "Period" });
      expect(dispatchKey(e)).toBe(false);
      expect(useStore.getState()).toMatchObject({ zoom: "fit", filterRating: 0 });
    } finally {
      useUpdate.setState({ blocking: false });
    }
    const e = new KeyboardEvent("keydown", { key: ".", code: "Period" });
    expect(dispatchKey(e)).toBe(true);
    expect(useStore.getState().zoom).toBe(1);
  });
});
