// Where the user has put the cards: per tab, the body's order, the pinned cards above it, and
// the cards moved in from or out to other tabs. Stored as "halvane.sectionLayout".

import { settings } from "../store/settings";
import { lsJson, lsSet, lsRemove } from "../store/local";

export interface TabLayout {
  order?: string[];
  pinned?: string[];
  added?: string[];
  removed?: string[];
}

export type SectionLayout = Record<string, TabLayout>;

export const LAYOUT_KEY = settings.panelLayout.key;

const LISTS = ["order", "pinned", "added", "removed"] as const;
const keys = (v: unknown): string[] | undefined => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined);
const union = (a: string[] = [], b: string[] = []): string[] => [...a, ...b.filter((k) => !a.includes(k))];

/**
 * A stored layout made current: a former "deliver" tab is merged into "export", whose order
 * gets "client-gallery" first and "other-galleries" after "t:Process" when they are missing.
 */
export function normalizeLayout(stored: unknown): SectionLayout {
  const out: SectionLayout = {};
  if (stored && typeof stored === "object" && !Array.isArray(stored)) {
    for (const [tab, v] of Object.entries(stored as Record<string, unknown>)) {
      if (!v || typeof v !== "object" || Array.isArray(v)) continue;
      const entry: TabLayout = {};
      for (const l of LISTS) {
        const list = keys((v as Record<string, unknown>)[l]);
        if (list) entry[l] = list;
      }
      out[tab] = entry;
    }
  }
  const deliver = out.deliver;
  if (deliver) {
    const exp: TabLayout = { ...(out.export ?? {}) };
    if (deliver.added?.length || exp.added) exp.added = union(exp.added, deliver.added);
    if (deliver.pinned?.length || exp.pinned) exp.pinned = union(exp.pinned, deliver.pinned);
    if (exp.order && deliver.added?.length) exp.order = union(exp.order, deliver.added);
    out.export = exp;
    delete out.deliver;
  }
  const order = out.export?.order;
  if (order) {
    const next = [...order];
    if (!next.includes("client-gallery")) next.unshift("client-gallery");
    if (!next.includes("other-galleries")) {
      const at = next.indexOf("t:Process");
      if (at < 0) next.push("other-galleries");
      else next.splice(at + 1, 0, "other-galleries");
    }
    out.export = { ...out.export, order: next };
  }
  return out;
}

export function readLayout(): SectionLayout {
  return normalizeLayout(lsJson<unknown>(LAYOUT_KEY, {}));
}

export function writeLayout(layout: SectionLayout): void {
  lsSet(LAYOUT_KEY, JSON.stringify(normalizeLayout(layout)));
}

export function hasStoredLayout(): boolean {
  return Object.keys(lsJson<Record<string, unknown>>(LAYOUT_KEY, {}) ?? {}).length > 0;
}

/** Window event sent when the stored layout was replaced from outside the panel. */
export const LAYOUT_EVENT = "hv-layout";

export function clearLayout(): void {
  lsRemove(LAYOUT_KEY);
  if (typeof window !== "undefined") window.dispatchEvent(new Event(LAYOUT_EVENT));
}

/** Cards of a tab in their shown order: stored order first, the rest in their natural order. */
export function orderCards(natural: readonly string[], entry: TabLayout | undefined): string[] {
  const removed = new Set(entry?.removed ?? []);
  const all = union([...natural], entry?.added ?? []).filter((k) => !removed.has(k));
  const stored = (entry?.order ?? []).filter((k) => all.includes(k));
  return union(stored, all);
}

/** Splits a tab's cards into the pinned zone and the body. */
export function placeCards(natural: readonly string[], entry: TabLayout | undefined): { pinned: string[]; body: string[] } {
  const cards = orderCards(natural, entry);
  const pinned = (entry?.pinned ?? []).filter((k) => cards.includes(k));
  return { pinned, body: cards.filter((k) => !pinned.includes(k)) };
}

/** The layout after moving card `key` from tab `from` to tab `to` (appended there). */
export function moveCardTo(layout: SectionLayout, key: string, from: string, to: string, naturalOf: (tab: string) => readonly string[]): SectionLayout {
  const next: SectionLayout = JSON.parse(JSON.stringify(layout)) as SectionLayout;
  const src: TabLayout = (next[from] ??= {});
  if (src.added?.includes(key)) src.added = src.added.filter((k) => k !== key);
  else src.removed = union(src.removed, [key]);
  src.order = src.order?.filter((k) => k !== key);
  src.pinned = src.pinned?.filter((k) => k !== key);
  const dst: TabLayout = (next[to] ??= {});
  dst.removed = dst.removed?.filter((k) => k !== key);
  if (!naturalOf(to).includes(key)) dst.added = union(dst.added, [key]);
  if (dst.order) dst.order = union(dst.order.filter((k) => k !== key), [key]);
  return next;
}

/** The layout with a new body or pinned order for one tab. */
export function withOrder(layout: SectionLayout, tab: string, list: "order" | "pinned", keys: string[]): SectionLayout {
  return { ...layout, [tab]: { ...(layout[tab] ?? {}), [list]: keys } };
}
