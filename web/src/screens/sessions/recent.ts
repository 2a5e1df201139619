// The rows of the sessions home: one per session (or loose folder) among the recent folders.

import type { Listing } from "../../core/types";
import type { SessionLike } from "../../store/address";

export interface RecentRow {
  /** The session root, or the folder itself when it belongs to no session. */
  key: string;
  /** The folder opened from this row. */
  path: string;
  name: string;
  count: number;
  /** The folder's first photo, for the row's thumbnail. */
  first: string | null;
}

export interface RecentDeps {
  sessionInfo: (path: string) => Promise<unknown>;
  listFolder: (path: string) => Promise<Listing>;
}

const lastPart = (p: string): string => p.replace(/\/+$/, "").split("/").pop() || p;

function sessionOf(v: unknown): SessionLike | null {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as SessionLike) : null;
}

/** Rows in recent order; a second folder of a listed session and a folder that cannot be listed are left out. */
export async function recentRows(recent: readonly string[], deps: RecentDeps): Promise<RecentRow[]> {
  const rows: RecentRow[] = [];
  const seen = new Set<string>();
  for (const path of recent) {
    const session = sessionOf(await deps.sessionInfo(path).catch(() => null));
    const root = typeof session?.root === "string" && session.root ? session.root : null;
    const key = root ?? path;
    if (seen.has(key)) continue;
    let listing: Listing;
    try {
      listing = await deps.listFolder(path);
    } catch {
      continue;
    }
    seen.add(key);
    const name = root && typeof session?.name === "string" && session.name ? session.name : lastPart(path);
    rows.push({ key, path, name, count: listing.images.length, first: listing.images[0]?.path ?? null });
  }
  return rows;
}
