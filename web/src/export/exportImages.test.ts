import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DecodedFrame } from "../core/frame";
import type { Info, JsonObject } from "../core/types";
import { defaultAdjust } from "../develop/adjust";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { useStore } from "../store";
import { newRecipe, serverRecipes, type Recipe } from "../store/recipes";
import { useEngine } from "./engine";
import { CONTEXT_LOST, exportImages, NO_RECIPE, ONLY_CLOUD, type ExportDeps, type ExportRenderer } from "./exportImages";
import type { PhotoInputs } from "./prepare";

const info = (w: number, h: number): Info => ({ width: w, height: h, timestamp: 0, model: "X100", lens: "" }) as unknown as Info;
const frame = (w = 40, h = 30): DecodedFrame => ({ info: info(w, h), width: w, height: h, data: new Uint16Array(w * h * 3), half: false });

interface Harness {
  deps: ExportDeps;
  log: string[];
  writes: { opts: JsonObject; bytes: Uint8Array }[];
  renderers: FakeRenderer[];
  /** Settles the pending write of a path (true: written, else the failure's text). */
  settle: (path: string, ok: true | string) => void;
  toasts: string[];
}

class FakeRenderer implements ExportRenderer {
  lost = false;
  renders = 0;
  loseOnRender: number | null = null;
  constructor(private log: string[], readonly n: number) {}
  gl = { isContextLost: () => this.lost };
  renderPixels(w: number, h: number, space: string, bits: 8 | 16): Uint8Array | Uint16Array {
    this.renders++;
    this.log.push(`render ${w}x${h} ${space} ${bits}`);
    if (this.loseOnRender === this.renders) this.lost = true;
    return bits === 16 ? new Uint16Array(w * h * 3).fill(0x1234) : new Uint8Array(w * h * 3).fill(100);
  }
  async warm() {}
}

function harness(opts: { failDecode?: string[]; autoWrite?: boolean; lose?: number[] } = {}): Harness {
  const log: string[] = [];
  const writes: Harness["writes"] = [];
  const pending = new Map<string, { ok: () => void; fail: (e: Error) => void }>();
  const renderers: FakeRenderer[] = [];
  const toasts: string[] = [];
  const mk = () => {
    const r = new FakeRenderer(log, renderers.length);
    r.loseOnRender = opts.lose?.[renderers.length] ?? null;
    renderers.push(r);
    return r;
  };
  const deps: ExportDeps = {
    decode: async (a) => {
      log.push(`decode ${a}`);
      if (opts.failDecode?.includes(a)) throw new Error("unreadable");
      return frame();
    },
    write: (o, bytes) => {
      log.push(`write ${String(o.path)}`);
      writes.push({ opts: o, bytes });
      if (opts.autoWrite !== false) {
        if (String(o.path).includes("fail")) return Promise.reject(new Error("disk full"));
        return Promise.resolve(o.path);
      }
      return new Promise((ok, fail) => pending.set(String(o.path), { ok: () => ok(o.path), fail }));
    },
    openWith: vi.fn(async () => undefined),
    reveal: vi.fn(async () => undefined),
    run: (job) => job(mk()),
    fresh: () => mk(),
    inputs: async (_a, f): Promise<PhotoInputs> => ({
      adjust: defaultAdjust(),
      info: f.info,
      asShot: { temp: 6500, tint: 0 },
      lens: null,
      fullW: f.width,
      fullH: f.height,
      geometry: { m: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: f.width, outH: f.height },
      retouch: null,
    }),
    prepare: (_r, _f, _p) => log.push("prepare"),
    watermark: async () => undefined,
    toast: (text) => {
      toasts.push(text);
      return 0;
    },
    progress: () => undefined,
    now: () => 1234,
  };
  return {
    deps,
    log,
    writes,
    renderers,
    toasts,
    settle: (path, ok) => {
      const p = pending.get(path)!;
      pending.delete(path);
      if (ok === true) p.ok();
      else p.fail(new Error(ok));
    },
  };
}

const metaCalls: [unknown, string[] | undefined][] = [];

beforeEach(() => {
  setKeyValueStore(new MemoryStorage());
  metaCalls.length = 0;
  useEngine.setState({ exporting: null, batch: [] });
  useStore.setState({
    session: null,
    listing: null,
    status: "",
    sidecars: {},
    infos: {},
    ensureSidecar: async () => ({ v: 1, meta: { rating: 0, label: null, pick: false }, adjust: defaultAdjust() }) as never,
    setMeta: async (fields, addresses) => {
      metaCalls.push([fields, addresses]);
    },
  });
});
afterEach(() => setKeyValueStore(undefined));

const jpeg = (fields: Partial<Recipe> = {}) => newRecipe("Web", { naming: "", longEdge: 20, dpi: 72, ...fields });
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("export loop", () => {
  it("decodes one photo ahead, keeps one write in flight, and marks photos exported only once written", async () => {
    const h = harness({ autoWrite: false });
    const photos = ["/s/a.jpg", "/s/b.jpg", "/s/c.jpg"];
    const run = exportImages(photos, { recipes: [jpeg()] }, h.deps);
    await flush();
    // a is rendered and its write sent; b is decoded and rendered but waits for a's write.
    expect(h.log.filter((l) => l.startsWith("write"))).toEqual(["write /s/Output/a.jpg"]);
    expect(h.log).toContain("decode /s/b.jpg");
    expect(h.log.filter((l) => l.startsWith("render"))).toHaveLength(2);
    h.settle("/s/Output/a.jpg", "disk full");
    await flush();
    expect(h.log.filter((l) => l.startsWith("write"))).toEqual(["write /s/Output/a.jpg", "write /s/Output/b.jpg"]);
    h.settle("/s/Output/b.jpg", true);
    await flush();
    h.settle("/s/Output/c.jpg", true);
    const paths = await run;

    expect(paths).toEqual(["/s/Output/b.jpg", "/s/Output/c.jpg"]);
    expect(metaCalls.map(([, a]) => a)).toEqual([["/s/b.jpg"], ["/s/c.jpg"]]);
    const [entry] = useEngine.getState().batch;
    expect(entry).toMatchObject({ status: "error", done: 3, total: 3, outputs: paths, error: "a.jpg: disk full", recipes: "Web" });
    expect(useStore.getState().status).toBe("2장 내보냄 · 1개 실패: a.jpg: disk full");
    expect(h.toasts).toEqual(["2장 내보냄 · 1개 실패\na.jpg: disk full"]);
    expect(useEngine.getState().exporting).toBeNull();
  });

  it("an unreadable photo is counted and the batch goes on; two recipes give two files a photo", async () => {
    const h = harness({ failDecode: ["/s/bad.jpg"] });
    const recipes = [jpeg(), jpeg({ name: "Big", subfolder: "Big", longEdge: 0, format: "tiff16" })];
    const paths = await exportImages(["/s/bad.jpg", "/s/ok.jpg"], { recipes }, h.deps);
    expect(paths).toEqual(["/s/Output/ok.jpg", "/s/Output/Big/ok.tif"]);
    expect(h.log).toContain("render 20x15 srgb 8");
    expect(h.log).toContain("render 40x30 srgb 16");
    expect(useEngine.getState().batch[0]).toMatchObject({ done: 2, status: "error", error: "bad.jpg: unreadable" });
    // 16-bit pixels go out as the sample array's own bytes.
    const tiff = h.writes.find((w) => w.opts.format === "tiff16")!;
    expect(tiff.bytes.byteLength).toBe(40 * 30 * 3 * 2);
    expect([tiff.bytes[0], tiff.bytes[1]]).toEqual([0x34, 0x12]);
  });

  it("outputs of one batch that would share a path get numbered names", async () => {
    const h = harness();
    const recipes = [jpeg({ folder: "/out" })];
    const paths = await exportImages(["/a/IMG_1.jpg", "/b/IMG_1.jpg", "/c/IMG_1.jpg"], { recipes }, h.deps);
    expect(paths).toEqual(["/out/IMG_1.jpg", "/out/IMG_1-1.jpg", "/out/IMG_1-2.jpg"]);
  });

  it("hands a recipe's written files to its application by the picked entry's desktop id", async () => {
    const h = harness();
    const recipes = [jpeg({ folder: "/out", openWith: "/usr/share/applications/org.gimp.GIMP.desktop" })];
    await exportImages(["/s/a.jpg"], { recipes }, h.deps);
    expect(h.deps.openWith).toHaveBeenCalledWith(["/out/a.jpg"], "org.gimp.GIMP.desktop");
  });

  it("a lost GPU context is retried once on a fresh renderer with the decoded photo, at the same path", async () => {
    // The first renderer is lost on its second render (recipe two of photo one); the fresh one
    // renders photo one again and photo two; a renderer lost again on a retried photo fails it.
    const h = harness({ lose: [2] });
    const recipes = [jpeg(), jpeg({ name: "Second", suffix: "-2" })];
    const paths = await exportImages(["/s/a.jpg", "/s/b.jpg"], { recipes }, h.deps);
    expect(h.renderers).toHaveLength(2);
    expect(h.log.filter((l) => l.startsWith("decode"))).toEqual(["decode /s/a.jpg", "decode /s/b.jpg"]);
    expect(paths).toEqual(["/s/Output/a.jpg", "/s/Output/a-2.jpg", "/s/Output/b.jpg", "/s/Output/b-2.jpg"]);

    const again = harness({ lose: [1, 1] });
    const none = await exportImages(["/s/a.jpg"], { recipes: [jpeg()] }, again.deps);
    expect(none).toEqual([]);
    expect(again.renderers).toHaveLength(2);
    expect(useEngine.getState().batch[0]).toMatchObject({ status: "error", error: `a.jpg: ${CONTEXT_LOST}`, outputs: [] });
    expect(useStore.getState().status).toBe(`내보내기 실패: a.jpg: ${CONTEXT_LOST}`);
  });

  it("a write refused when nothing else was written leaves the entry without outputs", async () => {
    const h = harness();
    const paths = await exportImages(["/s/fail.jpg"], { recipes: [jpeg({ naming: "" })] }, h.deps);
    expect(paths).toEqual([]);
    expect(useEngine.getState().batch[0]).toMatchObject({ status: "error", error: "fail.jpg: disk full", outputs: [] });
    expect(useStore.getState().status).toBe("내보내기 실패: fail.jpg: disk full");
    expect(metaCalls).toEqual([]);
  });

  it("a quiet batch throws after the others were written, naming the first failure and the count of the rest", async () => {
    const h = harness({ failDecode: ["/s/x1.jpg", "/s/x2.jpg"] });
    const photos = ["/s/x1.jpg", "/s/a.jpg", "/s/x2.jpg", "/s/b.jpg"];
    await expect(exportImages(photos, { recipes: [jpeg()], quiet: true }, h.deps)).rejects.toThrow("x1.jpg: unreadable (외 1개)");
    expect(h.writes.map((w) => w.opts.path)).toEqual(["/s/Output/a.jpg", "/s/Output/b.jpg"]);
    expect(h.toasts).toEqual([]);
  });

  it("sends the writer's request rows for rendered files and copies of originals", async () => {
    const h = harness();
    useStore.setState({
      sidecars: { "/s/A.CR3#v2": { v: 1, meta: { rating: 4, label: "red", pick: false, title: "T", keywords: ["k"], timeShift: 7.6 }, adjust: defaultAdjust() } as never },
    });
    const recipes = [
      jpeg({ naming: "{name}", format: "jpeg", colorspace: "icc:/p/paper.icc", stripGps: true, quality: 80 }),
      newRecipe("Raw", { format: "original", naming: "" }),
      jpeg({ name: "Plain", suffix: "-p", noIptc: true }),
    ];
    const onImage = vi.fn();
    await exportImages(["/s/A.CR3#v2"], { recipes, onImage }, h.deps);
    expect(h.log).toContain("render 20x15 adobergb 8");
    const [rendered, original, plain] = h.writes;
    expect(rendered.opts).toEqual({
      path: "/s/Output/A_v2.jpg", width: 20, height: 15, format: "jpeg", quality: 80, colorspace: "icc:/p/paper.icc",
      source: "/s/A.CR3#v2", xmp: { title: "T", caption: "", keywords: ["k"], creator: "", copyright: "", rating: 4, label: "red" },
      timeShift: 8, stripGps: true, noExif: false, tiffCompression: "none", dpi: 72,
    });
    expect(original.opts).toEqual({ path: "/s/Output/A_v2.CR3", width: 0, height: 0, format: "original", quality: 0, colorspace: "srgb", source: "/s/A.CR3" });
    expect(original.bytes.byteLength).toBe(0);
    expect(plain.opts.xmp).toBeNull();
    expect(onImage).toHaveBeenCalledWith("/s/A.CR3#v2", expect.arrayContaining([expect.objectContaining({ path: "/s/Output/A_v2.CR3", width: 40, height: 30 })]), 0);
    expect(onImage.mock.calls[0][1][0].geo).toEqual({ geo: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: 40, outH: 30, W: 40, H: 30 });
  });

  it("without a usable recipe the status says why and no batch is made; the history keeps 50", async () => {
    const h = harness();
    useStore.setState({ recipes: [...serverRecipes(), newRecipe("off", { enabled: false })] });
    expect(await exportImages(["/s/a.jpg"], {}, h.deps)).toEqual([]);
    expect(useStore.getState().status).toBe(ONLY_CLOUD);
    useStore.setState({ recipes: [newRecipe("off", { enabled: false })] });
    await exportImages(["/s/a.jpg"], {}, h.deps);
    expect(useStore.getState().status).toBe(NO_RECIPE);
    expect(useEngine.getState().batch).toEqual([]);

    for (let i = 0; i < 51; i++) await exportImages(["/s/a.jpg"], { recipes: [jpeg()], quiet: true }, h.deps);
    const batch = useEngine.getState().batch;
    expect(batch).toHaveLength(50);
    expect(batch[0].id - batch[49].id).toBe(49);
  });
});
