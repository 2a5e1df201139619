// Photos that appear in the open folder while it is open are treated as new captures: kept or
// trashed in a composition run, given the next-capture settings and metadata, and shown.

import type { Adjust, Meta } from "../develop/adjust";
import { expandVariants, sessionFolder } from "./address";
import type { Ctx } from "./context";

export const NEXT_CAPTURE_PRESET = "Next Capture";

function keywordUnion(own: readonly string[] | undefined, added: readonly string[]): string[] {
  const out: string[] = [];
  for (const k of [...(own ?? []), ...added]) if (typeof k === "string" && !out.includes(k)) out.push(k);
  return out;
}

async function settingsForCaptures(ctx: Ctx): Promise<Partial<Adjust> | null> {
  const s = ctx.get();
  switch (s.autoMode) {
    case "snapshot":
      return s.autoAdjust;
    case "clipboard":
      return s.clipboard;
    case "style": {
      const name = s.autoStyle;
      if (!name) return null;
      const preset = s.presets.find((p) => p.name === name);
      if (preset) return preset.adjust;
      return ctx.deps.builtinStyles().find((st) => st.name === name)?.adjust ?? null;
    }
    case "last": {
      if (!s.lastCapture) return null;
      try {
        const rec = await s.ensureSidecar(s.lastCapture);
        const { spots: _own, ...rest } = rec.adjust;
        return rest;
      } catch {
        return null;
      }
    }
    default:
      return null;
  }
}

/** Handles photos that arrived with the last re-listing, in listing order (newest last). */
export async function handleNewCaptures(ctx: Ctx, arrived: string[]): Promise<void> {
  if (!arrived.length) return;
  const { get, set, deps } = ctx;
  let fresh = arrived;
  const newest = arrived[arrived.length - 1];

  const s = get();
  if (s.composition && s.listing) {
    const present = new Set(s.images.map((i) => i.path));
    const out = arrived.slice(0, -1);
    if (s.compLast && s.compLast !== newest && present.has(s.compLast) && !out.includes(s.compLast)) out.push(s.compLast);
    set({ compLast: newest });
    if (out.length) {
      try {
        await deps.api.moveFiles(out, sessionFolder(s.listing.path, s.session, "Trash"));
      } catch {
        /* a capture that cannot be moved stays in the folder */
      }
      try {
        const listing = await deps.api.listFolder(s.listing.path);
        set({ listing, images: expandVariants(listing.images, get().sidecars) });
      } catch {
        /* the next refresh shows the folder as it is */
      }
    }
    fresh = [newest];
  }

  deps.noteCaptures(fresh);

  const settings = await settingsForCaptures(ctx);
  if (settings) {
    for (const p of fresh) await get().applyPreset({ name: NEXT_CAPTURE_PRESET, adjust: settings }, [p]);
  }
  set({ lastCapture: newest });

  const meta = get().autoMeta;
  if (meta) {
    for (const p of fresh) {
      const rec = await get().ensureSidecar(p).catch(() => null);
      if (!rec) continue;
      const fields: Partial<Meta> = { ...meta };
      if (Array.isArray(meta.keywords)) fields.keywords = keywordUnion(rec.meta.keywords, meta.keywords);
      await get().setMeta(fields, [p]);
    }
  }

  if (deps.captureAutoSelect()) await get().setCurrent(newest);
}
