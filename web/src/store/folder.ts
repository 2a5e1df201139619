// Opening folders and catalogs, re-listing them, and moving photos to their role folders.

import type { Entry, Info, Listing } from "../core/types";
import type { Album } from "../library/browse";
import { expandVariants, fileName, folderOf, joinPath, realPath, sessionFolder, type SessionLike } from "./address";
import type { CameraDefaults } from "./deps";
import { errorText, type Ctx } from "./context";
import { lsGet, lsJson, lsSet } from "./local";
import { normalizeRecord, storedVariants, type SidecarRecord } from "./record";
import type { Catalog, StoreActions } from "./state";
import { handleNewCaptures } from "./newCaptures";

export const INFO_BATCH = 400;
export const RECENT_MAX = 8;
const SESSION_FILE = /\.(hvs|hvsession|cosessiondb)$/i;
const MONOCHROME = /^(Acros|Monochrome|Sepia)/;

/**
 * Matched-camera profiles of older records become camera looks when the colour module knows
 * the look. Changes the record in place; true when it changed.
 */
export function migrateLook(record: SidecarRecord, looks: CameraDefaults): boolean {
  const profile = record.adjust.profile;
  if (typeof profile !== "string" || !profile.startsWith("hvmatch:")) return false;
  let name = profile.slice("hvmatch:".length);
  let look = name;
  if (!looks.isCameraLook(name)) {
    const at = name.indexOf(" · ");
    if (at < 0) return false;
    look = name.slice(at + 3);
    const found = looks.lookFallback(name.slice(0, at), "", look);
    if (!found) return false;
    name = found;
  }
  if (!looks.isCameraLook(name)) return false;
  record.adjust.profile = "hvc1:" + name;
  record.adjust.base = "profile";
  if (MONOCHROME.test(look)) record.adjust.bw = true;
  return true;
}

/** Fetches missing `Info` records in batches, merging each batch as it arrives. */
export async function fetchInfos(ctx: Ctx, entries: readonly Entry[]): Promise<void> {
  const have = ctx.get().infos;
  const paths = entries.filter((e) => e.ext && !have[e.path]).map((e) => e.path);
  for (let i = 0; i < paths.length; i += INFO_BATCH) {
    try {
      const batch = await ctx.deps.api.infos(paths.slice(i, i + INFO_BATCH));
      if (batch && typeof batch === "object") ctx.set((s) => ({ infos: { ...s.infos, ...batch } as Record<string, Info> }));
    } catch {
      /* a failed batch leaves those photos without records; they are asked for one by one later */
    }
  }
}

/** Reads the sidecars of photos without a record (variants included), migrating older looks. */
export async function loadSidecars(ctx: Ctx, entries: readonly Entry[]): Promise<Record<string, SidecarRecord>> {
  const have = ctx.get().sidecars;
  const paths = entries.map((e) => e.path).filter((p) => !have[p]);
  let stored: Record<string, unknown> = {};
  if (paths.length) {
    try {
      stored = (await ctx.deps.api.readSidecars(paths)) ?? {};
    } catch {
      stored = {};
    }
  }
  const loaded: Record<string, SidecarRecord> = {};
  const changed: string[] = [];
  for (const [path, doc] of Object.entries(stored)) {
    if (!doc) continue;
    const add = (address: string, value: unknown) => {
      const rec = normalizeRecord(value);
      if (migrateLook(rec, ctx.deps.cameraDefaults)) changed.push(address);
      loaded[address] = rec;
    };
    add(path, doc);
    for (const [id, v] of storedVariants(doc)) add(`${path}#${id}`, v);
  }
  const sidecars = { ...ctx.get().sidecars, ...loaded };
  ctx.set({ sidecars });
  for (const a of changed) ctx.saves.schedule(a, loaded[a]);
  return sidecars;
}

async function sessionOf(ctx: Ctx, folder: string): Promise<SessionLike | null> {
  try {
    const s = await ctx.deps.api.sessionInfo(folder);
    return s && typeof s === "object" && !Array.isArray(s) ? (s as SessionLike) : null;
  } catch {
    return null;
  }
}

/** The folder a session file stands for: its own capture folder when it can be listed. */
async function folderForSessionFile(ctx: Ctx, file: string): Promise<{ folder: string; listing?: Listing }> {
  const folder = folderOf(file);
  const session = await sessionOf(ctx, folder);
  const capture = session?.folders?.capture;
  if (session?.kind === "halvane" && typeof capture === "string" && capture) {
    const root = typeof session.root === "string" && session.root ? session.root : folder;
    const target = joinPath(root, capture);
    try {
      return { folder: target, listing: await ctx.deps.api.listFolder(target) };
    } catch {
      /* an unreachable capture folder falls back to the session's own */
    }
  }
  return { folder };
}

function rememberFolder(ctx: Ctx, path: string): void {
  lsSet("halvane.lastFolder", path);
  const before = lsJson<unknown>("halvane.recent", []);
  const earlier = Array.isArray(before) ? before.filter((p): p is string => typeof p === "string") : [];
  const recent = [path, ...earlier.filter((p) => p !== path)].slice(0, RECENT_MAX);
  const changed = recent.length !== earlier.length || recent.some((p, i) => p !== earlier[i]);
  lsSet("halvane.recent", JSON.stringify(recent));
  if (changed) ctx.deps.dispatch("halvane-keymap");
}

async function albumsFor(ctx: Ctx, key: string): Promise<Album[] | null> {
  try {
    const all = await ctx.deps.api.readSettings<Record<string, unknown>>("albums");
    const list = all && typeof all === "object" ? all[key] : null;
    return Array.isArray(list) ? (list as Album[]) : [];
  } catch {
    return null;
  }
}

export function lastKey(folder: string): string {
  return "halvane.last." + folder;
}

export interface FolderHooks {
  /** Restores the opened folder's view memory (selection, zoom, scroll). */
  restoreView: (folder: string) => void | Promise<void>;
}

export function folderActions(
  ctx: Ctx,
  hooks: FolderHooks,
): Pick<StoreActions, "openFolder" | "openCatalog" | "refreshFolder" | "moveSelected" | "saveAlbums"> {
  const { get, set, deps } = ctx;

  const openFolder: StoreActions["openFolder"] = async (path) => {
    let folder = path;
    let listing: Listing | undefined;
    if (SESSION_FILE.test(path)) ({ folder, listing } = await folderForSessionFile(ctx, path));
    listing ??= await deps.api.listFolder(folder);
    const token = ++ctx.book.openToken;
    const key = listing.path || folder;
    set({
      listing,
      images: listing.images,
      selected: [],
      current: null,
      album: null,
      filterKeyword: null,
      albums: [],
      catalog: null,
      facets: {},
    });

    void fetchInfos(ctx, listing.images);
    void sessionOf(ctx, key).then((session) => {
      if (ctx.book.openToken === token) set({ session });
    });
    void albumsFor(ctx, key).then((albums) => {
      if (albums && ctx.book.openToken === token) set({ albums });
    });
    rememberFolder(ctx, key);

    const sidecars = await loadSidecars(ctx, listing.images);
    if (ctx.book.openToken !== token) return;
    const images = expandVariants(listing.images, sidecars);
    set({ images });
    if (!images.length) return;
    const last = lsGet(lastKey(key));
    const first = last && images.some((i) => i.path === last) ? last : images[0].path;
    await get().setCurrent(first);
    if (ctx.book.openToken === token) await hooks.restoreView(key);
  };

  const listCatalog = async (catalog: Catalog): Promise<Entry[]> => {
    const images: Entry[] = [];
    for (const f of catalog.folders) {
      try {
        images.push(...(await deps.api.listFolder(f)).images);
      } catch {
        /* a folder that went away leaves the rest of the catalog usable */
      }
    }
    return images;
  };

  const openCatalog: StoreActions["openCatalog"] = async (catalog) => {
    const listed = await listCatalog(catalog);
    const token = ++ctx.book.openToken;
    const listing: Listing = { path: catalog.folders[0] ?? "", parent: null, dirs: [], images: listed };
    set({ listing, catalog, images: listed, selected: [], current: null, album: null, filterKeyword: null, albums: [] });
    void fetchInfos(ctx, listed);
    void albumsFor(ctx, "catalog:" + catalog.name).then((albums) => {
      if (albums && ctx.book.openToken === token && get().catalog?.name === catalog.name) set({ albums });
    });
    const sidecars = await loadSidecars(ctx, listed);
    if (ctx.book.openToken !== token) return;
    const images = expandVariants(listed, sidecars);
    set({ images });
    if (images.length) await get().setCurrent(images[0].path);
  };

  const refreshFolder: StoreActions["refreshFolder"] = async () => {
    const s = get();
    if (!s.listing) return;
    const token = ctx.book.openToken;
    let listing: Listing;
    if (s.catalog) {
      listing = { ...s.listing, images: await listCatalog(s.catalog) };
    } else {
      listing = await deps.api.listFolder(s.listing.path);
    }
    if (ctx.book.openToken !== token) return;
    const oldOrder = get().images.map((i) => i.path);
    const known = new Set(oldOrder);
    const fresh = listing.images.filter((e) => !known.has(e.path));
    if (fresh.length) void fetchInfos(ctx, fresh);

    const images = expandVariants(listing.images, get().sidecars);
    const present = new Set(images.map((i) => i.path));
    const selected = get().selected.filter((a) => present.has(a));
    set({ listing, images, selected });

    const current = get().current;
    if (current && !present.has(current)) {
      const at = oldOrder.indexOf(current);
      const after = oldOrder.slice(at + 1).find((p) => present.has(p));
      const before = [...oldOrder.slice(0, Math.max(0, at))].reverse().find((p) => present.has(p));
      const next = after ?? before ?? null;
      if (next) await get().setCurrent(next, "keep");
      else set({ current: null });
    }
    if (fresh.length) await handleNewCaptures(ctx, fresh.map((e) => e.path));
  };

  const moveSelected: StoreActions["moveSelected"] = async (role) => {
    const s = get();
    if (!s.listing) return;
    const dest = sessionFolder(s.listing.path, s.session, role);
    if (dest === s.listing.path) return;
    const paths = [...new Set(s.selected.map(realPath))];
    if (!paths.length) return;
    // Pending saves go out first, or they would land beside photos that are no longer there.
    await ctx.saves.flush();
    const oldOrder = s.images.map((i) => i.path);
    const oldIndex = s.current ? oldOrder.indexOf(s.current) : 0;
    const moved = await deps.api.moveFiles(paths, dest);
    const count = Array.isArray(moved) ? moved.length : paths.length;
    // A save that could not be written before the move follows its photo to the new folder.
    const gonePaths = new Set(paths);
    for (const a of ctx.saves.failed()) {
      const real = realPath(a);
      if (!gonePaths.has(real)) continue;
      const rec = get().sidecars[a];
      ctx.saves.drop(a);
      if (rec) ctx.saves.schedule(joinPath(dest, fileName(real)) + a.slice(real.length), rec);
    }
    const listing = await deps.api.listFolder(s.listing.path);
    const gone = gonePaths;
    const sidecars = { ...get().sidecars };
    for (const a of Object.keys(sidecars)) if (gone.has(realPath(a))) delete sidecars[a];
    const images = expandVariants(listing.images, sidecars);
    set({ listing, sidecars, images, status: `${count}장을 ${fileName(dest)}(으)로 옮겼어요` });
    if (!images.length) {
      set({ current: null, selected: [] });
      return;
    }
    const next = images[Math.min(Math.max(0, oldIndex), images.length - 1)].path;
    await get().setCurrent(next);
  };

  const saveAlbums: StoreActions["saveAlbums"] = async (list) => {
    const s = get();
    const key = s.catalog ? "catalog:" + s.catalog.name : (s.listing?.path ?? "");
    const album = s.album && list.some((a) => a.id === s.album?.id) ? s.album : null;
    set({ albums: list, album });
    try {
      let all: unknown = {};
      try {
        all = await deps.api.readSettings("albums");
      } catch {
        all = {};
      }
      const next = { ...(all && typeof all === "object" && !Array.isArray(all) ? (all as Record<string, unknown>) : {}) };
      next[key] = list;
      await deps.api.writeSettings("albums", next);
    } catch (err) {
      deps.warn("save albums", errorText(err));
    }
  };

  return { openFolder, openCatalog, refreshFolder, moveSelected, saveAlbums };
}

