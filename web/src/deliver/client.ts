// The page's client of the web gallery service: its settings, the errors it answers with, the
// id under which a photo is known there, the files a photo makes for a gallery, and the
// requests. Every request goes through the router's `http` command.

import { create } from "zustand";
import { api } from "../core/api";
import type { JsonObject, JsonValue } from "../core/types";
import { newRecipe, type Recipe } from "../store/recipes";
import { fileName, folderOf, realPath, variantId } from "../store/address";
import type { ChangesAnswer, CreateBody, Gallery, GalleryGeo, KnownClient, LinkReport, RawPartsAnswer, UpdateBody } from "./galleryTypes";
import { tokens, type TokenProvider } from "./tokens";

export type GalleryFormat = "jpeg1000" | "jpeg" | "raw";

export const FORMATS: readonly [GalleryFormat, string][] = [
  ["jpeg1000", "JPEG 긴 변 1000px"],
  ["jpeg", "JPEG 원본 해상도"],
  ["raw", "RAW 원본"],
];

export interface DeliverSettings {
  server: string;
  quality: number;
  format: GalleryFormat;
}

export interface UploadProgress {
  done: number;
  total: number;
  current: string;
  errors: string[];
}

interface DeliverState {
  cfg: DeliverSettings;
  upload: UploadProgress | null;
  chained: boolean;
  patch: (fields: Partial<DeliverSettings>, write?: boolean) => void;
}

const DEFAULTS: DeliverSettings = { server: "", quality: 92, format: "jpeg1000" };

export function readDeliver(v: unknown): DeliverSettings {
  const o = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  // Older versions kept token, fullLongEdge, afterProcess, target and targetTitle here; only the
  // three known keys are read, so those are dropped at the next write.
  const format = FORMATS.some(([f]) => f === o.format) ? (o.format as GalleryFormat) : DEFAULTS.format;
  return {
    server: typeof o.server === "string" ? o.server : "",
    quality: typeof o.quality === "number" && Number.isFinite(o.quality) ? o.quality : DEFAULTS.quality,
    format,
  };
}

export async function loadSettings(): Promise<DeliverSettings> {
  return readDeliver(await api.readSettings("deliver").catch(() => null));
}

export async function saveSettings(cfg: DeliverSettings): Promise<void> {
  await api.writeSettings("deliver", { ...cfg });
}

export const useDeliver = create<DeliverState>()((set, get) => ({
  cfg: { ...DEFAULTS },
  upload: null,
  chained: false,
  patch: (fields, write = true) => {
    const cfg = { ...get().cfg, ...fields };
    set({ cfg });
    if (write) void saveSettings(cfg).catch(() => undefined);
  },
}));

let loaded: Promise<void> | null = null;
/** Reads "deliver" into the store once. */
export const loadDeliverOnce = (): Promise<void> =>
  (loaded ??= loadSettings().then((cfg) => useDeliver.getState().patch(cfg, false)));

// ---- the service address

let builtIn = "";
/** The address the build names (empty: none; the user then types one under "고급"). */
export const setDefaultServer = (url: string): void => {
  builtIn = url;
};
export const defaultServer = (): string => builtIn;

const trimSlashes = (s: string): string => s.trim().replace(/\/+$/, "");

export function galleryServer(cfg: Pick<DeliverSettings, "server"> = useDeliver.getState().cfg): string {
  return trimSlashes(cfg.server) || trimSlashes(builtIn);
}

export const editorUrl = (id: string, base = galleryServer()): string => `${base}/editor?gallery=${encodeURIComponent(id)}`;

// ---- photo ids

/** The id of a photo on the service: its file stem (plus "#" and the variant) hashed twice. */
export function photoId(address: string): string {
  const name = fileName(realPath(address));
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const variant = variantId(address);
  const bytes = new TextEncoder().encode(variant ? `${stem}#${variant}` : stem);
  let h1 = 2166136261;
  let h2 = 3421674724;
  for (const b of bytes) {
    h1 = Math.imul(h1 ^ b, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ b, 16777623) >>> 0;
  }
  return h1.toString(36) + h2.toString(36);
}

// ---- the files a photo makes for a gallery

export interface FormatRecipes {
  thumb: Recipe;
  preview: Recipe;
  full: Recipe | null;
}

export function formatRecipes(format: GalleryFormat, folder: string, quality = 92, recipe?: Recipe | null): FormatRecipes {
  const mk = (name: string, suffix: string, longEdge: number, q: number) =>
    newRecipe(name, { id: `gallery-${suffix}`, format: "jpeg", colorspace: "srgb", folder, naming: "", subfolder: "", suffix, longEdge, quality: q, dpi: 72 });
  const thumb = mk("thumb", "__thumb", 640, 80);
  const big = format === "jpeg1000";
  const preview = big ? mk("preview", "__preview", 1000, 80) : mk("preview", "__preview", 2048, 85);
  let full: Recipe | null = null;
  if (format === "jpeg1000") full = mk("full", "__full", 1000, 80);
  else if (format === "jpeg") full = mk("full", "__full", 0, quality);
  if (recipe && format !== "raw") {
    full = { ...recipe, folder, subfolder: "", naming: "", suffix: "__full", openWith: undefined, upload: false, enabled: true };
  }
  return { thumb, preview, full };
}

const RAW_EXT = new Set("cr2 cr3 crw nef nrw arw srf sr2 raf orf rw2 dng iiq 3fr fff pef srw x3f erf mef mos rwl".split(" "));

/** A raw original as the "raw" gallery format sends it: no variant, a raw extension. */
export function isRawFile(address: string): boolean {
  if (variantId(address)) return false;
  const name = fileName(realPath(address));
  const dot = name.lastIndexOf(".");
  return dot > 0 && RAW_EXT.has(name.slice(dot + 1).toLowerCase());
}

// ---- errors and requests

export class GalleryError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly status: number,
    readonly extra: JsonObject = {},
  ) {
    super(message);
    this.name = "GalleryError";
  }
}

/** A raw too large for one request, sent to a service that does not take parts either. */
export const BIG_RAW = "이 RAW는 한 번에 올리기엔 커요(이 서비스는 나눠 올리기를 받지 않아요)";

/** Whether the queue keeps an item that failed with this error, to try it again later. */
export function retryable(e: unknown): boolean {
  if (e instanceof GalleryError) return !e.status || e.status === 401 || e.status === 408 || e.status === 429 || e.status >= 500;
  // A transport failure of the router's http command (no answer at all).
  return e instanceof TransportError;
}

/** The service could not be reached: no status, nothing answered. */
export class TransportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "TransportError";
  }
}

export interface GalleryDeps {
  http: (req: JsonObject) => Promise<unknown>;
  tokens: TokenProvider;
  /** A local file's size in bytes and change time (a raw sent in parts needs them); by default from its folder's listing. */
  fileInfo?: (path: string) => Promise<FileInfo>;
}

export interface FileInfo {
  size: number;
  mtime: number;
}

/** The size and change time of a photo file, from its folder's listing (the router has no other stat). */
async function listedInfo(path: string): Promise<FileInfo> {
  const listing = await api.listFolder(folderOf(path));
  const e = listing.images.find((x) => x.path === path);
  if (!e) throw new Error(`${fileName(path)}: 파일을 찾지 못했어요`);
  return { size: e.size, mtime: e.mtime };
}

export const galleryDeps = (): GalleryDeps => ({ http: (r) => api.http(r), tokens: tokens() });

/** The single-request limit each service answered with, so later raws over it go in parts at once. */
const rawLimits = new Map<string, number>();
export const forgetRawLimits = (): void => rawLimits.clear();

const DEFAULT_PART = 8 * 1024 * 1024;
/** A part size the service asked for, kept within what one request and the page's memory allow. */
const partSizeOf = (v: unknown): number =>
  typeof v === "number" && Number.isSafeInteger(v) && v > 0 ? Math.min(v, 64 * 1024 * 1024) : DEFAULT_PART;

const q = encodeURIComponent;

interface Request {
  method: string;
  path: string;
  json?: JsonValue;
  file?: string;
  /** With `file`: send only `length` bytes from `offset`. */
  range?: { offset: number; length: number };
  headers?: Record<string, string>;
  saveTo?: string;
}

export class GalleryClient {
  readonly base: string;
  constructor(
    base = galleryServer(),
    private deps: GalleryDeps = galleryDeps(),
  ) {
    this.base = trimSlashes(base);
  }

  async send<T = unknown>(req: Request): Promise<T> {
    let token = await this.deps.tokens.token(this.base);
    if (!token) throw new GalleryError("signed_out", "갤러리 서비스에 로그인해 주세요", 401);
    for (let again = true; ; again = false) {
      const call: JsonObject = { method: req.method, url: this.base + req.path, headers: { ...req.headers, authorization: `Bearer ${token}` } };
      if (req.json !== undefined) call.json = req.json;
      if (req.file) call.file = req.file;
      if (req.file && req.range) {
        call.offset = req.range.offset;
        call.length = req.range.length;
      }
      if (req.saveTo) call.saveTo = req.saveTo;
      let reply: unknown;
      try {
        reply = await this.deps.http(call);
      } catch (e) {
        throw new TransportError(e instanceof Error ? e.message : String(e));
      }
      const r = (reply ?? {}) as { status?: unknown; body?: unknown };
      const status = typeof r.status === "number" ? r.status : 0;
      const text = typeof r.body === "string" ? r.body : "";
      if (status === 401 && again) {
        token = await this.deps.tokens.refresh(this.base);
        if (token) continue;
      }
      if (status === 401) throw new GalleryError("signed_out", "갤러리 서비스에 다시 로그인해 주세요", 401);
      let body: JsonValue = null;
      if (text.trim()) {
        try {
          body = JSON.parse(text) as JsonValue;
        } catch {
          body = { error: "http", message: text.slice(0, 200) };
        }
      }
      if (status < 200 || status > 299) {
        const o = body && typeof body === "object" && !Array.isArray(body) ? { ...body } : {};
        const code = typeof o.error === "string" && o.error ? o.error : "http";
        const message = typeof o.message === "string" && o.message ? o.message : `HTTP ${status}`;
        delete o.error;
        delete o.message;
        throw new GalleryError(code, message, status, o);
      }
      return body as T;
    }
  }

  clients(search = ""): Promise<KnownClient[]> {
    return this.send({ method: "GET", path: `/api/v2/clients?q=${q(search)}` });
  }
  list(session?: string): Promise<Gallery[]> {
    return this.send({ method: "GET", path: `/api/v2/galleries${session ? `?session=${q(session)}` : ""}` });
  }
  create(body: CreateBody): Promise<Gallery> {
    return this.send({ method: "POST", path: "/api/v2/galleries", json: body as unknown as JsonValue });
  }
  get(id: string): Promise<Gallery> {
    return this.send({ method: "GET", path: `/api/v2/galleries/${q(id)}` });
  }
  update(id: string, body: UpdateBody): Promise<Gallery & { capped?: boolean }> {
    return this.send({ method: "PATCH", path: `/api/v2/galleries/${q(id)}`, json: body as unknown as JsonValue });
  }
  remove(id: string): Promise<unknown> {
    return this.send({ method: "DELETE", path: `/api/v2/galleries/${q(id)}` });
  }
  link(id: string, report: LinkReport): Promise<unknown> {
    return this.send({ method: "PUT", path: `/api/v2/galleries/${q(id)}/link`, json: { ...report } });
  }
  changes(id: string, since: number): Promise<ChangesAnswer> {
    return this.send({ method: "GET", path: `/api/v2/galleries/${q(id)}/changes?since=${q(String(Math.max(0, Math.floor(since))))}` });
  }

  async upload(
    id: string,
    photo: string,
    kind: "thumb" | "preview" | "full" | "raw",
    file: string,
    info: { name: string; ord: number; w?: number; h?: number; geo?: GalleryGeo | null },
  ): Promise<void> {
    // Every value and path part is encoded: a name such as "A&B #1.jpg" must arrive whole.
    let query = `name=${q(info.name)}&ord=${q(String(info.ord))}`;
    if (info.w && info.h) query += `&w=${q(String(info.w))}&h=${q(String(info.h))}`;
    const headers: Record<string, string> = { "content-type": kind === "raw" ? "application/octet-stream" : "image/jpeg" };
    if (kind !== "raw" && info.geo) headers["x-hv-geo"] = JSON.stringify(info.geo);
    try {
      await this.send({ method: "PUT", path: `/api/v2/galleries/${q(id)}/photos/${q(photo)}/${kind}?${query}`, headers, file });
    } catch (e) {
      throw named(e, `${info.name} (${kind})`);
    }
  }

  /**
   * Sends a raw original: in one request, or in parts when the service answers use_multipart
   * (at once for a file over a limit the service named before). An upload in parts that was
   * cut off resumes: the service answers the parts it already holds, and only the rest go.
   */
  async uploadRaw(id: string, photo: string, file: string, info: { name: string; ord: number }, onPart?: (sent: number, count: number) => void): Promise<void> {
    const what = `${info.name} (raw)`;
    let stat: FileInfo | null = null;
    let partSize = DEFAULT_PART;
    const look = this.deps.fileInfo ?? listedInfo;
    try {
      const limit = rawLimits.get(this.base);
      if (limit !== undefined) stat = await look(file);
      if (limit === undefined || stat!.size <= limit) {
        try {
          await this.upload(id, photo, "raw", file, info);
          return;
        } catch (e) {
          if (!(e instanceof GalleryError && e.code === "use_multipart")) throw e;
          if (typeof e.extra.limit === "number") rawLimits.set(this.base, e.extra.limit);
          partSize = partSizeOf(e.extra.partSize);
        }
      }
      stat ??= await look(file);
    } catch (e) {
      throw e instanceof GalleryError || e instanceof TransportError ? e : named(e, what);
    }
    const { size, mtime } = stat;
    try {
      const path = `/api/v2/galleries/${q(id)}/photos/${q(photo)}/raw/parts`;
      let started: RawPartsAnswer;
      try {
        started = await this.send<RawPartsAnswer>({ method: "POST", path: `${path}?name=${q(info.name)}&ord=${q(String(info.ord))}`, json: { size, stamp: String(mtime), partSize } });
      } catch (e) {
        // A service that refuses one large request and takes no parts either.
        if (e instanceof GalleryError && (e.status === 404 || e.status === 405)) throw new GalleryError("use_multipart", BIG_RAW, 413, e.extra);
        throw e;
      }
      const step = partSizeOf(started?.partSize);
      const count = Math.ceil(size / step);
      const have = new Set(Array.isArray(started?.received) ? started.received : []);
      for (let n = 0; n < count; n++) {
        if (!have.has(n)) {
          const offset = n * step;
          const range = { offset, length: Math.min(step, size - offset) };
          await this.send({ method: "PUT", path: `${path}/${q(started.upload)}/${n}`, headers: { "content-type": "application/octet-stream" }, file, range });
        }
        onPart?.(n + 1, count);
      }
      await this.send({ method: "POST", path: `${path}/${q(started.upload)}/done` });
    } catch (e) {
      throw named(e, what);
    }
  }

  /** GETs an image of the service (a path under /api/) into a file. */
  async download(path: string, saveTo: string, what: string): Promise<void> {
    try {
      await this.send({ method: "GET", path, saveTo });
    } catch (e) {
      if (e instanceof GalleryError && e.code !== "signed_out") throw new GalleryError("download", `${what}: HTTP ${e.status}`, e.status);
      throw e;
    }
  }
}

/** The same failure, its message led by what failed ("A.CR3 (raw): …"). */
function named(e: unknown, what: string): Error {
  const text = e instanceof GalleryError && e.code === "use_multipart" ? BIG_RAW : e instanceof Error ? e.message : String(e);
  const msg = `${what}: ${text}`;
  if (e instanceof GalleryError) return new GalleryError(e.code, msg, e.status, e.extra);
  if (e instanceof TransportError) return new TransportError(msg);
  return new Error(msg);
}

/** The current account id for the service address, "" when signed out. */
export const ownerOf = (base = galleryServer(), p: TokenProvider = tokens()): Promise<string> => p.account(base);
