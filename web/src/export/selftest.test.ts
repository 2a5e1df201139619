import { beforeEach, describe, expect, it } from "vitest";
import { useStore } from "../store";
import type { ExportOptions } from "./exportImages";
import { runExportSelftest, type SelftestDeps } from "./selftest";

const entry = (name: string) => ({ name, path: `/p/${name}`, size: 1, mtime: 0, ext: "jpg", isDir: false });

function fake(fail = false) {
  const lines: string[] = [];
  const calls: { paths: readonly string[]; opts: ExportOptions }[] = [];
  let clock = 0;
  const deps: SelftestDeps = {
    log: async (t) => void lines.push(t),
    lens: async (l, f, a) => (l === "XF 70mm" && f === 70 && a === 8 ? { name: "Fuji XF 70" } : null),
    exportImages: async (paths, opts = {}) => {
      calls.push({ paths, opts });
      clock += 40 * paths.length;
      if (opts.timing) Object.assign(opts.timing, { photos: paths.length, decode: 40, prepare: 8, render: 80, post: 4, write: 20 });
      if (fail) throw new Error("a.jpg: unreadable");
      return paths.map((p) => p.replace("/p/", "/out/"));
    },
    decode: async () => void (clock += 10),
    now: () => clock,
  };
  return { deps, lines, calls };
}

beforeEach(() => {
  useStore.setState({
    current: "/p/b.jpg",
    listing: { path: "/p", parent: null, dirs: [], images: ["a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"].map(entry) },
    infos: { "/p/b.jpg": { lens: "XF 70mm" } as never },
  });
});

describe("self-test export", () => {
  it("exports the current photo at 1600 pixels and, in a performance run, four full-size JPEGs with step times", async () => {
    const { deps, lines, calls } = fake();
    await runExportSelftest("/t", true, deps);
    expect(lines).toEqual([
      "selftest lens=Fuji XF 70",
      "selftest export ok 40ms /out/b.jpg",
      'perf export 4 full JPEG: 40ms/image {"decode":10,"prepare":2,"render":20,"post":1,"write":5}',
      "perf decode half: 10ms/image",
    ]);
    expect(calls[0].opts.recipes?.[0]).toMatchObject({ name: "selftest", folder: "/t", longEdge: 1600 });
    expect(calls[1].opts.recipes?.[0]).toMatchObject({ folder: "/t/perf", longEdge: 0, quality: 90, format: "jpeg" });
    expect(calls[1].paths).toEqual(["/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"]);
  });

  it("says FAILED with the failure, and no lens for a photo without one", async () => {
    useStore.setState({ infos: {} });
    const { deps, lines } = fake(true);
    await runExportSelftest("/t", false, deps);
    expect(lines).toEqual(["selftest lens=none", "selftest export FAILED 40ms a.jpg: unreadable"]);
  });
});
