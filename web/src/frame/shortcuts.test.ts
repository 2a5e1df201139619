import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import { setKeyValueStore } from "../store/local";
import { MemoryStorage } from "../store/fakeHost";
import { settings } from "../store";
import { rememberedItem, TOOL_GROUPS } from "./CursorTools";
import { defaultKeymap, keyLabel } from "./keys";
import { recordKey } from "./ShortcutsDialog";

beforeEach(() => {
  setKeyValueStore(new MemoryStorage());
  setLang("ko");
});

describe("the key recorder", () => {
  it("takes a key from its old owner and names it", () => {
    const map = defaultKeymap();
    const r = recordKey(map, "view.before", "cmd+e");
    expect(r.done).toBe(true);
    expect(r.map!["view.before"]).toBe("cmd+e");
    expect(r.map!["view.clip"]).toBe("");
    expect(r.message).toBe(`"클리핑 경고"에서 ${keyLabel("cmd+e")}를 가져왔어요`);
  });

  it("refuses the fixed keys and goes on recording; ignores a press without a key", () => {
    const map = defaultKeymap();
    for (const k of ["enter", "escape", "shift+arrowleft", "space"]) {
      const r = recordKey(map, "view.before", k);
      expect(r).toEqual({ map: null, message: `${keyLabel(k)} 는 고정 단축키라 쓸 수 없어요`, done: false });
    }
    expect(recordKey(map, "view.before", "")).toEqual({ map: null, message: null, done: false });
  });

  it("says nothing when the key was free or already the action's own", () => {
    const map = defaultKeymap();
    expect(recordKey(map, "view.clip", "cmd+e").message).toBe("");
    expect(recordKey({ ...map, "view.before": "" }, "view.before", "alt+shift+f9").message).toBe("");
  });
});

describe("cursor tool groups", () => {
  it("remember an item per group; unreadable or out-of-range entries fall back", () => {
    const rotate = TOOL_GROUPS.find((g) => g.key === "rotate")!;
    expect(rememberedItem(rotate)).toBe(0);
    settings.cursorLast.write({ rotate: 2 });
    expect(rememberedItem(rotate)).toBe(2);
    expect(rememberedItem(rotate, { rotate: 99 })).toBe(rotate.items.length - 1);
    const storage = new MemoryStorage();
    storage.setItem("halvane.cursorLast", "{not json");
    setKeyValueStore(storage);
    expect(rememberedItem(rotate)).toBe(0);
  });
});
