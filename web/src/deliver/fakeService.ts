// A stand-in for the router's http command and the export loop in the page's tests: the
// gallery service answers from memory, the export loop "writes" one file per recipe.

import type { JsonObject } from "../core/types";
import type { ExportOptions } from "../export/exportImages";
import type { TokenProvider } from "./tokens";

export interface SeenRequest {
  method: string;
  url: string;
  path: string;
  query: URLSearchParams;
  headers: Record<string, string>;
  json?: unknown;
  file?: string;
  range?: { offset: number; length: number };
}

export interface FakeService {
  http: (req: JsonObject) => Promise<unknown>;
  seen: SeenRequest[];
  /** Answers for the next requests whose path starts with a prefix: status and body. */
  fail: (prefix: string, status: number, body?: unknown, times?: number) => void;
  /** Every upload as "photo/kind". */
  uploads: () => string[];
  photoCount: number;
  /** Local file sizes the page may ask for (`fileSize`), and the service's one-request raw limit. */
  sizes: Map<string, number>;
  fileInfo: (path: string) => Promise<{ size: number; mtime: number }>;
  rawLimit: number;
  partSize: number;
  /** Raws put together from parts, as "photo:size". */
  assembled: string[];
}

export function fakeService(base = "https://gallery.test"): FakeService {
  const seen: SeenRequest[] = [];
  const failures: { prefix: string; status: number; body: unknown; times: number }[] = [];
  const open = new Map<string, { id: string; size: number; got: Set<number> }>();
  const svc: FakeService = {
    seen,
    photoCount: 0,
    sizes: new Map(),
    fileInfo: async (path) => {
      const n = svc.sizes.get(path);
      if (n === undefined) throw new Error(`no such file ${path}`);
      return { size: n, mtime: 1700000000 };
    },
    rawLimit: Infinity,
    partSize: 4,
    assembled: [],
    fail: (prefix, status, body = { error: "boom", message: `failed ${status}` }, times = Infinity) => void failures.push({ prefix, status, body, times }),
    uploads: () => seen.filter((r) => r.method === "PUT" && r.path.includes("/photos/")).map((r) => r.path.split("/").slice(-2).join("/")),
    http: async (req) => {
      const url = new URL(String(req.url));
      const r: SeenRequest = {
        method: String(req.method ?? "GET"),
        url: String(req.url),
        path: url.pathname,
        query: url.searchParams,
        headers: (req.headers ?? {}) as Record<string, string>,
        json: req.json,
        file: typeof req.file === "string" ? req.file : undefined,
        range: typeof req.offset === "number" && typeof req.length === "number" ? { offset: req.offset, length: req.length } : undefined,
      };
      if (!String(req.url).startsWith(base)) throw new Error("wrong host");
      seen.push(r);
      const f = failures.find((x) => x.times > 0 && r.path.startsWith(x.prefix));
      if (f) {
        f.times--;
        return { status: f.status, body: typeof f.body === "string" ? f.body : JSON.stringify(f.body) };
      }
      const answer = (status: number, body: unknown) => ({ status, body: JSON.stringify(body) });
      const raw = /^(\/api\/v2\/galleries\/[^/]+\/photos\/[^/]+)\/raw(?:\/parts(?:\/([^/]+)\/([^/]+))?)?$/.exec(r.path);
      if (raw && r.method === "PUT" && !r.path.includes("/parts")) {
        const size = svc.sizes.get(r.file ?? "") ?? 0;
        if (size > svc.rawLimit) return answer(413, { error: "use_multipart", message: "too big", limit: svc.rawLimit, partSize: svc.partSize });
      } else if (raw && r.method === "POST" && !raw[2]) {
        const size = Number((r.json as { size?: unknown } | undefined)?.size);
        let up = open.get(raw[1]);
        if (!up || up.size !== size) open.set(raw[1], (up = { id: `u${open.size + 1}`, size, got: new Set() }));
        return answer(200, { upload: up.id, partSize: svc.partSize, received: [...up.got] });
      } else if (raw) {
        const up = open.get(raw[1]);
        if (!up || up.id !== raw[2]) return answer(404, { error: "no_upload", message: "no such upload" });
        const count = Math.ceil(up.size / svc.partSize);
        if (r.method === "POST" && raw[3] === "done") {
          const missing = [...Array(count).keys()].filter((n) => !up.got.has(n));
          if (missing.length) return answer(409, { error: "parts_missing", message: "parts missing", missing });
          open.delete(raw[1]);
          svc.assembled.push(`${raw[1].split("/").pop()}:${up.size}`);
          return { status: 200, body: "" };
        }
        const n = Number(raw[3]);
        const want = Math.min(svc.partSize, up.size - n * svc.partSize);
        if (!r.range || r.range.offset !== n * svc.partSize || r.range.length !== want) return answer(400, { error: "bad_part", message: `part ${n} is wrong` });
        up.got.add(n);
        return { status: 200, body: "" };
      }
      if (r.method === "GET" && /^\/api\/v2\/galleries\/[^/]+$/.test(r.path)) {
        return { status: 200, body: JSON.stringify({ id: decodeURIComponent(r.path.split("/").pop()!), title: "T", photoCount: svc.photoCount, selectedCount: 0, photos: [], selections: [] }) };
      }
      return { status: 200, body: "" };
    },
  };
  return svc;
}

/** A token provider that always has a token (and counts refreshes). */
export function fakeTokens(account = "acct-1", opts: { token?: string; refreshed?: string } = {}): TokenProvider & { refreshes: number } {
  const p = {
    refreshes: 0,
    token: async () => opts.token ?? "tok-1",
    account: async () => account,
    device: async () => "dev-1",
    who: async () => "me@example.com",
    refresh: async () => {
      p.refreshes++;
      return opts.refreshed ?? "";
    },
    signIn: async () => undefined,
    signOut: async () => undefined,
    onAccount: () => () => undefined,
  };
  return p;
}

/** The export loop: one file per recipe and photo, named by stem and suffix; `bad` photos fail. */
export function fakeExport(bad: readonly string[] = [], size = { w: 1000, h: 667 }) {
  const calls: { addresses: string[]; suffixes: string[] }[] = [];
  const run = async (addresses: readonly string[], opts: ExportOptions = {}): Promise<string[]> => {
    const recipes = opts.recipes ?? [];
    calls.push({ addresses: [...addresses], suffixes: recipes.map((r) => String(r.suffix)) });
    const out: string[] = [];
    for (const [i, a] of addresses.entries()) {
      if (bad.includes(a)) continue;
      const stem = a.split("/").pop()!.replace(/\.[^.]*$/, "");
      const recs = recipes.map((r) => {
        const edge = r.longEdge || Math.max(size.w, size.h);
        const k = edge / Math.max(size.w, size.h);
        return { path: `${r.folder}/${stem}${r.suffix}.jpg`, width: Math.round(size.w * k), height: Math.round(size.h * k), geo: { geo: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: size.w, outH: size.h, W: size.w, H: size.h } };
      });
      out.push(...recs.map((x) => x.path));
      await opts.onImage?.(a, recs, i);
    }
    if (addresses.some((a) => bad.includes(a))) throw new Error("could not develop");
    return out;
  };
  return { run, calls };
}
