import { useLang } from "../i18n";
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { actionForKey, assignKey, defaultKeymap, keyLabel, keyString, loadKeymap, normalizeKey, saveKeymap, shownText, type KeyLike } from "./keys";
import { accelerator, menuTree } from "./menu";
import { ACTIONS } from "./registry";

const press = (code: string, key: string, mods: string = ""): KeyLike => ({
  code,
  key,
  ctrlKey: mods.includes("C"),
  altKey: mods.includes("A"),
  shiftKey: mods.includes("S"),
  metaKey: mods.includes("M"),
});

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  setKeyValueStore(storage);
});

describe("keyString", () => {
  it.each([
    ["Ctrl+Z is the command key", press("KeyZ", "z", "C"), "cmd+z"],
    ["Shift+Ctrl+Z keeps the fixed modifier order", press("KeyZ", "Z", "SC"), "shift+cmd+z"],
    ["number-pad plus with shift is the plus key alone", press("NumpadAdd", "+", "S"), "+"],
    ["main-keyboard equals with shift keeps shift", press("Equal", "+", "S"), "shift+="],
    ["a letter comes from the physical key, not the layout", press("KeyQ", "ㅂ"), "q"],
    ["shift with a digit is written", press("Digit8", "*", "S"), "shift+8"],
    ["number-pad digits are digits", press("Numpad3", "3"), "3"],
    ["alt and ctrl with an arrow", press("ArrowLeft", "ArrowLeft", "AC"), "alt+cmd+arrowleft"],
    ["the blank is space", press("Space", " "), "space"],
    ["del is delete", press("Delete", "Del"), "delete"],
    ["shifted punctuation without a physical mapping drops shift", press("IntlRo", "?", "S"), "?"],
    ["backslash", press("Backslash", "\\", "SC"), "shift+cmd+backslash"],
    ["a function key", press("F2", "F2"), "f2"],
    ["number-pad enter", press("NumpadEnter", "Enter"), "enter"],
    ["Super stands in for the Mac's control modifier", press("Equal", "=", "MC"), "ctrl+cmd+="],
  ])("%s", (_n, e, want) => {
    expect(keyString(e)).toBe(want);
  });

  it("gives nothing for a modifier or a composition key alone", () => {
    for (const [code, key] of [["ShiftLeft", "Shift"], ["ControlLeft", "Control"], ["AltRight", "Alt"], ["MetaLeft", "Meta"], ["Lang1", "HangulMode"]])
      expect(keyString(press(code, key))).toBe("");
    // A letter key pressed while an input method composes still counts.
    expect(keyString({ ...press("KeyA", "Process"), isComposing: true })).toBe("a");
  });
});

describe("key strings, labels and menu accelerators", () => {
  it("normalises modifier order and keeps the plus key", () => {
    expect(normalizeKey("cmd+shift+z")).toBe("shift+cmd+z");
    expect(normalizeKey("shift+cmd++")).toBe("shift+cmd++");
    expect(normalizeKey("CMD+ALT+CTRL+=")).toBe("ctrl+alt+cmd+=");
    expect(normalizeKey("")).toBe("");
  });

  it("shows the command key as Ctrl on this desktop", () => {
    expect(keyLabel("shift+cmd+z")).toBe("Shift+Ctrl+Z");
    expect(keyLabel("cmd++")).toBe("Ctrl++");
    expect(keyLabel("alt+arrowdown")).toBe("Alt+↓");
    expect(keyLabel("")).toBe("—");
  });

  it.each([
    ["shift+cmd+z", "Cmd+Shift+Z"],
    ["ctrl+alt+cmd+-", "Cmd+Ctrl+Alt+Minus"],
    ["shift+cmd+backslash", "Cmd+Shift+Backslash"],
    ["alt+cmd+arrowleft", "Cmd+Alt+Left"],
    ["f2", "F2"],
    ["shift+t", null],
    ["m", null],
  ])("accelerator of %s", (k, want) => {
    expect(accelerator(k)).toBe(want);
  });

  it("puts plain keys into the label and modified ones into the accelerator", () => {
    const items = menuTree().flatMap((m) => m.items);
    const undo = items.find((i) => i.type === "action" && i.id === "edit.undo");
    expect(undo).toMatchObject({ accelerator: "Cmd+Z" });
    const flat = (list: typeof items): typeof items => list.flatMap((i) => (i.type === "submenu" ? flat(i.items) : [i]));
    const rate = flat(items).find((i) => i.type === "action" && i.id === "rate.3");
    expect(rate).toMatchObject({ label: expect.stringMatching(/ {3}3$/) });
    expect(rate && "accelerator" in rate ? rate.accelerator : undefined).toBeUndefined();
  });
});

describe("the registry and the key map", () => {
  it("has every id once, with the ratings, tab and rating-filter actions registered", () => {
    const ids = ACTIONS.map((a) => a.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ["rate.0", "rate.5", "tab.1", "tab.7", "filter.stars.0", "filter.stars.5", "palette", "edit.undo"]) expect(ids).toContain(id);
    // No two actions share a default key.
    const keys = ACTIONS.map((a) => a.key).filter(Boolean);
    expect(new Set(keys).size).toBe(keys.length);
    for (const a of ACTIONS) expect(normalizeKey(a.key)).toBe(a.key);
  });

  it("finds actions by their current and alternative keys", () => {
    const map = defaultKeymap();
    expect(actionForKey(map, "shift+cmd+z")).toBe("edit.redo");
    expect(actionForKey(map, "cmd+z")).toBe("edit.undo");
    expect(actionForKey(map, "cmd++")).toBe("zoom.in");
    expect(actionForKey(map, "delete")).toBe("file.delete");
    expect(actionForKey(map, "shift+q")).toBeNull();
    // An alternative key stops working once the user gave the action another key.
    const moved = assignKey(map, "zoom.in", "alt+z");
    expect(actionForKey(moved, "cmd++")).toBeNull();
    expect(actionForKey(moved, "alt+z")).toBe("zoom.in");
  });

  it("moves a key from the action that had it", () => {
    const map = assignKey(defaultKeymap(), "palette", "cmd+k");
    expect(map["cap.capture"]).toBe("");
    expect(actionForKey(map, "cmd+k")).toBe("palette");
  });

  it("stores only the differences and reads them back, ignoring junk", () => {
    saveKeymap(assignKey(defaultKeymap(), "palette", "cmd+k"));
    expect(JSON.parse(storage.getItem("halvane.keys.c1")!)).toEqual({ palette: "cmd+k", "cap.capture": "" });
    storage.setItem("halvane.keys.c1", JSON.stringify({ "no.such": "x", palette: 5, "view.grid": "cmd+shift+g" }));
    const map = loadKeymap();
    expect(map["view.grid"]).toBe("shift+cmd+g");
    expect(map.palette).toBe("shift+cmd+k");
    expect("no.such" in map).toBe(false);
    storage.setItem("halvane.keys.c1", "{not json");
    expect(loadKeymap()).toEqual(defaultKeymap());
  });
});

describe("shown texts", () => {
  it("translate first, then spell the Mac's key symbols as this platform's keys", () => {
    const was = useLang.getState().lang;
    try {
      useLang.setState({ lang: "en" });
      expect(shownText("2장에 붙여 넣었어요 (⌘Z 되돌리기)")).toBe("Pasted to 2 photos (Ctrl+Z to undo)");
      useLang.setState({ lang: "ko" });
      expect(shownText("2장에 붙여 넣었어요 (⌘Z 되돌리기)")).toBe("2장에 붙여 넣었어요 (Ctrl+Z 되돌리기)");
      expect(shownText("⇧⌥⌘E")).toBe("Shift+Alt+Ctrl+E");
    } finally {
      useLang.setState({ lang: was });
    }
  });
});
