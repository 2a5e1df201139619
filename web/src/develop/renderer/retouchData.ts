// The pixels a photo's retouching needs besides its record: the AI mask bitmaps its layers name
// (`load_mask`) and the AI-eraser fills (`load_fill`), read for one photo and handed to a
// renderer (`applyRetouch`) before it draws or exports that photo.

import { api } from "../../core/api";
import type { Adjust } from "../adjust";
import { loadLayerMasks, type MaskBitmap } from "./masks";
import type { PortraitMaps, PortraitPeople } from "./ops/portraitMasks";
import type { LiquifyField, Renderer } from "./renderer";

export interface RetouchData {
  masks: Map<string, MaskBitmap>;
  /** The record's `fills` entries with their `load_fill` bytes as `data`. */
  fills: unknown[];
  /** The skin map of the photo's people, when the record asks for portrait retouching. */
  portrait?: PortraitMaps | null;
  /** The detected faces the skin map belongs to (each person's own values land on their part of it). */
  people?: PortraitPeople | null;
  /** The liquify grid of the record (absent: the renderer keeps the one it has). */
  liquify?: LiquifyField | null;
}

const PORTRAIT_FIELDS = ["skinRetouch", "faceFix", "hair", "backdrop"] as const;
const holds = (v: unknown): boolean => !!v && typeof v === "object" && Object.keys(v).length > 0;

/** True when the record asks for pixel retouching of its people (and so needs their skin map). */
export function wantsPortrait(a: Pick<Adjust, (typeof PORTRAIT_FIELDS)[number] | "people">): boolean {
  if (PORTRAIT_FIELDS.some((k) => holds(a[k]))) return true;
  return Array.isArray(a.people) && a.people.some((e) => !!e && typeof e === "object" && PORTRAIT_FIELDS.some((k) => holds((e as Record<string, unknown>)[k])));
}

type Loader = (path: string, id: string) => Promise<ArrayBuffer | Uint8Array>;

/** What `loadRetouch` reads for a record: changes only when an AI mask id or a fill changes. */
export function retouchKey(a: Pick<Adjust, "layers" | "fills"> & Partial<Pick<Adjust, (typeof PORTRAIT_FIELDS)[number] | "people">>): string {
  const ids = (a.layers ?? []).map((l) => l.mask?.ai?.id ?? "");
  return JSON.stringify([ids, a.fills ?? [], wantsPortrait(a)]);
}

/** Reads the AI masks and fills of `path`'s record; a part that cannot be read is left out. */
export async function loadRetouch(path: string, a: Pick<Adjust, "layers" | "fills">, mask: Loader = api.loadMask, fill: Loader = api.loadFill): Promise<RetouchData> {
  const masks = await loadLayerMasks(a.layers ?? [], (id) => mask(path, id));
  const fills = await Promise.all(
    (Array.isArray(a.fills) ? a.fills : []).map(async (f) => {
      const id = f && typeof f === "object" && !Array.isArray(f) && typeof f.id === "string" ? f.id : null;
      if (!id) return null;
      const data = await fill(path, id).catch(() => null);
      return data ? { ...(f as object), data } : null;
    }),
  );
  return { masks, fills: fills.filter((f) => f !== null) };
}

export function applyRetouch(r: Renderer, d: RetouchData | null): void {
  r.useMasks(d?.masks ?? null);
  r.useFills(d?.fills ?? null);
  r.usePortrait(d?.portrait ?? null, d?.people ?? null);
  if (!d || d.liquify !== undefined) r.useLiquify(d?.liquify ?? null);
}
