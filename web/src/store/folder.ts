// Opening folders and catalogs, re-listing them, and moving photos to their role folders.

import type { Entry, Info, Listing } from "../core/types";
import { albumList, type Album } from "../library/browse";
import { expandVariants, fileName, folderOf, joinPath, realPath, sessionFolder, type SessionLike } from "./address";
import type { CameraDefaults } from "./deps";
import { errorText, type Ctx } from "./context";
import { settings } from "./settings";
import { normalizeRecord, sharedRecord, storedVariants, type SidecarRecord } from "./record";
import type { Catalog, StoreActions } from "./state";
import { handleNewCaptures } from "./newCaptures";

export const INFO_BATCH = 400;
export const ALBUMS_FAILED = "앨범을 저장하지 못했어요: ";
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

/**
 * Reads the sidecars of photos without a record (variants included), migrating older looks.
 * When the read fails, those photos stay without records (see `reads`).
 */
export async function loadSidecars(ctx: Ctx, entries: readonly Pick<Entry, "path">[]): Promise<Record<string, SidecarRecord>> {
  const have = ctx.get().sidecars;
  const paths = entries.map((e) => e.path).filter((p) => !have[p]);
  let stored: Record<string, unknown> = {};
  if (paths.length) {
    try {
      stored = (await ctx.deps.api.readSidecars(paths)) ?? {};
    } catch (err) {
      ctx.reads.failed(paths, err);
      return ctx.get().sidecars;
    }
    ctx.reads.succeeded(paths);
  }
  const loaded: Record<string, SidecarRecord> = {};
  const changed: string[] = [];
  const now = ctx.get().sidecars;
  for (const [path, doc] of Object.entries(stored)) {
    if (!doc) continue;
    const add = (address: string, value: unknown) => {
      // A record loaded (and maybe changed) while the read was under way is newer.
      if (now[address]) return;
      const rec = normalizeRecord(value);
      if (migrateLook(rec, ctx.deps.cameraDefaults)) changed.push(address);
      loaded[address] = sharedRecord(rec);
    };
    add(path, doc);
    for (const [id, v] of storedVariants(doc)) add(`${path}#${id}`, v);
  }
  const sidecars = { ...now, ...loaded };
  ctx.set({ sidecars });
  for (const a of changed) ctx.saves.schedule(a, loaded[a]);
  return sidecars;
}

/**
 * Reads the failed addresses again: photos of the open folder in one batch (their variants
 * then show), variants one by one; a current photo that now has a record gets what
 * `setCurrent` gives it. Addresses that left the folder are given up.
 */
export async function retryReads(ctx: Ctx, addresses: string[], loadCurrent: (address: string) => Promise<void>): Promise<void> {
  const s = ctx.get();
  const known = new Set([...(s.listing?.images ?? []).map((e) => e.path), ...s.images.map((e) => e.path)]);
  if (s.current) known.add(s.current);
  const keep = addresses.filter((a) => known.has(a) || known.has(realPath(a)));
  for (const a of addresses) if (!keep.includes(a)) ctx.reads.forget(a);
  const bases = keep.filter((a) => a === realPath(a));
  if (bases.length) {
    const listing = ctx.get().listing;
    const sidecars = await loadSidecars(ctx, bases.map((path) => ({ path })));
    if (listing && ctx.get().listing === listing) ctx.set({ images: expandVariants(listing.images, sidecars) });
  }
  for (const a of keep) if (a !== realPath(a)) await ctx.get().ensureSidecar(a).catch(() => undefined);
  const current = ctx.get().current;
  if (current && keep.includes(current) && !ctx.reads.has(current)) await loadCurrent(current).catch(() => undefined);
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
  settings.lastFolder.write(path);
  if (settings.recent.add(path)) ctx.deps.dispatch("halvane-keymap");
}

/** The stored albums of a folder (or catalog); null when they cannot be read. */
async function albumsFor(ctx: Ctx, key: string): Promise<Album[] | null> {
  try {
    const all: unknown = await ctx.deps.api.readSettings("albums");
    const list = all && typeof all === "object" && !Array.isArray(all) ? (all as Record<string, unknown>)[key] : null;
    const albums = albumList(list);
    ctx.book.albumsRead = key;
    return albums;
  } catch (err) {
    ctx.deps.warn("read albums", err);
    return null;
  }
}

export function lastKey(folder: string): string {
  return settings.lastPhoto(folder).key;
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
    // The token is taken before the first await: a slow folder opened first must not replace
    // a fast one opened after it.
    const token = ++ctx.book.openToken;
    const live = () => ctx.book.openToken === token;
    let folder = path;
    let listing: Listing | undefined;
    if (SESSION_FILE.test(path)) ({ folder, listing } = await folderForSessionFile(ctx, path));
    if (!live()) return;
    listing ??= await deps.api.listFolder(folder);
    if (!live()) return;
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
      if (live()) set({ session });
    });
    void albumsFor(ctx, key).then((albums) => {
      if (albums && live()) set({ albums });
    });
    rememberFolder(ctx, key);

    const sidecars = await loadSidecars(ctx, listing.images);
    if (!live()) return;
    const images = expandVariants(listing.images, sidecars);
    set({ images });
    if (!images.length) return;
    const last = settings.lastPhoto(key).read();
    const first = last && images.some((i) => i.path === last) ? last : images[0].path;
    await get().setCurrent(first);
    if (live()) await hooks.restoreView(key);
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
    const token = ++ctx.book.openToken;
    const live = () => ctx.book.openToken === token;
    const listed = await listCatalog(catalog);
    if (!live()) return;
    const listing: Listing = { path: catalog.folders[0] ?? "", parent: null, dirs: [], images: listed };
    set({ listing, catalog, images: listed, selected: [], current: null, album: null, filterKeyword: null, albums: [] });
    void fetchInfos(ctx, listed);
    void albumsFor(ctx, "catalog:" + catalog.name).then((albums) => {
      if (albums && live() && get().catalog?.name === catalog.name) set({ albums });
    });
    const sidecars = await loadSidecars(ctx, listed);
    if (!live()) return;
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
    const token = ctx.book.openToken;
    const live = () => ctx.book.openToken === token;
    const folder = s.listing.path;
    const dest = sessionFolder(folder, s.session, role);
    if (dest === folder) return;
    const paths = [...new Set(s.selected.map(realPath))];
    if (!paths.length) return;
    // Pending saves go out first, or they would land beside photos that are no longer there.
    await ctx.saves.flush();
    const oldOrder = s.images.map((i) => i.path);
    const oldIndex = s.current ? oldOrder.indexOf(s.current) : 0;
    const reply = await deps.api.moveFiles(paths, dest);
    // The core names each moved photo (a numbered name when the plain one is taken), one per
    // photo in the order asked; a save not yet written follows its photo under that name.
    const movedTo = new Map<string, string>();
    if (reply.length === paths.length) paths.forEach((p, i) => movedTo.set(p, reply[i]));
    else deps.warn("move files", `${reply.length} paths for ${paths.length} photos`);
    for (const a of ctx.saves.pending()) {
      const real = realPath(a);
      const to = movedTo.get(real);
      if (!to) continue;
      const rec = get().sidecars[a];
      ctx.saves.drop(a);
      if (rec) ctx.saves.schedule(to + a.slice(real.length), rec);
    }
    const gone = new Set(paths);
    const sidecars = { ...get().sidecars };
    for (const a of Object.keys(sidecars)) if (gone.has(realPath(a))) delete sidecars[a];
    set({ sidecars });
    if (!live()) return;
    const listing = await deps.api.listFolder(folder);
    if (!live()) return;
    const images = expandVariants(listing.images, get().sidecars);
    set({ listing, images, status: `${reply.length}장을 ${fileName(dest)}(으)로 옮겼어요` });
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
      await ctx.settings.update("albums", (all) => {
        // Albums that were never shown (their read failed) are kept beside the new list.
        const shown = ctx.book.albumsRead === key;
        const kept = shown ? [] : albumList(all[key]).filter((a) => !list.some((b) => b.id === a.id));
        all[key] = [...kept, ...list];
        if (kept.length && get().albums === list) set({ albums: [...kept, ...list] });
        ctx.book.albumsRead = key;
      });
    } catch (err) {
      deps.warn("save albums", errorText(err));
      set({ status: ALBUMS_FAILED + errorText(err) });
    }
  };

  return { openFolder, openCatalog, refreshFolder, moveSelected, saveAlbums };
}

