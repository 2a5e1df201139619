import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useStore } from "../store";
import { newRecipe } from "../store/recipes";
import { forgetRawLimits, GalleryClient, useDeliver } from "./client";
import { fakeExport, fakeService, fakeTokens } from "./fakeService";
import { enqueueUploads, runQueue, setQueueHost, setQueuePaused, useUploadQueue, RETRY_MS, type QueueHost } from "./queue";
import { setTokenProvider } from "./tokens";

const BASE = "https://gallery.test";

function setup(bad: string[] = []) {
  const svc = fakeService(BASE);
  const exp = fakeExport(bad);
  const settings = new Map<string, unknown>();
  const said: string[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const cleared: string[] = [];
  const host: QueueHost = {
    exportImages: (a, o) => exp.run(a, o),
    clearCache: async (n) => void cleared.push(n),
    client: () => new GalleryClient(BASE, { http: (r) => svc.http(r), tokens: fakeTokens(), fileInfo: svc.fileInfo }),
    cacheDir: async (n) => `/cache/${n}`,
    readSettings: async (n) => settings.get(n) ?? null,
    writeSettings: async (n, d) => void settings.set(n, JSON.parse(JSON.stringify(d))),
    say: (t) => void said.push(t),
    now: () => 1000,
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => undefined,
  };
  setQueueHost(host);
  setTokenProvider(fakeTokens());
  useUploadQueue.setState({ items: [], paused: false, running: false, lastError: "" });
  return { svc, exp, settings, said, timers, cleared };
}

const stored = (s: Map<string, unknown>) => (s.get("galleryUploads") as { items: { src: string }[] }).items.map((i) => i.src);

describe("upload queue", () => {
  beforeEach(() => useStore.setState({ recipes: [] }));
  afterEach(() => {
    setQueueHost(null);
    setTokenProvider(null);
    forgetRawLimits();
  });

  it("keeps one item per photo and gallery, the newer one, and persists the queue", async () => {
    const t = setup();
    await enqueueUploads("g1", ["/s/a.jpg", "/s/b.jpg"], "jpeg1000");
    await enqueueUploads("g1", ["/s/a.jpg"], "jpeg");
    await enqueueUploads("g2", ["/s/a.jpg"], "jpeg");
    expect(useUploadQueue.getState().items.map((i) => `${i.gid}:${i.src}:${i.format}`)).toEqual(["g1:/s/b.jpg:jpeg1000", "g1:/s/a.jpg:jpeg", "g2:/s/a.jpg:jpeg"]);
    expect(stored(t.settings)).toEqual(["/s/b.jpg", "/s/a.jpg", "/s/a.jpg"]);
    expect(t.timers.at(-1)?.ms).toBe(300);
  });

  it("sends batches of at most 4 alike items (the head's gallery first), three files each, ordered after the gallery's photos", async () => {
    const t = setup();
    t.svc.photoCount = 7;
    const six = ["a", "b", "c", "d", "e", "f"].map((n) => `/s/${n}.jpg`);
    await enqueueUploads("g1", six.slice(0, 5), "jpeg1000");
    await enqueueUploads("g2", ["/s/x.jpg"], "jpeg1000");
    await enqueueUploads("g1", six.slice(5), "jpeg1000");
    await runQueue();
    expect(t.exp.calls.map((c) => c.addresses.length)).toEqual([4, 2, 1]);
    expect(t.exp.calls[0].suffixes).toEqual(["__thumb", "__preview", "__full"]);
    expect(t.svc.uploads().slice(0, 3).map((u) => u.split("/")[1])).toEqual(["thumb", "preview", "full"]);
    const ords = t.svc.seen.filter((r) => r.path.endsWith("/full") && r.path.includes("/g1/")).map((r) => r.query.get("ord"));
    expect(ords).toEqual(["7", "8", "9", "10", "7", "8"]);
    expect(useUploadQueue.getState().items).toEqual([]);
    expect(t.said.at(-1)).toBe("갤러리에 7장 올렸어요");
    expect(t.cleared).toEqual(["deliver-g1", "deliver-g1", "deliver-g2"]);
    expect(useDeliver.getState().upload).toBeNull();
  });

  it("keeps the items after a 503 and tries again in 60 s; a 400 drops its item with the service's message", async () => {
    const t = setup();
    await enqueueUploads("g1", ["/s/a.jpg", "/s/b.jpg"], "jpeg1000");
    t.svc.fail("/api/v2/galleries/g1/photos", 503, { error: "unavailable", message: "try later" });
    await runQueue();
    expect(useUploadQueue.getState().items.map((i) => i.src)).toEqual(["/s/a.jpg", "/s/b.jpg"]);
    expect(t.said.at(-1)).toBe("업로드 0장 · 남은 2장은 연결되면 이어서 올려요: a.jpg (thumb): try later");
    expect(t.timers.at(-1)?.ms).toBe(RETRY_MS);

    const u = setup();
    await enqueueUploads("g1", ["/s/a.jpg", "/s/b.jpg"], "jpeg1000");
    u.svc.fail("/api/v2/galleries/g1/photos/", 400, { error: "bad_name", message: "bad name" }, 1);
    await runQueue();
    expect(useUploadQueue.getState().items).toEqual([]);
    expect(useUploadQueue.getState().lastError).toBe("a.jpg (thumb): bad name");
    expect(u.said.at(-1)).toBe("업로드 1장 · 실패: a.jpg (thumb): bad name");
    expect(u.timers.filter((x) => x.ms === RETRY_MS)).toEqual([]);
  });

  it("drops a photo that cannot be developed instead of trying it for ever", async () => {
    const t = setup(["/s/broken.jpg"]);
    await enqueueUploads("g1", ["/s/a.jpg", "/s/broken.jpg"], "jpeg1000");
    await runQueue();
    expect(useUploadQueue.getState().items).toEqual([]);
    expect(t.svc.uploads().filter((u) => u.endsWith("/full"))).toHaveLength(1);
    expect(t.said.at(-1)).toBe("업로드 1장 · 실패: could not develop");
    expect(t.timers.filter((x) => x.ms === RETRY_MS)).toEqual([]);
  });

  it("keeps the batch when the gallery cannot be reached, and ends after the current batch when paused", async () => {
    const t = setup();
    await enqueueUploads("g1", ["/s/a.jpg"], "jpeg1000");
    t.svc.fail("/api/v2/galleries/g1", 502, "", 1);
    await runQueue();
    expect(useUploadQueue.getState().items).toHaveLength(1);

    const u = setup();
    await enqueueUploads("g1", ["/s/a.jpg", "/s/b.jpg", "/s/c.jpg", "/s/d.jpg", "/s/e.jpg"], "jpeg1000");
    const orig = u.svc.http;
    u.svc.http = async (req) => {
      if (String(req.url).includes("/photos/")) void setQueuePaused(true);
      return orig(req);
    };
    await runQueue();
    expect(useUploadQueue.getState().items.map((i) => i.src)).toEqual(["/s/e.jpg"]);
  });

  it("sends a ready full file as it is, and in the raw format only raw originals", async () => {
    const t = setup();
    const ready = new Map([["/s/a.jpg", { path: "/out/a.jpg", w: 2048, h: 1365, geo: null }]]);
    await enqueueUploads("g1", ["/s/a.jpg"], "jpeg", ready);
    await enqueueUploads("g1", ["/s/r1.CR3", "/s/r2.nef", "/s/j.jpg"], "raw");
    await runQueue();
    expect(t.exp.calls.map((c) => c.suffixes)).toEqual([
      ["__thumb", "__preview"],
      ["__thumb", "__preview"],
    ]);
    const full = t.svc.seen.find((r) => r.path.endsWith("/full"))!;
    expect([full.file, full.query.get("w"), full.query.get("h")]).toEqual(["/out/a.jpg", "2048", "1365"]);
    const raws = t.svc.seen.filter((r) => r.path.endsWith("/raw"));
    expect(raws.map((r) => [r.file, r.query.get("name")])).toEqual([
      ["/s/r1.CR3", "r1.CR3"],
      ["/s/r2.nef", "r2.nef"],
    ]);
    expect(t.exp.calls[1].addresses).toEqual(["/s/r1.CR3", "/s/r2.nef"]);
    expect(useUploadQueue.getState().items).toEqual([]);
  });

  it("queues a recipe with its items and makes their full file from it", async () => {
    const t = setup();
    const recipe = newRecipe("cloud", { longEdge: 2048, quality: 90, upload: true });
    await enqueueUploads("g1", ["/s/a.jpg"], "jpeg", null, recipe);
    await runQueue();
    expect(t.exp.calls[0].suffixes).toEqual(["__thumb", "__preview", "__full"]);
    const full = t.svc.seen.find((r) => r.path.endsWith("/full"))!;
    expect(full.query.get("w")).toBe("2048");
  });

  it("keeps a raw whose parts were cut off, and the next run sends only the parts still missing", async () => {
    const t = setup();
    t.svc.rawLimit = 9;
    t.svc.partSize = 4;
    t.svc.sizes.set("/s/r1.CR3", 10);
    await enqueueUploads("g1", ["/s/r1.CR3"], "raw");
    const orig = t.svc.http;
    t.svc.http = async (req) => (req.offset === 8 ? Promise.reject(new Error("connection reset")) : orig(req));
    await runQueue();
    expect(useUploadQueue.getState().items.map((i) => i.src)).toEqual(["/s/r1.CR3"]);
    expect(t.said.at(-1)).toBe("업로드 0장 · 남은 1장은 연결되면 이어서 올려요: r1.CR3 (raw): connection reset");
    expect(t.timers.at(-1)?.ms).toBe(RETRY_MS);

    t.svc.http = orig;
    t.svc.seen.length = 0;
    await runQueue();
    const parts = t.svc.seen.filter((r) => r.range).map((r) => r.range!.offset);
    expect(parts).toEqual([8]);
    expect(t.svc.assembled).toHaveLength(1);
    expect(useUploadQueue.getState().items).toEqual([]);
    expect(t.said.at(-1)).toBe("갤러리에 1장 올렸어요");
  });
});
