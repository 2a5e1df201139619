// The current photo and the selection, and the records they need.

import { DEFAULTS_REV } from "../colour/defaults";
import type { Info } from "../core/types";
import { visibleImages, type Row } from "../library/browse";
import { realPath } from "./address";
import type { Ctx } from "./context";
import { migrateLook } from "./folder";
import { settings } from "./settings";
import { freshRecord, normalizeRecord, sameJson, sharedRecord, type SidecarRecord } from "./record";
import type { StoreActions, StoreState } from "./state";

/** Camera defaults of non-raw photos are stamped with this revision (the colour model's). */
export { DEFAULTS_REV };

/** The photos the browser shows, in its order. */
export function visibleRows(s: StoreState): Row[] {
  return visibleImages(
    s.images,
    s.sidecars,
    {
      filterRating: s.filterRating,
      filterLabel: s.filterLabel,
      filterKeyword: s.filterKeyword,
      filterStatus: s.filterStatus as never,
      facets: s.facets,
      album: s.album,
      search: s.search,
      infos: s.infos,
      listing: s.listing,
    },
    s.browse,
  );
}

/** The photo's `Info`, fetched and kept when missing; null when it cannot be had. */
export async function infoOf(ctx: Ctx, address: string): Promise<Info | null> {
  const path = realPath(address);
  const have = ctx.get().infos[path];
  if (have) return have;
  try {
    const info = await ctx.deps.api.info(path);
    ctx.set((s) => ({ infos: { ...s.infos, [path]: info } }));
    return info;
  } catch {
    return null;
  }
}

function nearestSelected(order: readonly string[], selected: readonly string[], address: string): string | null {
  const at = order.indexOf(address);
  const chosen = new Set(selected);
  let best: string | null = null;
  let bestD = Infinity;
  order.forEach((p, i) => {
    if (!chosen.has(p)) return;
    const d = Math.abs(i - at);
    if (d < bestD) {
      bestD = d;
      best = p;
    }
  });
  return best ?? selected[0] ?? null;
}

export function selectionActions(ctx: Ctx): Pick<StoreActions, "ensureSidecar" | "setCurrent" | "selectAll"> & {
  loadCurrent: (address: string) => Promise<void>;
} {
  const { get, set, deps, book } = ctx;

  const ensureSidecar: StoreActions["ensureSidecar"] = async (address) => {
    const have = get().sidecars[address];
    if (have) return have;
    let stored: unknown;
    try {
      stored = await deps.api.readSidecar(address);
    } catch (err) {
      // Not "no sidecar": the record on disk is unknown, so the address stays without one.
      if (!get().sidecars[address]) ctx.reads.failed([address], err);
      throw err;
    }
    ctx.reads.succeeded([address]);
    // Another caller may have loaded (and changed) it while this read was under way.
    const raced = get().sidecars[address];
    if (raced) return raced;
    const made: SidecarRecord = stored ? normalizeRecord(stored) : freshRecord();
    const changed = migrateLook(made, deps.cameraDefaults);
    const rec = sharedRecord(made);
    set((s) => ({ sidecars: { ...s.sidecars, [address]: rec } }));
    if (changed) ctx.saves.schedule(address, rec);
    return rec;
  };

  const setCurrent: StoreActions["setCurrent"] = async (address, mode) => {
    const s = get();
    const order = s.images.map((i) => i.path);
    let selected: string[];
    let shown = address;
    if (mode === "keep") {
      selected = s.selected.includes(address) ? s.selected : [address];
    } else if (mode === "toggle") {
      const had = s.selected.includes(address);
      selected = had ? s.selected.filter((a) => a !== address) : [...s.selected, address];
      if (had && selected.length) {
        shown = s.current && selected.includes(s.current) ? s.current : (nearestSelected(order, selected, address) ?? address);
      }
    } else if (mode === "range" && s.current) {
      let visible = visibleRows(s).map((r) => r.path);
      if (!visible.includes(address)) visible = order;
      const anchor = book.rangeAnchor && visible.includes(book.rangeAnchor) ? book.rangeAnchor : s.current;
      const a = visible.indexOf(anchor);
      const b = visible.indexOf(address);
      selected = a < 0 || b < 0 ? [address] : visible.slice(Math.min(a, b), Math.max(a, b) + 1);
    } else {
      selected = [address];
    }
    if (!selected.length) selected = [address];
    if (mode === undefined || mode === "toggle") book.rangeAnchor = address;

    // A photo whose record cannot be read is shown without one, and the read is retried.
    const rec = await ensureSidecar(shown).catch(() => null);
    // A change still open on the photo being left (a slider held while a key or a new capture
    // moves on) gets its undo step there, not lost and not carried into the next photo.
    const leaving = get().current;
    if (leaving && leaving !== shown) get().commit();
    book.historyBase = rec ? { address: shown, adjust: rec.adjust } : null;
    const folder = get().listing?.path;
    if (folder) settings.lastPhoto(folder).write(shown);
    const changed = get().current !== shown;
    set({
      current: shown,
      selected,
      activeLayer: null,
      activeSpot: null,
      copyLayers: null,
      ...(changed ? { compareSnap: null, split: null } : {}),
    });
    if (rec) await withRecord(shown, rec);
  };

  /** A record read late (after a failed read) for the photo that is still current. */
  const loadCurrent = async (shown: string): Promise<void> => {
    const rec = await ensureSidecar(shown);
    if (get().current !== shown) return;
    book.historyBase = { address: shown, adjust: rec.adjust };
    await withRecord(shown, rec);
  };

  /** What a current photo gets once its record is there: camera defaults and the lens profile. */
  const withRecord = async (shown: string, rec: SidecarRecord): Promise<void> => {
    const info = await infoOf(ctx, shown);
    if (!info) return;
    const now = get().sidecars[shown] ?? rec;
    const cd = deps.cameraDefaults;
    const next = cd.olderRasterOpened(now.adjust, info, now.defaultsRev) ?? cd.withCameraDefaults(now.adjust, info);
    if (next && !sameJson(next, now.adjust)) {
      const updated: SidecarRecord = { ...now, adjust: next };
      if (info.kind !== "raw") updated.defaultsRev = DEFAULTS_REV;
      ctx.putRecord(shown, updated);
      const base = book.historyBase;
      if (base && base.address === shown && sameJson(base.adjust, now.adjust)) {
        book.historyBase = { address: shown, adjust: next };
      }
    }
    if (!(shown in get().lenses)) {
      let lens: unknown = null;
      try {
        lens = await deps.api.lensProfile(info.lens, info.focalLen, info.aperture);
      } catch {
        lens = null;
      }
      set((st) => ({ lenses: { ...st.lenses, [shown]: (lens ?? null) as never } }));
    }
  };

  const selectAll: StoreActions["selectAll"] = () => {
    set({ selected: visibleRows(get()).map((r) => r.path) });
  };

  return { ensureSidecar, setCurrent, selectAll, loadCurrent };
}
