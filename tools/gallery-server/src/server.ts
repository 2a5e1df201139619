// A small web gallery service of our own, for the page's tests: it answers the requests the
// page sends (galleries, uploads, link reports, client choices) scoped by the signed-in
// account, signs photographers in with a password kept as a scrypt hash, keeps every token
// only as its SHA-256, and lets tests play the client (hearts, ratings, comments, liquify,
// markups, edited images, submit). It listens on the loopback only.

import Database from "better-sqlite3";
import { createHash, randomBytes, scryptSync, timingSafeEqual } from "node:crypto";
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttp, type IncomingMessage, type ServerResponse } from "node:http";
import { join } from "node:path";

export interface Failure {
  /** HTTP method, or "*" for any. */
  method: string;
  /** Tested against the path with its query. */
  pattern: RegExp;
  status: number;
  /** How many answers fail; Infinity for all. */
  count: number;
}

export interface ServerOptions {
  dataDir: string;
  port?: number;
  /** Life of an access token in seconds. */
  tokenLife?: number;
  /** Largest raw file taken in one request, in bytes. */
  rawLimit?: number;
  /** Size of the parts a larger raw is sent in, in bytes. */
  partSize?: number;
  accounts?: { email: string; password: string }[];
  fail?: Failure[];
  now?: () => number;
}

export interface GalleryServer {
  port: number;
  url: string;
  db: Database.Database;
  close: () => Promise<void>;
}

const DAY = 86_400_000;

class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

const sha = (s: string) => createHash("sha256").update(s).digest("hex");
const newId = (n = 9) => randomBytes(n).toString("base64url");
const digits = (s: unknown) => String(s ?? "").replace(/\D/g, "");

function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `${salt.toString("hex")}:${scryptSync(password, salt, 32).toString("hex")}`;
}

function checkPassword(password: string, stored: string): boolean {
  const [salt, hash] = stored.split(":");
  if (!salt || !hash) return false;
  const got = scryptSync(password, Buffer.from(salt, "hex"), 32);
  return timingSafeEqual(got, Buffer.from(hash, "hex"));
}

const SCHEMA = `
create table if not exists accounts (id text primary key, email text unique not null, password text not null);
create table if not exists tokens (hash text primary key, kind text not null, account text, gallery text, device text, expires integer not null);
create table if not exists clients (owner text not null, email text not null, name text not null, phone text not null, primary key (owner, email));
create table if not exists galleries (
  id text primary key, owner text not null, title text not null, session_name text, client_name text, client_email text,
  client_phone text, password_changed_at integer, max_selects integer, created integer not null, expires_at integer,
  submitted_at integer, downloaded_at integer);
create table if not exists photos (gallery text not null, id text not null, name text not null, ord integer not null, w integer, h integer, geo text, primary key (gallery, id));
create table if not exists photo_files (gallery text not null, photo text not null, kind text not null, path text not null, size integer not null, w integer, h integer, primary key (gallery, photo, kind));
create table if not exists selections (gallery text not null, photo text not null, selected integer not null default 0, comment text not null default '', rating real not null default 0,
  updated_at integer not null, liquify text, markup text, edited text, primary key (gallery, photo));
create table if not exists raw_uploads (id text primary key, gallery text not null, photo text not null, name text not null, ord integer not null,
  size integer not null, stamp text not null, part_size integer not null, created integer not null);
create table if not exists links (gallery text not null, device text not null, device_name text, ok integer, session_name text, at integer, primary key (gallery, device));
`;

async function readBody(req: IncomingMessage, limit: number): Promise<Buffer | null> {
  const parts: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > limit) return null;
    parts.push(chunk as Buffer);
  }
  return Buffer.concat(parts);
}

export function startGalleryServer(opts: ServerOptions): Promise<GalleryServer> {
  mkdirSync(opts.dataDir, { recursive: true });
  const db = new Database(join(opts.dataDir, "gallery.sqlite"));
  db.pragma("journal_mode = WAL");
  db.exec(SCHEMA);
  const now = opts.now ?? (() => Date.now());
  const tokenLife = (opts.tokenLife ?? 3600) * 1000;
  const rawLimit = opts.rawLimit ?? 200 * 1024 * 1024;
  const partSize = Math.max(1, Math.min(opts.partSize ?? 8 * 1024 * 1024, 100 * 1024 * 1024));
  const failures = (opts.fail ?? []).map((f) => ({ ...f }));
  for (const a of opts.accounts ?? []) {
    if (!db.prepare("select 1 from accounts where email = ?").get(a.email)) {
      db.prepare("insert into accounts (id, email, password) values (?, ?, ?)").run(`acct-${newId(6)}`, a.email, hashPassword(a.password));
    }
  }
  let lastStamp = 0;
  const stamp = () => (lastStamp = Math.max(now(), lastStamp + 1));

  const issue = (kind: string, life: number, fields: { account?: string; gallery?: string; device?: string }) => {
    const token = newId(24);
    db.prepare("insert into tokens (hash, kind, account, gallery, device, expires) values (?, ?, ?, ?, ?, ?)").run(
      sha(token),
      kind,
      fields.account ?? null,
      fields.gallery ?? null,
      fields.device ?? null,
      now() + life,
    );
    return token;
  };
  const bearer = (req: IncomingMessage, kind: string) => {
    const h = String(req.headers.authorization ?? "");
    if (!h.startsWith("Bearer ")) throw new HttpError(401, "unauthorized", "no token");
    const row = db.prepare("select * from tokens where hash = ? and kind = ?").get(sha(h.slice(7)), kind) as
      | { account: string; gallery: string; expires: number }
      | undefined;
    if (!row || row.expires <= now()) throw new HttpError(401, "unauthorized", "token expired or unknown");
    return row;
  };

  type Row = Record<string, unknown>;
  const base = (req: IncomingMessage) => `http://${req.headers.host ?? "127.0.0.1"}`;
  const galleryRow = (owner: string, id: string): Row => {
    const g = db.prepare("select * from galleries where id = ? and owner = ?").get(id, owner) as Row | undefined;
    if (!g) throw new HttpError(404, "not_found", "no such gallery");
    return g;
  };
  const selectionOut = (req: IncomingMessage, s: Row) => {
    const out: Row = {
      photoId: s.photo,
      selected: !!s.selected,
      comment: s.comment,
      rating: s.rating,
      updatedAt: s.updated_at,
    };
    if (s.liquify) out.liquify = JSON.parse(String(s.liquify));
    const file = (kind: string) => `${base(req)}/api/v2/galleries/${encodeURIComponent(String(s.gallery))}/photos/${encodeURIComponent(String(s.photo))}/${kind}`;
    if (s.markup) out.markupUrl = file("markup");
    if (s.edited) out.editedUrl = file("edited");
    return out;
  };
  const galleryOut = (req: IncomingMessage, g: Row, full: boolean) => {
    const count = (db.prepare("select count(*) as n from photos where gallery = ?").get(g.id) as { n: number }).n;
    const selected = (db.prepare("select count(*) as n from selections where gallery = ? and selected = 1").get(g.id) as { n: number }).n;
    const out: Row = {
      id: g.id,
      title: g.title,
      sessionName: g.session_name,
      client: g.client_name || g.client_email ? { name: g.client_name ?? "", email: g.client_email ?? null, phone: g.client_phone ?? null, passwordChangedAt: g.password_changed_at ?? null } : null,
      maxSelects: g.max_selects ?? null,
      photoCount: count,
      selectedCount: selected,
      expiresAt: g.expires_at ?? null,
      downloadedAt: g.downloaded_at ?? null,
      submittedAt: g.submitted_at ?? null,
      url: `${base(req)}/g/${encodeURIComponent(String(g.id))}`,
      loginUrl: g.client_email ? `${base(req)}/g/${encodeURIComponent(String(g.id))}/login` : null,
    };
    if (full) {
      out.photos = (db.prepare("select * from photos where gallery = ? order by ord, id").all(g.id) as Row[]).map((p) => ({ id: p.id, name: p.name, geo: p.geo ? JSON.parse(String(p.geo)) : null }));
      out.selections = (db.prepare("select * from selections where gallery = ? order by updated_at").all(g.id) as Row[]).map((s) => selectionOut(req, s));
    }
    return out;
  };

  const checkClient = (owner: string, client: Row | null | undefined) => {
    if (!client) return;
    const email = String(client.email ?? "").trim().toLowerCase();
    if (!email) return;
    const known = db.prepare("select * from clients where owner = ? and email = ?").get(owner, email) as Row | undefined;
    const phone = digits(client.phone);
    if (known && phone && digits(known.phone) && digits(known.phone) !== phone && client.replacePhone !== true) {
      throw new HttpError(409, "client_phone_mismatch", "this e-mail's client has another phone", { client: { phoneTail: digits(known.phone).slice(-4) } });
    }
    db.prepare("insert into clients (owner, email, name, phone) values (?, ?, ?, ?) on conflict (owner, email) do update set name = excluded.name, phone = excluded.phone").run(
      owner,
      email,
      String(client.name ?? ""),
      String(client.phone ?? ""),
    );
  };

  const photoDir = (gid: string, pid: string) => {
    const dir = join(opts.dataDir, "files", sha(gid).slice(0, 16), sha(pid).slice(0, 16));
    mkdirSync(dir, { recursive: true });
    return dir;
  };
  const partsDir = (upload: string) => join(opts.dataDir, "parts", sha(upload).slice(0, 16));
  /** Part numbers received whole (a part is renamed into place only once written). */
  const receivedParts = (upload: string): number[] => {
    const dir = partsDir(upload);
    if (!existsSync(dir)) return [];
    return readdirSync(dir)
      .filter((f) => /^\d+$/.test(f))
      .map(Number)
      .sort((a, b) => a - b);
  };
  const dropUpload = (upload: string) => {
    rmSync(partsDir(upload), { recursive: true, force: true });
    db.prepare("delete from raw_uploads where id = ?").run(upload);
  };
  const storeFile = (f: { gid: string; pid: string; kind: string; name: string; ord: number; w: number | null; h: number | null; geo: string | null; file: string; bytes: number; size: { w: number; h: number } | null }) => {
    const had = db.prepare("select geo from photos where gallery = ? and id = ?").get(f.gid, f.pid) as Row | undefined;
    db.prepare(
      "insert into photos (gallery, id, name, ord, w, h, geo) values (?, ?, ?, ?, ?, ?, ?) on conflict (gallery, id) do update set name = excluded.name, w = coalesce(excluded.w, w), h = coalesce(excluded.h, h), geo = coalesce(excluded.geo, geo)",
    ).run(f.gid, f.pid, f.name, f.ord, f.w, f.h, f.geo ?? (had?.geo as string | null) ?? null);
    db.prepare(
      "insert into photo_files (gallery, photo, kind, path, size, w, h) values (?, ?, ?, ?, ?, ?, ?) on conflict (gallery, photo, kind) do update set path = excluded.path, size = excluded.size, w = excluded.w, h = excluded.h",
    ).run(f.gid, f.pid, f.kind, f.file, f.bytes, f.size?.w ?? null, f.size?.h ?? null);
  };

  const json = (res: ServerResponse, status: number, v: unknown) => {
    const text = v === undefined ? "" : JSON.stringify(v);
    res.writeHead(status, { "content-type": "application/json" });
    res.end(text);
  };

  async function route(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const method = req.method ?? "GET";
    const path = url.pathname;
    const f = failures.find((x) => x.count > 0 && (x.method === "*" || x.method === method) && x.pattern.test(path + url.search));
    if (f) {
      f.count--;
      await readBody(req, Infinity);
      return json(res, f.status, { error: "forced", message: `forced answer ${f.status}` });
    }
    const seg = path.split("/").filter(Boolean).map(decodeURIComponent);
    const body = async (): Promise<Row> => {
      const b = await readBody(req, 10 * 1024 * 1024);
      if (!b || !b.length) return {};
      try {
        return JSON.parse(b.toString("utf8")) as Row;
      } catch {
        throw new HttpError(400, "bad_json", "the body is not JSON");
      }
    };

    // ---- sign-in
    if (method === "POST" && path === "/api/v2/auth/login") {
      const b = await body();
      const a = db.prepare("select * from accounts where email = ?").get(String(b.email ?? "")) as Row | undefined;
      if (!a || !checkPassword(String(b.password ?? ""), String(a.password))) throw new HttpError(401, "bad_login", "wrong e-mail or password");
      const device = String(b.device ?? "");
      return json(res, 200, {
        token: issue("access", tokenLife, { account: String(a.id), device }),
        refreshToken: issue("refresh", 90 * DAY, { account: String(a.id), device }),
        account: a.id,
        email: a.email,
      });
    }
    if (method === "POST" && path === "/api/v2/auth/refresh") {
      const b = await body();
      const row = db.prepare("select * from tokens where hash = ? and kind = 'refresh'").get(sha(String(b.refreshToken ?? ""))) as Row | undefined;
      if (!row || Number(row.expires) <= now()) throw new HttpError(401, "unauthorized", "refresh token expired or unknown");
      db.prepare("delete from tokens where hash = ?").run(row.hash);
      const a = db.prepare("select * from accounts where id = ?").get(row.account) as Row;
      return json(res, 200, {
        token: issue("access", tokenLife, { account: String(row.account), device: String(row.device ?? "") }),
        refreshToken: issue("refresh", 90 * DAY, { account: String(row.account), device: String(row.device ?? "") }),
        account: row.account,
        email: a?.email,
      });
    }

    // ---- the client's side
    if (seg[0] === "api" && seg[1] === "v2" && seg[2] === "client") {
      if (method === "POST" && seg[3] === "login") {
        const b = await body();
        const g = db.prepare("select * from galleries where id = ?").get(String(b.gallery ?? "")) as Row | undefined;
        if (!g || !digits(g.client_phone) || digits(b.phone) !== digits(g.client_phone)) throw new HttpError(401, "bad_login", "wrong gallery or phone");
        return json(res, 200, { token: issue("client", tokenLife, { gallery: String(g.id) }) });
      }
      const t = bearer(req, "client");
      const gid = t.gallery;
      const g = db.prepare("select * from galleries where id = ?").get(gid) as Row;
      if (method === "POST" && seg[3] === "submit") {
        db.prepare("update galleries set submitted_at = ? where id = ?").run(stamp(), gid);
        return json(res, 200, { ok: true });
      }
      if (method === "POST" && seg[3] === "password") {
        db.prepare("update galleries set password_changed_at = ? where id = ?").run(now(), gid);
        return json(res, 200, { ok: true });
      }
      if (method === "GET" && seg[3] === "download") {
        db.prepare("update galleries set downloaded_at = coalesce(downloaded_at, ?) where id = ?").run(now(), gid);
        return json(res, 200, { ok: true });
      }
      if (seg[3] === "photos" && seg[4] && method === "PUT") {
        const pid = seg[4];
        if (!db.prepare("select 1 from photos where gallery = ? and id = ?").get(gid, pid)) throw new HttpError(404, "not_found", "no such photo");
        const cur = (db.prepare("select * from selections where gallery = ? and photo = ?").get(gid, pid) as Row | undefined) ?? {};
        const next: Row = { selected: cur.selected ?? 0, comment: cur.comment ?? "", rating: cur.rating ?? 0, liquify: cur.liquify ?? null, markup: cur.markup ?? null, edited: cur.edited ?? null };
        if (seg[5] === "markup" || seg[5] === "edited") {
          const bytes = await readBody(req, 50 * 1024 * 1024);
          const file = join(photoDir(gid, pid), seg[5]);
          writeFileSync(file, bytes ?? Buffer.alloc(0));
          next[seg[5]] = file;
        } else {
          const b = await body();
          if (typeof b.selected === "boolean") {
            if (b.selected && !cur.selected && g.max_selects) {
              const n = (db.prepare("select count(*) as n from selections where gallery = ? and selected = 1").get(gid) as { n: number }).n;
              if (n >= Number(g.max_selects)) throw new HttpError(409, "max_selects", "the selection is full");
            }
            next.selected = b.selected ? 1 : 0;
          }
          if (typeof b.comment === "string") next.comment = b.comment;
          if (typeof b.rating === "number") next.rating = b.rating;
          if (b.liquify !== undefined) next.liquify = b.liquify === null ? null : JSON.stringify(b.liquify);
        }
        db.prepare(
          `insert into selections (gallery, photo, selected, comment, rating, updated_at, liquify, markup, edited) values (?, ?, ?, ?, ?, ?, ?, ?, ?)
           on conflict (gallery, photo) do update set selected = excluded.selected, comment = excluded.comment, rating = excluded.rating,
           updated_at = excluded.updated_at, liquify = excluded.liquify, markup = excluded.markup, edited = excluded.edited`,
        ).run(gid, pid, next.selected, next.comment, next.rating, stamp(), next.liquify, next.markup, next.edited);
        return json(res, 200, { ok: true });
      }
      throw new HttpError(404, "not_found", "no such route");
    }

    // ---- the photographer's side
    if (seg[0] !== "api" || seg[1] !== "v2") throw new HttpError(404, "not_found", "no such route");
    const owner = String(bearer(req, "access").account);
    if (method === "GET" && seg[2] === "clients" && seg.length === 3) {
      const q = `%${(url.searchParams.get("q") ?? "").toLowerCase()}%`;
      const rows = db.prepare("select name, email from clients where owner = ? and (lower(name) like ? or email like ?) order by name").all(owner, q, q);
      return json(res, 200, rows);
    }
    if (seg[2] !== "galleries") throw new HttpError(404, "not_found", "no such route");
    if (seg.length === 3 && method === "GET") {
      const session = url.searchParams.get("session");
      const rows = (session
        ? db.prepare("select * from galleries where owner = ? and session_name = ? order by created desc").all(owner, session)
        : db.prepare("select * from galleries where owner = ? order by created desc").all(owner)) as Row[];
      return json(res, 200, rows.map((g) => galleryOut(req, g, false)));
    }
    if (seg.length === 3 && method === "POST") {
      const b = await body();
      const title = String(b.title ?? "").trim();
      if (!title) throw new HttpError(400, "bad_title", "a gallery needs a title");
      const client = (b.client ?? null) as Row | null;
      checkClient(owner, client);
      const id = newId(9);
      const created = now();
      db.prepare(
        "insert into galleries (id, owner, title, session_name, client_name, client_email, client_phone, max_selects, created, expires_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      ).run(id, owner, title, b.sessionName ?? null, client?.name ?? null, client?.email ?? null, client?.phone ?? null, typeof b.maxSelects === "number" ? b.maxSelects : null, created, created + 30 * DAY);
      return json(res, 200, galleryOut(req, galleryRow(owner, id), true));
    }
    const gid = seg[3];
    const g = galleryRow(owner, gid);
    if (seg.length === 4) {
      if (method === "GET") return json(res, 200, galleryOut(req, g, true));
      if (method === "DELETE") {
        for (const u of db.prepare("select id from raw_uploads where gallery = ?").all(gid) as Row[]) dropUpload(String(u.id));
        for (const t of ["photo_files", "photos", "selections", "links"]) db.prepare(`delete from ${t} where gallery = ?`).run(gid);
        db.prepare("delete from galleries where id = ?").run(gid);
        return json(res, 200, { ok: true });
      }
      if (method === "PATCH") {
        const b = await body();
        let capped = false;
        if (b.client && typeof b.client === "object") {
          const c = b.client as Row;
          checkClient(owner, c);
          db.prepare("update galleries set client_name = ?, client_email = ?, client_phone = ? where id = ?").run(c.name ?? null, c.email ?? null, c.phone ?? null, gid);
          if (c.resetPassword === true) db.prepare("update galleries set password_changed_at = null where id = ?").run(gid);
        }
        if ("maxSelects" in b) {
          const max = typeof b.maxSelects === "number" && b.maxSelects > 0 ? b.maxSelects : null;
          db.prepare("update galleries set max_selects = ? where id = ?").run(max, gid);
          const n = (db.prepare("select count(*) as n from selections where gallery = ? and selected = 1").get(gid) as { n: number }).n;
          capped = max !== null && n > max;
        }
        if (typeof b.extendDays === "number" && b.extendDays > 0) {
          const from = Math.max(now(), Number(g.expires_at ?? now()));
          db.prepare("update galleries set expires_at = ? where id = ?").run(from + b.extendDays * DAY, gid);
        }
        if (b.reopen === true) db.prepare("update galleries set submitted_at = null where id = ?").run(gid);
        if (typeof b.title === "string" && b.title.trim()) db.prepare("update galleries set title = ? where id = ?").run(b.title.trim(), gid);
        return json(res, 200, { ...galleryOut(req, galleryRow(owner, gid), false), capped });
      }
    }
    if (seg.length === 5 && seg[4] === "link" && method === "PUT") {
      const b = await body();
      db.prepare(
        "insert into links (gallery, device, device_name, ok, session_name, at) values (?, ?, ?, ?, ?, ?) on conflict (gallery, device) do update set device_name = excluded.device_name, ok = excluded.ok, session_name = excluded.session_name, at = excluded.at",
      ).run(gid, String(b.device ?? ""), String(b.deviceName ?? ""), b.ok ? 1 : 0, String(b.sessionName ?? ""), now());
      return json(res, 200, { ok: true });
    }
    if (seg.length === 5 && seg[4] === "changes" && method === "GET") {
      const since = Number(url.searchParams.get("since") ?? 0) || 0;
      const rows = db.prepare("select * from selections where gallery = ? and updated_at > ? order by updated_at").all(gid, since) as Row[];
      return json(res, 200, { selections: rows.map((s) => selectionOut(req, s)), submittedAt: g.submitted_at ?? null });
    }
    if (seg.length === 7 && seg[4] === "photos") {
      const [pid, kind] = [seg[5], seg[6]];
      if (method === "GET" && (kind === "markup" || kind === "edited")) {
        const s = db.prepare("select * from selections where gallery = ? and photo = ?").get(gid, pid) as Row | undefined;
        const file = s?.[kind];
        if (!file || !existsSync(String(file))) throw new HttpError(404, "not_found", "no such image");
        res.writeHead(200, { "content-type": kind === "markup" ? "image/png" : "image/jpeg" });
        res.end(readFileSync(String(file)));
        return;
      }
      if (method === "PUT" && ["thumb", "preview", "full", "raw"].includes(kind)) {
        const name = url.searchParams.get("name") ?? "";
        const ord = Number(url.searchParams.get("ord"));
        if (!name || !Number.isFinite(ord)) throw new HttpError(400, "bad_upload", "an upload needs name and ord");
        const declared = Number(req.headers["content-length"] ?? 0);
        if (kind === "raw" && declared > rawLimit) {
          req.resume();
          throw new HttpError(413, "use_multipart", "this raw file is over the single-request limit", { limit: rawLimit, partSize });
        }
        const bytes = await readBody(req, kind === "raw" ? rawLimit : 100 * 1024 * 1024);
        if (!bytes) throw new HttpError(413, kind === "raw" ? "use_multipart" : "too_large", "the file is too large", kind === "raw" ? { limit: rawLimit, partSize } : {});
        const w = Number(url.searchParams.get("w")) || null;
        const h = Number(url.searchParams.get("h")) || null;
        const file = join(photoDir(gid, pid), kind);
        writeFileSync(file, bytes);
        let geo: string | null = null;
        const geoHeader = req.headers["x-hv-geo"];
        if (typeof geoHeader === "string" && geoHeader) {
          try {
            geo = JSON.stringify(JSON.parse(geoHeader));
          } catch {
            throw new HttpError(400, "bad_geo", "x-hv-geo is not JSON");
          }
        }
        const size = imageSize(bytes);
        storeFile({ gid, pid, kind, name, ord, w, h, geo, file, bytes: bytes.length, size });
        return json(res, 200, { ok: true });
      }
    }

    // ---- a raw too large for one request, in parts: start (or resume), parts, done
    if (seg.length >= 8 && seg[4] === "photos" && seg[6] === "raw" && seg[7] === "parts") {
      const pid = seg[5];
      if (seg.length === 8 && method === "POST") {
        const b = await body();
        const name = url.searchParams.get("name") ?? "";
        const ord = Number(url.searchParams.get("ord"));
        if (!name || !Number.isFinite(ord)) throw new HttpError(400, "bad_upload", "an upload needs name and ord");
        const size = Number(b.size);
        if (!Number.isSafeInteger(size) || size <= 0) throw new HttpError(400, "bad_size", "an upload in parts needs the file's size");
        // The same photo, name, size and stamp (the file's change time) resume the open upload
        // with what it already holds; anything else is another file, sent afresh.
        const stamp = String(b.stamp ?? "");
        const open = db.prepare("select * from raw_uploads where gallery = ? and photo = ?").get(gid, pid) as Row | undefined;
        if (open && open.name === name && Number(open.size) === size && open.stamp === stamp) {
          db.prepare("update raw_uploads set ord = ? where id = ?").run(ord, open.id);
          return json(res, 200, { upload: open.id, partSize: Number(open.part_size), received: receivedParts(String(open.id)) });
        }
        if (open) dropUpload(String(open.id));
        const id = newId(12);
        db.prepare("insert into raw_uploads (id, gallery, photo, name, ord, size, stamp, part_size, created) values (?, ?, ?, ?, ?, ?, ?, ?, ?)").run(id, gid, pid, name, ord, size, stamp, partSize, now());
        return json(res, 200, { upload: id, partSize, received: [] });
      }
      const up = db.prepare("select * from raw_uploads where id = ? and gallery = ? and photo = ?").get(seg[8], gid, pid) as Row | undefined;
      if (!up) throw new HttpError(404, "no_upload", "no such upload in parts");
      const count = Math.ceil(Number(up.size) / Number(up.part_size));
      if (seg.length === 10 && method === "PUT") {
        const n = Number(seg[9]);
        if (!/^\d+$/.test(seg[9]) || n >= count) throw new HttpError(400, "bad_part", `part ${seg[9]} is not one of 0..${count - 1}`);
        const want = n === count - 1 ? Number(up.size) - n * Number(up.part_size) : Number(up.part_size);
        const bytes = await readBody(req, want);
        if (!bytes || bytes.length !== want) throw new HttpError(400, "bad_part", `part ${n} must be ${want} bytes`);
        const dir = partsDir(String(up.id));
        mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, `${n}.tmp`), bytes);
        renameSync(join(dir, `${n}.tmp`), join(dir, String(n)));
        return json(res, 200, { ok: true });
      }
      if (seg.length === 10 && seg[9] === "done" && method === "POST") {
        const have = new Set(receivedParts(String(up.id)));
        const missing = [...Array(count).keys()].filter((n) => !have.has(n));
        if (missing.length) throw new HttpError(409, "parts_missing", `${missing.length} of ${count} parts are missing`, { missing });
        const file = join(photoDir(gid, pid), "raw");
        writeFileSync(file, Buffer.alloc(0));
        for (let n = 0; n < count; n++) appendFileSync(file, readFileSync(join(partsDir(String(up.id)), String(n))));
        storeFile({ gid, pid, kind: "raw", name: String(up.name), ord: Number(up.ord), w: null, h: null, geo: null, file, bytes: Number(up.size), size: null });
        dropUpload(String(up.id));
        return json(res, 200, { ok: true });
      }
    }
    throw new HttpError(404, "not_found", "no such route");
  }

  const server = createHttp((req, res) => {
    route(req, res).catch((e: unknown) => {
      if (res.headersSent) return res.end();
      if (e instanceof HttpError) return json(res, e.status, { error: e.code, message: e.message, ...e.extra });
      json(res, 500, { error: "internal", message: e instanceof Error ? e.message : String(e) });
    });
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(opts.port ?? 0, "127.0.0.1", () => {
      const addr = server.address();
      const port = typeof addr === "object" && addr ? addr.port : 0;
      resolve({
        port,
        url: `http://127.0.0.1:${port}`,
        db,
        close: () =>
          new Promise<void>((done) => {
            server.closeAllConnections?.();
            server.close(() => {
              db.close();
              done();
            });
          }),
      });
    });
  });
}

/** The pixel size of a JPEG (from its first frame header) or PNG, or null. */
export function imageSize(b: Buffer): { w: number; h: number } | null {
  if (b.length > 24 && b.readUInt32BE(0) === 0x89504e47) return { w: b.readUInt32BE(16), h: b.readUInt32BE(20) };
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let i = 2;
  while (i + 9 < b.length) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    const len = b.readUInt16BE(i + 2);
    if ((marker >= 0xc0 && marker <= 0xc3) || (marker >= 0xc5 && marker <= 0xc7) || (marker >= 0xc9 && marker <= 0xcb) || (marker >= 0xcd && marker <= 0xcf)) {
      return { h: b.readUInt16BE(i + 5), w: b.readUInt16BE(i + 7) };
    }
    i += 2 + len;
  }
  return null;
}
