import { afterEach, describe, expect, it } from "vitest";
import { formatRecipes, forgetRawLimits, GalleryClient, GalleryError, photoId, readDeliver, retryable, TransportError, BIG_RAW } from "./client";
import { fakeService, fakeTokens } from "./fakeService";

const BASE = "https://gallery.test";

describe("photoId", () => {
  it.each([
    ["/s/Capture/IMG_0001.CR3", "13fz8se129xfgj"],
    ["/other/IMG_0001.jpg", "13fz8se129xfgj"],
    ["/s/Capture/IMG_0001.CR3#v2", "m06k2rcbmpdk"],
    ["/s/사진 1.jpg", "1idjwxv1df46by"],
  ])("%s → %s", (address, id) => {
    expect(photoId(address)).toBe(id);
  });
});

describe("formatRecipes", () => {
  it("makes thumb, preview and full per format, the raw format without a full file", () => {
    const sizes = (f: ReturnType<typeof formatRecipes>) => [f.thumb, f.preview, f.full].map((r) => (r ? `${r.suffix}:${r.longEdge}:${r.quality}` : null));
    expect(sizes(formatRecipes("jpeg1000", "/c"))).toEqual(["__thumb:640:80", "__preview:1000:80", "__full:1000:80"]);
    expect(sizes(formatRecipes("jpeg", "/c", 90))).toEqual(["__thumb:640:80", "__preview:2048:85", "__full:0:90"]);
    expect(sizes(formatRecipes("raw", "/c"))).toEqual(["__thumb:640:80", "__preview:2048:85", null]);
    const r = formatRecipes("jpeg", "/c", 92, { ...formatRecipes("jpeg", "/x").thumb, longEdge: 2048, upload: true, openWith: "app", naming: "{seq}" }).full!;
    expect([r.folder, r.suffix, r.naming, r.upload, r.openWith, r.longEdge]).toEqual(["/c", "__full", "", false, undefined, 2048]);
  });
});

describe("deliver settings", () => {
  it("keeps the three known keys and drops the older ones", () => {
    expect(readDeliver({ server: "https://g", quality: 80, format: "raw", token: "secret", target: "x" })).toEqual({ server: "https://g", quality: 80, format: "raw" });
    expect(readDeliver(null)).toEqual({ server: "", quality: 92, format: "jpeg1000" });
  });
});

describe("GalleryClient", () => {
  afterEach(() => undefined);

  it("sends the bearer token, and asks once for a fresh one after a 401", async () => {
    const svc = fakeService(BASE);
    const tok = fakeTokens("a", { refreshed: "tok-2" });
    svc.fail("/api/v2/galleries", 401, "", 1);
    const c = new GalleryClient(BASE + "/", { http: svc.http, tokens: tok });
    await c.list("Kim & Lee");
    expect(svc.seen.map((r) => r.headers.authorization)).toEqual(["Bearer tok-1", "Bearer tok-2"]);
    expect(svc.seen[1].url).toBe(`${BASE}/api/v2/galleries?session=Kim%20%26%20Lee`);
    expect(tok.refreshes).toBe(1);
  });

  it("answers signed_out without a token or when the refresh brings none", async () => {
    const svc = fakeService(BASE);
    await expect(new GalleryClient(BASE, { http: svc.http, tokens: fakeTokens("a", { token: "" }) }).list()).rejects.toMatchObject({ code: "signed_out", status: 401 });
    expect(svc.seen).toEqual([]);
    svc.fail("/api", 401, "");
    await expect(new GalleryClient(BASE, { http: svc.http, tokens: fakeTokens() }).list()).rejects.toMatchObject({ code: "signed_out", status: 401 });
  });

  it("turns failing answers into GalleryErrors with the service's code, message and the rest", async () => {
    const svc = fakeService(BASE);
    const c = new GalleryClient(BASE, { http: svc.http, tokens: fakeTokens() });
    svc.fail("/api/v2/galleries/g1", 409, { error: "client_phone_mismatch", message: "phone differs", client: { phoneTail: "5678" } }, 1);
    const e = (await c.get("g1").catch((x: unknown) => x)) as GalleryError;
    expect([e.code, e.message, e.status, e.extra]).toEqual(["client_phone_mismatch", "phone differs", 409, { client: { phoneTail: "5678" } }]);
    svc.fail("/api/v2/galleries/g2", 502, "<html>bad gateway</html>", 1);
    await expect(c.get("g2")).rejects.toMatchObject({ code: "http", message: "<html>bad gateway</html>", status: 502 });
    svc.fail("/api/v2/galleries/g3", 500, "", 1);
    await expect(c.get("g3")).rejects.toMatchObject({ code: "http", message: "HTTP 500" });
  });

  it("encodes every query value and path part of an upload", async () => {
    const svc = fakeService(BASE);
    const c = new GalleryClient(BASE, { http: svc.http, tokens: fakeTokens() });
    const geo = { geo: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: 10, outH: 5, W: 10, H: 5 };
    await c.upload("g/1", "p?1", "full", "/c/A&B #1__full.jpg", { name: "A&B #1.jpg", ord: 3, w: 10, h: 5, geo });
    await c.upload("g1", "p1", "raw", "/s/A.CR3", { name: "A.CR3", ord: 3 });
    const [full, raw] = svc.seen;
    expect(full.path).toBe("/api/v2/galleries/g%2F1/photos/p%3F1/full");
    expect(Object.fromEntries(full.query)).toEqual({ name: "A&B #1.jpg", ord: "3", w: "10", h: "5" });
    expect(full.headers["content-type"]).toBe("image/jpeg");
    expect(JSON.parse(full.headers["x-hv-geo"])).toEqual(geo);
    expect(full.file).toBe("/c/A&B #1__full.jpg");
    expect(raw.headers["content-type"]).toBe("application/octet-stream");
    expect(raw.headers["x-hv-geo"]).toBeUndefined();
    expect(Object.fromEntries(raw.query)).toEqual({ name: "A.CR3", ord: "3" });
  });

  it("names the photo and kind in an upload's error, a raw too big for one request in plain words", async () => {
    const svc = fakeService(BASE);
    const c = new GalleryClient(BASE, { http: svc.http, tokens: fakeTokens() });
    svc.fail("/api/v2/galleries/g1/photos", 413, { error: "use_multipart", message: "too big" }, 1);
    await expect(c.upload("g1", "p", "raw", "/a.CR3", { name: "a.CR3", ord: 0 })).rejects.toMatchObject({ code: "use_multipart", message: `a.CR3 (raw): ${BIG_RAW}` });
    const broken = new GalleryClient(BASE, { http: () => Promise.reject(new Error("connection refused")), tokens: fakeTokens() });
    const e = await broken.upload("g1", "p", "thumb", "/a", { name: "a.jpg", ord: 0 }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(TransportError);
    expect((e as Error).message).toBe("a.jpg (thumb): connection refused");
  });

  it("retries only what another try can mend", () => {
    const cases: [unknown, boolean][] = [
      [new TransportError("refused"), true],
      [new GalleryError("x", "", 401), true],
      [new GalleryError("x", "", 408), true],
      [new GalleryError("x", "", 429), true],
      [new GalleryError("x", "", 503), true],
      [new GalleryError("x", "", 400), false],
      [new GalleryError("x", "", 404), false],
      [new Error("could not develop"), false],
    ];
    for (const [e, want] of cases) expect(retryable(e)).toBe(want);
  });
});

describe("a raw too large for one request", () => {
  afterEach(() => forgetRawLimits());

  const setup = (sizes: Record<string, number>) => {
    const svc = fakeService(BASE);
    svc.rawLimit = 9;
    svc.partSize = 4;
    for (const [p, n] of Object.entries(sizes)) svc.sizes.set(p, n);
    let cut: ((r: { offset?: unknown }) => boolean) | null = null;
    const http = (r: Record<string, unknown>) => (cut?.(r) ? Promise.reject(new Error("connection reset")) : svc.http(r as never));
    const c = new GalleryClient(BASE, { http, tokens: fakeTokens(), fileInfo: svc.fileInfo });
    const calls = () => svc.seen.map((r) => `${r.method} ${r.path.replace(/^.*\/photos\//, "")}${r.range ? ` ${r.range.offset}+${r.range.length}` : ""}`);
    return { svc, c, calls, cutWhen: (f: typeof cut) => void (cut = f) };
  };

  it("goes in parts after use_multipart, and later raws over the named limit go in parts at once", async () => {
    const t = setup({ "/s/A.CR3": 10, "/s/B.CR3": 12, "/s/C.CR3": 9 });
    const parts: string[] = [];
    await t.c.uploadRaw("g1", "pa", "/s/A.CR3", { name: "A.CR3", ord: 0 }, (k, n) => void parts.push(`${k}/${n}`));
    await t.c.uploadRaw("g1", "pb", "/s/B.CR3", { name: "B.CR3", ord: 1 });
    await t.c.uploadRaw("g1", "pc", "/s/C.CR3", { name: "C.CR3", ord: 2 });
    expect(t.calls()).toEqual([
      "PUT pa/raw",
      "POST pa/raw/parts",
      "PUT pa/raw/parts/u1/0 0+4",
      "PUT pa/raw/parts/u1/1 4+4",
      "PUT pa/raw/parts/u1/2 8+2",
      "POST pa/raw/parts/u1/done",
      "POST pb/raw/parts",
      "PUT pb/raw/parts/u1/0 0+4",
      "PUT pb/raw/parts/u1/1 4+4",
      "PUT pb/raw/parts/u1/2 8+4",
      "POST pb/raw/parts/u1/done",
      "PUT pc/raw",
    ]);
    expect(parts).toEqual(["1/3", "2/3", "3/3"]);
    expect(t.svc.assembled).toEqual(["pa:10", "pb:12"]);
    expect(t.svc.seen[1].json).toEqual({ size: 10, stamp: "1700000000", partSize: 4 });
    expect(Object.fromEntries(t.svc.seen[1].query)).toEqual({ name: "A.CR3", ord: "0" });
  });

  it("resumes a cut-off upload with only the parts the service lacks", async () => {
    const t = setup({ "/s/A.CR3": 10 });
    t.cutWhen((r) => r.offset === 4);
    const e = await t.c.uploadRaw("g1", "pa", "/s/A.CR3", { name: "A.CR3", ord: 0 }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(TransportError);
    expect((e as Error).message).toBe("A.CR3 (raw): connection reset");
    expect(retryable(e)).toBe(true);
    t.cutWhen(null);
    t.svc.seen.length = 0;
    await t.c.uploadRaw("g1", "pa", "/s/A.CR3", { name: "A.CR3", ord: 0 });
    expect(t.calls()).toEqual(["POST pa/raw/parts", "PUT pa/raw/parts/u1/1 4+4", "PUT pa/raw/parts/u1/2 8+2", "POST pa/raw/parts/u1/done"]);
    expect(t.svc.assembled).toEqual(["pa:10"]);
  });

  it.each([
    ["a service that takes no parts", "/api/v2/galleries/g1/photos/pa/raw/parts", 404, { error: "not_found", message: "no route" }, "use_multipart", `A.CR3 (raw): ${BIG_RAW}`, false],
    ["a refused part", "/api/v2/galleries/g1/photos/pa/raw/parts/u1/1", 400, { error: "bad_part", message: "part 1 is wrong" }, "bad_part", "A.CR3 (raw): part 1 is wrong", false],
    ["a busy service", "/api/v2/galleries/g1/photos/pa/raw/parts/u1/done", 503, { error: "busy", message: "try later" }, "busy", "A.CR3 (raw): try later", true],
  ])("fails with %s named by the photo", async (_what, prefix, status, body, code, message, again) => {
    const t = setup({ "/s/A.CR3": 10 });
    t.svc.fail(prefix, status, body, 1);
    const e = (await t.c.uploadRaw("g1", "pa", "/s/A.CR3", { name: "A.CR3", ord: 0 }).catch((x: unknown) => x)) as GalleryError;
    expect([e.code, e.message, retryable(e)]).toEqual([code, message, again]);
  });

  it("drops a raw whose size cannot be read", async () => {
    const t = setup({});
    t.svc.sizes.set("/s/A.CR3", 10);
    await t.c.uploadRaw("g1", "pa", "/s/A.CR3", { name: "A.CR3", ord: 0 }); // learns the limit
    const e = await t.c.uploadRaw("g1", "pz", "/s/Z.CR3", { name: "Z.CR3", ord: 1 }).catch((x: unknown) => x);
    expect((e as Error).message).toBe("Z.CR3 (raw): no such file /s/Z.CR3");
    expect(retryable(e)).toBe(false);
  });
});
