// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { testRoot } from "../../core/testRoot";

vi.mock("../../shell", async (original) => ({
  ...(await original<typeof import("../../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);
import { noteDetection, type Detection } from "../../portrait/people";
import { setPortraitEngine } from "../../portrait/retouch";
import { useStore } from "../../store";
import { freshRecord } from "../../store/record";
import { PORTRAIT_SECTIONS } from "./Portrait";

const dom = testRoot();
const PHOTO = "/p/portrait.jpg";

async function mount(detection: Detection, engine: Parameters<typeof setPortraitEngine>[0] = {}) {
  noteDetection(PHOTO, detection);
  setPortraitEngine({ ensureDetection: async () => detection, detectionSummary: () => `얼굴 ${detection.faces.length} · 사람 0 · 손 0`, ...engine });
  useStore.setState({ images: [], current: null, selected: [PHOTO], sidecars: { [PHOTO]: freshRecord() }, infos: {}, lenses: { [PHOTO]: null }, personPick: null, status: "" });
  await useStore.getState().setCurrent(PHOTO);
  await dom.render(
    <>
      {PORTRAIT_SECTIONS.map(([key, C]) => (
        <C key={key} />
      ))}
    </>,
  );
  await act(async () => undefined);
}

afterEach(() => {
  setPortraitEngine(null);
  noteDetection(PHOTO, null);
});

const record = () => useStore.getState().sidecars[PHOTO].adjust;
const buttons = (text: string) => [...dom.host.querySelectorAll("button")].filter((b) => b.textContent === text);

describe("the Portrait Retouch tab", () => {
  it("shows the detection summary and, with one face, no people bar", async () => {
    await mount({ faces: [{ x: 0.5, y: 0.5, size: 0.2 }] });
    expect(dom.host.textContent).toContain("얼굴 1 · 사람 0 · 손 0");
    expect(dom.host.querySelector(".pt-people")).toBeNull();
  });

  it("with two faces a chosen person's preset lands in their entry, not in the common values", async () => {
    await mount({ faces: [{ x: 0.7, y: 0.5, size: 0.2 }, { x: 0.3, y: 0.5, size: 0.2 }], aspect: 1.5 });
    expect(buttons("모든 인물 2")).toHaveLength(1);
    await act(async () => buttons("인물 2")[0].click());
    expect(useStore.getState().personPick).toEqual({ path: PHOTO, face: 0 });
    expect(dom.host.textContent).toContain("인물 2만 바꿔요.");
    await act(async () => buttons("애쉬")[0].click());
    expect(record().hair).toBeUndefined();
    expect(record().people).toMatchObject([{ at: { x: 0.7, y: 0.5 }, hair: { sat: -45, warm: -45, bright: 8 } }]);
    await act(async () => buttons("이 인물 끄기")[0].click());
    expect(record().people).toMatchObject([{ off: true, hair: { sat: -45 } }]);
    await act(async () => buttons("공통 값으로")[0].click());
    expect(record().people).toEqual([{ id: expect.any(String), at: { x: 0.7, y: 0.5 }, size: 0.2 }]);
  });

  it("a liquify slider marks a drag, redraws on each new field and commits once the fields are computed", async () => {
    let fieldListener: () => void = () => undefined;
    let finish: () => void = () => undefined;
    const busy: boolean[] = [];
    const computed: unknown[] = [];
    await mount({ faces: [{ x: 0.5, y: 0.5, size: 0.2 }] }, {
      onLiquifyField: (l) => {
        fieldListener = l;
        return () => undefined;
      },
      setLiquifyBusy: (on) => void busy.push(on),
      computeLiquify: (_path, liquify, done) => {
        computed.push(liquify);
        finish = done;
      },
    });
    const section = [...dom.host.querySelectorAll(".sec")].find((s) => s.querySelector(".sec-title")?.textContent === "얼굴 리퀴파이");
    const input = section?.querySelector<HTMLInputElement>("input[type=range]");
    expect(input).toBeTruthy();
    const undoBefore = useStore.getState().history[PHOTO]?.past.length ?? 0;
    await act(async () => {
      input!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, "30");
      input!.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(record().liquify).toMatchObject({ face: { eyeSize: 30 }, drag: 1 });
    expect(computed).toHaveLength(0);
    await act(async () => fieldListener());
    expect(record().liquify).toMatchObject({ drag: 2 });
    await act(async () => input!.dispatchEvent(new MouseEvent("pointerup", { bubbles: true })));
    expect(computed).toEqual([{ face: { eyeSize: 30 } }]);
    expect(busy).toEqual([true]);
    await act(async () => finish());
    expect(record().liquify).toEqual({ face: { eyeSize: 30 } });
    expect(busy).toEqual([true, false]);
    expect(useStore.getState().history[PHOTO]?.past.length ?? 0).toBe(undoBefore + 1);
  });

  it("resetting a section that empties faceFix removes the group; one that does not keeps the rest", async () => {
    await mount({ faces: [{ x: 0.5, y: 0.5, size: 0.2 }] });
    const reset = async (title: string) => {
      const section = [...dom.host.querySelectorAll(".sec")].find((s) => s.querySelector(".sec-title")?.textContent === title);
      const button = section?.querySelector(".sec-reset");
      expect(button).toBeTruthy();
      await act(async () => void button!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    };
    const set = (faceFix: Record<string, number>) => act(async () => useStore.getState().update((a) => void (a.faceFix = faceFix), { commit: true }));
    for (const [title, values, left] of [
      ["눈·눈썹", { sclera: 40, liner: 20 }, undefined],
      ["메이크업", { blush: 30 }, undefined],
      ["안경·교정기·얼굴 정리", { glare: 50 }, undefined],
      ["헤어", { flyOut: 30 }, undefined],
      ["메이크업", { blush: 30, sclera: 40 }, { sclera: 40 }],
    ] as const) {
      await set({ ...values });
      await reset(title);
      expect(record().faceFix, title).toEqual(left);
      expect("faceFix" in record(), title).toBe(left !== undefined);
    }
  });
});
