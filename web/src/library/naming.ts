// Names made from templates: renamed and exported files, session and role folders, captures.
// Templates are user text with tokens in braces; everything a template yields passes through
// `safeName`, so no template can reach outside the folder it names a file in.

import { api } from "../core/api";
import { ROLE_FOLDER, fileName, folderOf, joinPath, realPath, type SessionLike } from "../store/address";
import { settings } from "../store/settings";
import { useStore } from "../store";
import { captureSessionText, nextCaptureNumber } from "../capture/captureNames";

const TOKEN = /\{([A-Za-z0-9_]+)(?::(\d+))?\}/g;
/** A file name's own cut; a wider number could only be cut again (and a huge width cannot be built). */
const MAX_NAME = 200;

const pad = (n: number, width: number): string => String(n).padStart(Math.min(width, MAX_NAME), "0");

/** Backslash, slash, colon, `*?"<>|` and control characters become "_", leading dots one "_", at most 200 characters. */
export function safeName(text: string): string {
  const swapped = text.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "_").trim();
  // Trimmed before and after: a blank in front must not keep a leading dot (a hidden file) alive.
  const s = Array.from(swapped.replace(/^\.+/, "_").trim()).slice(0, MAX_NAME).join("").trim();
  return s || "image";
}

export interface NameContext {
  /** The photo's address; {name} is its file name without variant suffix and extension. */
  path?: string;
  index?: number;
  /** The first {seq} number (1 when not given). */
  start?: number;
  /** Capture time in Unix seconds; 0, null or missing when unknown. */
  timestamp?: number | null;
  camera?: string | null;
  rating?: number | null;
  label?: string | null;
  recipe?: string | null;
  variant?: string | null;
  session?: string | null;
}

const stemOf = (name: string): string => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

interface DateParts {
  year: string;
  month: string;
  day: string;
  time: string;
}

function dateParts(at: Date): DateParts {
  const two = (n: number) => pad(n, 2);
  return {
    year: pad(at.getFullYear(), 4),
    month: two(at.getMonth() + 1),
    day: two(at.getDate()),
    time: two(at.getHours()) + two(at.getMinutes()) + two(at.getSeconds()),
  };
}

/** The date tokens of a time (local time); the "when missing" texts without one. */
function dateTokens(at: Date | null): Record<string, string> {
  if (!at || Number.isNaN(at.getTime())) {
    return { date: "nodate", date6: "000000", date4: "0000", time: "000000", year: "0000", month: "00", day: "00" };
  }
  const d = dateParts(at);
  return {
    date: d.year + d.month + d.day,
    date6: d.year.slice(-2) + d.month + d.day,
    date4: d.month + d.day,
    time: d.time,
    year: d.year,
    month: d.month,
    day: d.day,
  };
}

const textOr = (v: string | null | undefined, missing: string): string => (typeof v === "string" && v !== "" ? v : missing);

/** The template with its tokens replaced; unknown tokens stay as written. Not yet made safe. */
function fillTokens(template: string, ctx: NameContext): string {
  const seq = (ctx.start ?? 1) + (ctx.index ?? 0);
  const t = typeof ctx.timestamp === "number" && ctx.timestamp > 0 ? new Date(ctx.timestamp * 1000) : null;
  const dates = dateTokens(t);
  const camera = typeof ctx.camera === "string" ? ctx.camera.trim().replace(/\s+/g, "-") : "";
  const values: Record<string, string> = {
    ...dates,
    name: stemOf(fileName(realPath(ctx.path ?? ""))),
    seq4: pad(seq, 4),
    seq6: pad(seq, 6),
    camera: camera || "camera",
    rating: typeof ctx.rating === "number" && Number.isFinite(ctx.rating) ? String(ctx.rating) : "0",
    label: textOr(ctx.label, "none"),
    recipe: ctx.recipe ?? "",
    variant: ctx.variant ?? "",
    session: ctx.session ?? "",
  };
  return template.replace(TOKEN, (whole, word: string, width?: string) => {
    if (word === "seq") return pad(seq, width === undefined ? 3 : Number(width));
    if (width !== undefined) return whole;
    return Object.hasOwn(values, word) ? values[word] : whole;
  });
}

/** A file name from a template (a blank one counts as {name}). */
export function expandName(template: string, ctx: NameContext): string {
  return safeName(fillTokens(template.trim() ? template : "{name}", ctx));
}

/** A relative folder path from a template: each "/"-separated part expanded, empty parts dropped. */
export function expandFolder(template: string, ctx: NameContext): string {
  return template
    .split("/")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => expandName(part, ctx))
    .join("/");
}

export type SessionRoleWord = "Capture" | "Selects" | "Output" | "Trash";

/** The role of a session role folder's name ("Day1_Capture", "Shoot Trash", "Selects"), or null. */
export function sessionRole(folder: string): { role: SessionRoleWord; prefix: string } | null {
  const m = ROLE_FOLDER.exec(folder);
  return m ? { role: m[2] as SessionRoleWord, prefix: m[1] ?? "" } : null;
}

export type SessionFolders = { capture: string; selects: string; output: string; trash: string };

export const DEFAULT_SESSION_FOLDERS: Readonly<SessionFolders> = {
  capture: "{session}_Capture",
  selects: "{session}_Selects",
  output: "{session}_Output",
  trash: "{session}_Trash",
};

export const DEFAULT_SESSION_NAME = "{date6}_{client}_";

const EDGE_SEPARATORS = /^[_\- ]+|[_\- ]+$/g;

/** A role folder's name from its template, or the fallback when the template yields nothing usable. */
export function expandSessionFolder(template: string, session: string, fallback: string, time: Date): string {
  if (!template.trim()) return fallback;
  const name = expandName(template, { index: 0, timestamp: time.getTime() / 1000, session }).replace(EDGE_SEPARATORS, "");
  return name === "" || name === "image" ? fallback : name;
}

/** A session's name from its template, the client's name and a time (local date tokens). */
export function expandSessionName(template: string, client: string, time: Date): string {
  const c = client.trim().replace(/[{}]/g, "");
  const withClient = template.replace(/([_\-. ])?\{client\}([_\-. ])?/g, (whole, left: string | undefined, right: string | undefined, at: number) => {
    if (c) return (left ?? "") + c + (right ?? "");
    if (at === 0) return "";
    return left ?? right ?? "";
  });
  const dates = dateTokens(time);
  const dated = withClient.replace(/\{(date|date6|date4|year|month|day)\}/g, (_w, word: string) => dates[word]);
  return dated.replace(/[/:]/g, "_").trim();
}

const ROLE_FALLBACK: SessionFolders = { capture: "Capture", selects: "Selects", output: "Output", trash: "Trash" };

/** The four role folders of a new session named `name`. */
export function newSessionFolders(name: string, templates: SessionFolders, time: Date): SessionFolders {
  const s = name.replace(/[_\-. ]+$/, "") || name;
  const out = { ...ROLE_FALLBACK };
  for (const key of Object.keys(out) as (keyof SessionFolders)[]) {
    out[key] = expandSessionFolder(templates[key], s, ROLE_FALLBACK[key], time);
  }
  return out;
}

// ---- capture names ----

/** The session name captures carry: the session's, else the folder before the innermost role folder, else the folder's. */
export function sessionNameOf(folder: string | null | undefined, session: SessionLike | null | undefined): string {
  if (session && typeof session.name === "string" && session.name) return session.name;
  const parts = (folder ?? "").split("/").filter((p) => p !== "");
  for (let i = parts.length - 1; i >= 1; i--) if (sessionRole(parts[i])) return parts[i - 1];
  return parts.at(-1) ?? "Capture";
}

/** The session name of the open folder. */
export function currentSessionName(): string {
  const s = useStore.getState();
  return sessionNameOf(s.listing?.path, s.session);
}

const CAPTURE_UNSAFE = /[^\p{L}\p{N} _\-.()+]/gu;

/** The capture template as the camera tool takes it (its own % codes for number, name and time). */
export function tetherPattern(template: string, session: string): string {
  const codes: Record<string, string> = {
    session: captureSessionText(session).replace(/%/g, "%%"),
    name: "%f",
    seq6: "%06n",
    seq4: "%04n",
    seq: "%04n",
    date: "%Y%m%d",
    date6: "%y%m%d",
    date4: "%m%d",
    time: "%H%M%S",
  };
  let out = "";
  let at = 0;
  for (const m of template.matchAll(TOKEN)) {
    out += template.slice(at, m.index).replace(/%/g, "%%");
    const code = m[2] === undefined || m[1] === "seq" ? codes[m[1]] : undefined;
    out += code ?? m[0].replace(/%/g, "%%");
    at = m.index + m[0].length;
  }
  out += template.slice(at).replace(/%/g, "%%");
  return out.replace(/[^\p{L}\p{N} _\-.%+()]/gu, "_");
}

/** A capture's file name without extension: the template for one number, original stem, session and time. */
export function captureBaseName(template: string, number: number, stem: string, session: string, now: Date): string {
  const d = dateTokens(now);
  const values: Record<string, string> = {
    session,
    name: stem,
    seq6: pad(number, 6),
    seq4: pad(number, 4),
    seq: pad(number, 4),
    date: d.date,
    date6: d.date6,
    date4: d.date4,
    time: d.time,
  };
  const filled = template.replace(TOKEN, (whole, word: string, width?: string) =>
    (width === undefined || word === "seq") && Object.hasOwn(values, word) ? values[word] : whole,
  );
  return filled.replace(CAPTURE_UNSAFE, "_");
}

/** The user's start number, or null when none is set. */
function chosenStart(): number | null {
  const v = settings.captureStart.read();
  return Number.isFinite(v) ? v : null;
}

/** The next capture number over the open folder; the camera tool is told the pattern and number. */
export async function syncCaptureNaming(): Promise<number> {
  const s = useStore.getState();
  const template = settings.captureName.read();
  const session = sessionNameOf(s.listing?.path, s.session);
  const names = (s.listing?.images ?? []).map((e) => e.name);
  const next = nextCaptureNumber(template, session, names, chosenStart());
  await api.tetherNaming(tetherPattern(template, session), next).catch(() => undefined);
  return next;
}

/** Base names already given to arrived captures, so the RAW and the JPEG of one shot share a name. */
const given = new Map<string, string>();
const GIVEN_MAX = 400;

function remember(key: string, name: string): void {
  given.delete(key);
  given.set(key, name);
  while (given.size > GIVEN_MAX) given.delete(given.keys().next().value as string);
}

export interface RenameDeps {
  listFolder: (path: string) => Promise<{ images: { name: string; path: string }[] }>;
  renameFiles: (items: [string, string][]) => Promise<string[]>;
  now: () => Date;
}

const defaultRenameDeps = (): RenameDeps => ({
  listFolder: (p) => api.listFolder(p),
  renameFiles: (items) => api.renameFiles(items),
  now: () => new Date(),
});

/**
 * Names arrived captures of one folder after the capture template; resolves to their paths
 * after the renaming. When the renaming fails part-way, the folder is listed again and each
 * file is found under whichever of its two names is there.
 */
export async function renameNewCaptures(paths: string[], deps: RenameDeps = defaultRenameDeps()): Promise<string[]> {
  const template = settings.captureName.read();
  if (!paths.length || template === "{name}") return paths;
  const folder = folderOf(paths[0]);
  const s = useStore.getState();
  // The open session names captures of the open folder; any other folder is named by its path.
  const session = sessionNameOf(folder, s.listing?.path === folder ? s.session : null);
  const arrived = new Set(paths);
  let others: string[] = [];
  try {
    others = (await deps.listFolder(folder)).images.filter((e) => !arrived.has(e.path)).map((e) => e.name);
  } catch {
    /* an unlisted folder numbers from the chosen start */
  }
  let next = nextCaptureNumber(template, session, others, chosenStart());
  const now = deps.now();
  const items: [string, string][] = [];
  for (const p of paths) {
    const name = fileName(p);
    const stem = stemOf(name);
    const ext = name.slice(stem.length);
    const key = joinPath(folder, stem);
    let base = given.get(key);
    if (base === undefined) {
      base = captureBaseName(template, next++, stem, session, now);
      remember(key, base);
    }
    items.push([p, joinPath(folder, base + ext)]);
  }
  settings.captureStart.clear();
  const moves = items.filter(([from, to]) => from !== to);
  if (!moves.length) return paths;
  try {
    // The rename command takes the new base name; the folder and the extension stay.
    const renamed = await deps.renameFiles(moves.map(([from, to]) => [from, stemOf(fileName(to))]));
    const byOld = new Map(moves.map(([from], i) => [from, renamed[i] ?? from]));
    return paths.map((p) => byOld.get(p) ?? p);
  } catch {
    // The files renamed before the failure carry their new names already.
    try {
      const present = new Set((await deps.listFolder(folder)).images.map((e) => e.path));
      return items.map(([from, to]) => (present.has(from) || !present.has(to) ? from : to));
    } catch {
      return paths;
    }
  }
}
