// The people entries of a record and their pairing with detected faces, free of the page's
// services: the renderer's portrait operators pair them too, to draw each person's own values.

import type { JsonObject, JsonValue } from "../core/types";

export interface PersonEntry {
  id: string;
  at: { x: number; y: number };
  size: number;
  off?: boolean;
  skinRetouch?: JsonValue;
  faceFix?: JsonValue;
  hair?: JsonValue;
  liquify?: JsonValue;
}

/** What pairing needs of a detection: the faces' anchors and sizes, and the picture's aspect. */
export interface FaceSpots {
  faces: readonly { x: number; y: number; size: number }[];
  aspect?: number;
}

const isObj = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);

/** The well-formed entries of a record's `people`. */
export function peopleEntries(people: unknown): PersonEntry[] {
  if (!Array.isArray(people)) return [];
  return people.filter(
    (e): e is PersonEntry & JsonObject => isObj(e) && typeof e.id === "string" && isObj(e.at) && typeof e.size === "number",
  ) as unknown as PersonEntry[];
}

/**
 * Pairs detected faces with stored entries: anchor distance (x scaled by the picture's aspect)
 * over the larger size, below 0.75, closest pairs first. Face index -> entry index.
 */
export function matchFaces(detection: FaceSpots, entries: readonly PersonEntry[]): Map<number, number> {
  const aspect = detection.aspect && detection.aspect > 0 ? detection.aspect : 1;
  const pairs: { f: number; e: number; d: number }[] = [];
  detection.faces.forEach((face, f) => {
    entries.forEach((entry, e) => {
      const dx = (face.x - entry.at.x) * aspect;
      const dy = face.y - entry.at.y;
      const d = Math.hypot(dx, dy) / Math.max(face.size, entry.size, 1e-9);
      if (d < 0.75) pairs.push({ f, e, d });
    });
  });
  pairs.sort((a, b) => a.d - b.d);
  const out = new Map<number, number>();
  const used = new Set<number>();
  for (const p of pairs) {
    if (out.has(p.f) || used.has(p.e)) continue;
    out.set(p.f, p.e);
    used.add(p.e);
  }
  return out;
}
