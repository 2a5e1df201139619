// The gallery server answers the page's requests as they are written down, scoped by the
// signed-in account, and lets a test play the client.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import Database from "better-sqlite3";
import { startGalleryServer } from "./launch.mjs";

const PNG = Buffer.from("89504e470d0a1a0a0000000d49484452000000030000000208060000009a3b6a4d0000000049454e44ae426082", "hex");

async function call(base, method, path, { token, json, bytes, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.authorization = `Bearer ${token}`;
  let body;
  if (json !== undefined) {
    h["content-type"] = "application/json";
    body = JSON.stringify(json);
  } else if (bytes) body = bytes;
  const r = await fetch(base + path, { method, headers: h, body });
  const text = await r.text();
  return { status: r.status, body: text ? (r.headers.get("content-type")?.includes("json") ? JSON.parse(text) : text) : null };
}

describe("gallery server", () => {
  let dir, srv, base;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "hv-gallery-"));
    srv = await startGalleryServer({
      data: dir,
      args: ["--raw-limit", "1000", "--part-size", "400", "--token-life", "2", "--fail", "PUT:name=forced:400:1"],
      accounts: ["a@example.com:pw-a", "b@example.com:pw-b"],
    });
    base = srv.url;
  });
  after(async () => {
    await srv?.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  const login = async (email, password) => (await call(base, "POST", "/api/v2/auth/login", { json: { email, password, device: "d1" } })).body;

  it("signs in with the password, keeping only hashes of the password and the tokens", async () => {
    assert.equal((await call(base, "POST", "/api/v2/auth/login", { json: { email: "a@example.com", password: "nope" } })).status, 401);
    const a = await login("a@example.com", "pw-a");
    assert.ok(a.token && a.refreshToken && a.account);
    const db = new Database(join(dir, "gallery.sqlite"), { readonly: true });
    const all = JSON.stringify([db.prepare("select * from tokens").all(), db.prepare("select * from accounts").all()]);
    db.close();
    for (const secret of [a.token, a.refreshToken, "pw-a"]) assert.ok(!all.includes(secret), "a secret is stored in the clear");
    assert.equal((await call(base, "GET", "/api/v2/galleries")).status, 401);
  });

  it("keeps each account's galleries to itself", async () => {
    const a = await login("a@example.com", "pw-a");
    const b = await login("b@example.com", "pw-b");
    const g = (await call(base, "POST", "/api/v2/galleries", { token: a.token, json: { title: "Wed", sessionName: "Wed_S", client: null, maxSelects: null } })).body;
    assert.equal(g.photoCount, 0);
    assert.equal((await call(base, "GET", `/api/v2/galleries/${g.id}`, { token: b.token })).status, 404);
    assert.equal((await call(base, "DELETE", `/api/v2/galleries/${g.id}`, { token: b.token })).status, 404);
    assert.deepEqual((await call(base, "GET", "/api/v2/galleries", { token: b.token })).body, []);
    const mine = (await call(base, "GET", "/api/v2/galleries?session=Wed_S", { token: a.token })).body;
    assert.deepEqual(mine.map((x) => x.id), [g.id]);
  });

  it("takes uploads under their whole encoded name, refuses a raw over the limit with use_multipart", async () => {
    const a = await login("a@example.com", "pw-a");
    const g = (await call(base, "POST", "/api/v2/galleries", { token: a.token, json: { title: "Up", sessionName: "Up", client: null, maxSelects: null } })).body;
    const put = (pid, kind, name, bytes) => call(base, "PUT", `/api/v2/galleries/${g.id}/photos/${pid}/${kind}?name=${encodeURIComponent(name)}&ord=0&w=3&h=2`, { token: a.token, bytes, headers: { "x-hv-geo": JSON.stringify({ geo: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: 3, outH: 2, W: 3, H: 2 }) } });
    assert.equal((await put("p1", "thumb", "A&B #1.jpg", PNG)).status, 200);
    assert.equal((await put("p1", "full", "A&B #1.jpg", PNG)).status, 200);
    const big = await put("p2", "raw", "big.CR3", Buffer.alloc(2000));
    assert.deepEqual([big.status, big.body.error], [413, "use_multipart"]);
    const forced = await put("p3", "thumb", "forced.jpg", PNG);
    assert.equal(forced.status, 400);
    assert.equal((await put("p3", "thumb", "forced.jpg", PNG)).status, 200, "a forced failure lasts its count");
    const full = (await call(base, "GET", `/api/v2/galleries/${g.id}`, { token: a.token })).body;
    assert.deepEqual(full.photos.map((p) => p.name), ["A&B #1.jpg", "forced.jpg"]);
    assert.equal(full.photos[0].geo.outW, 3);
    const db = new Database(join(dir, "gallery.sqlite"), { readonly: true });
    const rows = db.prepare("select photo, kind, w, h from photo_files where gallery = ? order by photo, kind").all(g.id);
    db.close();
    assert.deepEqual(rows, [
      { photo: "p1", kind: "full", w: 3, h: 2 },
      { photo: "p1", kind: "thumb", w: 3, h: 2 },
      { photo: "p3", kind: "thumb", w: 3, h: 2 },
    ]);
  });

  it("takes a raw over the limit in parts, resumes an open upload and refuses wrong or missing parts", async () => {
    const a = await login("a@example.com", "pw-a");
    const b = await login("b@example.com", "pw-b");
    const g = (await call(base, "POST", "/api/v2/galleries", { token: a.token, json: { title: "Raw", sessionName: "Raw", client: null, maxSelects: null } })).body;
    const raw = Buffer.from(Array.from({ length: 1001 }, (_, i) => i % 251));
    const refused = await call(base, "PUT", `/api/v2/galleries/${g.id}/photos/p9/raw?name=A.CR3&ord=2`, { token: a.token, bytes: raw });
    assert.deepEqual([refused.status, refused.body.error, refused.body.limit, refused.body.partSize], [413, "use_multipart", 1000, 400]);
    const parts = `/api/v2/galleries/${g.id}/photos/p9/raw/parts`;
    const start = (size, stamp = "t1", token = a.token) => call(base, "POST", `${parts}?name=A.CR3&ord=2`, { token, json: { size, stamp } });
    const part = (up, n, bytes, token = a.token) => call(base, "PUT", `${parts}/${up}/${n}`, { token, bytes });
    const done = (up) => call(base, "POST", `${parts}/${up}/done`, { token: a.token });

    assert.equal((await start(0)).body.error, "bad_size");
    const first = (await start(1001)).body;
    assert.deepEqual([first.partSize, first.received], [400, []]);
    assert.equal((await part(first.upload, 0, raw.subarray(0, 400))).status, 200);
    for (const [n, bytes] of [[2, raw.subarray(800, 1000)], [1, raw.subarray(400, 700)], [3, raw.subarray(0, 1)]]) {
      const r = await part(first.upload, n, bytes);
      assert.deepEqual([r.status, r.body.error], [400, "bad_part"], `part ${n} of ${bytes.length} bytes`);
    }
    assert.equal((await part(first.upload, 1, raw.subarray(400, 800), b.token)).status, 404, "another account's gallery");
    const early = await done(first.upload);
    assert.deepEqual([early.status, early.body.error, early.body.missing], [409, "parts_missing", [1, 2]]);

    const again = (await start(1001)).body;
    assert.deepEqual([again.upload, again.received], [first.upload, [0]], "the same photo and size resume");
    assert.equal((await part(again.upload, 2, raw.subarray(800))).status, 200);
    assert.equal((await part(again.upload, 1, raw.subarray(400, 800))).status, 200);
    assert.equal((await done(again.upload)).status, 200);
    assert.equal((await done(again.upload)).status, 404, "a finished upload is gone");

    const db = new Database(join(dir, "gallery.sqlite"), { readonly: true });
    const row = db.prepare("select * from photo_files where gallery = ? and kind = 'raw'").get(g.id);
    db.close();
    assert.equal(row.size, 1001);
    assert.deepEqual(readFileSync(row.path), raw);
    for (const [size, stamp, why] of [[900, "t1", "another size"], [1001, "t2", "a changed file"]]) {
      const open = (await start(1001)).body;
      await part(open.upload, 0, raw.subarray(0, 400));
      const other = (await start(size, stamp)).body;
      assert.notEqual(other.upload, open.upload, `${why} starts afresh`);
      assert.deepEqual(other.received, [], why);
    }
  });

  it("answers a client whose e-mail is known with another phone with client_phone_mismatch and the phone's tail", async () => {
    const a = await login("a@example.com", "pw-a");
    const client = { name: "Kim", email: "kim@example.com", phone: "010-1234-5678" };
    assert.equal((await call(base, "POST", "/api/v2/galleries", { token: a.token, json: { title: "One", sessionName: "One", client, maxSelects: null } })).status, 200);
    const clash = await call(base, "POST", "/api/v2/galleries", { token: a.token, json: { title: "Two", sessionName: "Two", client: { ...client, phone: "010-9999-0000" }, maxSelects: null } });
    assert.deepEqual([clash.status, clash.body.error, clash.body.client], [409, "client_phone_mismatch", { phoneTail: "5678" }]);
    const ok = await call(base, "POST", "/api/v2/galleries", { token: a.token, json: { title: "Two", sessionName: "Two", client: { ...client, phone: "010-9999-0000", replacePhone: true }, maxSelects: null } });
    assert.equal(ok.status, 200);
    assert.deepEqual((await call(base, "GET", "/api/v2/clients?q=kim", { token: a.token })).body, [{ name: "Kim", email: "kim@example.com" }]);
  });

  it("ends a token after its life; a refresh gives a new one once", async () => {
    const a = await login("a@example.com", "pw-a");
    await new Promise((r) => setTimeout(r, 2100));
    assert.equal((await call(base, "GET", "/api/v2/galleries", { token: a.token })).status, 401);
    const r = await call(base, "POST", "/api/v2/auth/refresh", { json: { refreshToken: a.refreshToken } });
    assert.equal(r.status, 200);
    assert.equal((await call(base, "GET", "/api/v2/galleries", { token: r.body.token })).status, 200);
    assert.equal((await call(base, "POST", "/api/v2/auth/refresh", { json: { refreshToken: a.refreshToken } })).status, 401, "a refresh token is spent");
  });

  it("lets the client heart, rate, comment, mark up and submit; the photographer reads the changes", async () => {
    const a = await login("a@example.com", "pw-a");
    const g = (await call(base, "POST", "/api/v2/galleries", { token: a.token, json: { title: "Pick", sessionName: "Pick", client: { name: "Lee", email: "lee@example.com", phone: "01055556666" }, maxSelects: 1 } })).body;
    for (const pid of ["p1", "p2"]) await call(base, "PUT", `/api/v2/galleries/${g.id}/photos/${pid}/thumb?name=${pid}.jpg&ord=0`, { token: a.token, bytes: PNG });
    const c = (await call(base, "POST", "/api/v2/client/login", { json: { gallery: g.id, phone: "010-5555-6666" } })).body;
    assert.equal((await call(base, "PUT", "/api/v2/client/photos/p1", { token: c.token, json: { selected: true, rating: 4.6, comment: "a\n b" } })).status, 200);
    assert.equal((await call(base, "PUT", "/api/v2/client/photos/p2", { token: c.token, json: { selected: true } })).body.error, "max_selects");
    await call(base, "PUT", "/api/v2/client/photos/p1/markup", { token: c.token, bytes: PNG });
    assert.equal((await call(base, "PUT", "/api/v2/galleries/x/photos/p1/thumb?name=a&ord=0", { token: c.token, bytes: PNG })).status, 401, "a client token is not a photographer's");
    const ch = (await call(base, "GET", `/api/v2/galleries/${g.id}/changes?since=0`, { token: a.token })).body;
    assert.equal(ch.submittedAt, null);
    assert.equal(ch.selections.length, 1);
    const s = ch.selections[0];
    assert.deepEqual([s.photoId, s.selected, s.rating, s.comment], ["p1", true, 4.6, "a\n b"]);
    const markup = new URL(s.markupUrl);
    const img = await fetch(base + markup.pathname, { headers: { authorization: `Bearer ${a.token}` } });
    assert.deepEqual(Buffer.from(await img.arrayBuffer()), PNG);
    assert.deepEqual((await call(base, "GET", `/api/v2/galleries/${g.id}/changes?since=${s.updatedAt}`, { token: a.token })).body.selections, []);
    await call(base, "POST", "/api/v2/client/submit", { token: c.token });
    assert.ok((await call(base, "GET", `/api/v2/galleries/${g.id}/changes?since=0`, { token: a.token })).body.submittedAt > 0);
    const patched = (await call(base, "PATCH", `/api/v2/galleries/${g.id}`, { token: a.token, json: { reopen: true, extendDays: 7 } })).body;
    assert.equal(patched.submittedAt, null);
    assert.ok(patched.expiresAt > g.expiresAt);
    assert.ok(readFileSync(join(dir, "gallery.sqlite")).length > 0);
  });
});
