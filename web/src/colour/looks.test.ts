import { describe, expect, it, vi } from "vitest";
import { createLooks, tableLength } from "./looks";
import { createProfileStore } from "./profiles";

/** A valid n = 3 table: 27 entries of three u16, as Base64. */
const table = (fill = 0x1234): string => btoa(String.fromCharCode(...Array.from({ length: 27 * 6 }, (_, i) => (i % 2 ? fill >> 8 : fill & 0xff))));

function setup(index: Record<string, unknown>, files: Record<string, string>, curves: Record<string, unknown> = {}) {
  const profiles = createProfileStore({} as never);
  const fetched: string[] = [];
  const announce = vi.fn();
  const looks = createLooks({
    profiles,
    fetchText: async (name) => {
      fetched.push(name);
      if (name === "index.json") return JSON.stringify(index);
      if (name === "curves.json") return JSON.stringify(curves);
      if (name in files) return files[name];
      throw new Error("404");
    },
    announce,
  });
  return { looks, profiles, fetched, announce };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const entry = (file: string) => ({ file, ev: -2, n: 3, isoEv: [[100, 0.1]] });

describe("camera looks", () => {
  it("knows every camera of the index at once and fetches a table only when a photo draws with it", async () => {
    const { looks, profiles, fetched, announce } = setup({ "Sony ILCE-1": entry("a.b64"), "Canon EOS R5": entry("b.b64") }, { "a.b64": ` ${table()}\n`, "b.b64": table() });
    await looks.loadShippedLooks(new Set());
    expect(looks.hasLook("Sony ILCE-1")).toBe(true);
    expect(looks.hasLook("Canon EOS R5 C")).toBe(true);
    expect(fetched).toEqual(["curves.json", "index.json"]);
    const first = looks.lookAndCurve("hvc1:Sony ILCE-1", "standard");
    expect(first.record?.dispLut).toBeUndefined();
    await settle();
    expect(fetched).toEqual(["curves.json", "index.json", "a.b64"]);
    expect(announce).toHaveBeenCalledTimes(1);
    const rec = profiles.cachedProfile("hvc1:Sony ILCE-1")!;
    expect(rec.dispLut).toBe(table());
    expect(rec.lutBase).toEqual({ ev: -2, isoEv: [[100, 0.1]] });
    expect(rec.name).toBe("Capture One 룩");
  });

  it("drops a look whose table has the wrong length or alphabet, and says so", async () => {
    const short = table().slice(0, tableLength(3) - 4);
    const { looks, profiles, announce } = setup({ A: entry("short.b64"), B: entry("bad.b64"), C: entry("gone.b64") }, { "short.b64": short, "bad.b64": table().replace(/^./, "*") });
    await looks.loadShippedLooks(new Set());
    for (const k of ["A", "B", "C"]) looks.lookAndCurve("hvc1:" + k, "standard");
    await settle();
    for (const k of ["A", "B", "C"]) {
      expect(looks.hasLook(k)).toBe(false);
      expect(profiles.cachedProfile("hvc1:" + k)).toBeNull();
    }
    expect(announce).toHaveBeenCalledTimes(3);
  });

  it("gives aliases the looks of their source in order, a learned look keeping its key", async () => {
    const index = {
      "Fujifilm X-T30 · Provia": entry("p.b64"), "Fujifilm X-T30 · Velvia": entry("v.b64"), "Fujifilm X-T30 · Astia": entry("a.b64"),
      "Fujifilm X-T30 · Eterna": entry("e.b64"), "Fujifilm X-T30 · Acros": entry("ac.b64"),
      "Fujifilm X-T3 · Provia": entry("p3.b64"), "Fujifilm X-T3 · Classic Chrome": entry("cc.b64"), "Fujifilm X-T3 · Sepia": entry("s.b64"),
      "Sony ILCE-1": entry("s1.b64"),
    };
    const { looks, profiles } = setup(index, {});
    await looks.loadShippedLooks(new Set(["Sony ILCE-1"]));
    const ii = looks.lookCameras().filter((k) => k.startsWith("Fujifilm X-T30 II"));
    expect(ii).toEqual(["Provia", "Velvia", "Astia", "Eterna", "Acros", "Classic Chrome", "Sepia"].map((f) => `Fujifilm X-T30 II · ${f}`));
    expect(profiles.cachedProfile("hvc1:Fujifilm X-T30 II · Classic Chrome")?.camera).toBe("Fujifilm X-T30 II · Classic Chrome");
    // The learned key keeps its learned look: the shipped one is not registered.
    expect(looks.hasLook("Sony ILCE-1")).toBe(true);
    expect(profiles.cachedProfile("hvc1:Sony ILCE-1")).toBeNull();
    expect(looks.hasLook("Sony ILCE-1M2")).toBe(false);
  });

  it("composes a base curve: a Fujifilm film look swaps to its Provia table, other makers keep the look", async () => {
    const curves = { fuji: { std: { file: "fstd.b64", n: 3 }, hc: { file: "fhc.b64", n: 3 } }, other: { hc: { file: "ohc.b64", n: 3 } } };
    const index = { "Fujifilm X-T5 · Classic Chrome": entry("cc.b64"), "Fujifilm X-T5 · Provia": entry("p.b64"), "Sony ILCE-1": entry("s.b64") };
    const files = { "cc.b64": table(1), "p.b64": table(2), "s.b64": table(3), "fstd.b64": table(4), "fhc.b64": table(5), "ohc.b64": table(6) };
    const { looks } = setup(index, files, curves);
    await looks.loadShippedLooks(new Set());
    const warm = () => {
      for (const id of ["hvc1:Fujifilm X-T5 · Classic Chrome", "hvc1:Sony ILCE-1"]) for (const b of ["standard", "contrast"]) looks.lookAndCurve(id, b);
    };
    warm();
    await settle();
    warm();
    await settle();
    const fujiStd = looks.lookAndCurve("hvc1:Fujifilm X-T5 · Classic Chrome", "standard");
    expect(fujiStd.record?.camera).toBe("Fujifilm X-T5 · Provia");
    expect(fujiStd.record?.dispLut).toBe(table(2));
    expect(fujiStd.curve).toBe(table(4));
    const sonyStd = looks.lookAndCurve("hvc1:Sony ILCE-1", "standard");
    expect(sonyStd.record?.camera).toBe("Sony ILCE-1");
    expect(sonyStd.curve).toBeNull();
    expect(looks.lookAndCurve("hvc1:Sony ILCE-1", "contrast").curve).toBe(table(6));
    expect(looks.lookAndCurve("/x/a.dcp", "contrast")).toEqual({ record: null, curve: null });
  });
});
