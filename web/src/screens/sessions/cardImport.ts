// The card import's work: what a scan found, which of it the destination already holds,
// and copying the chosen files in small calls so the progress moves.

import { create } from "zustand";
import type { Listing } from "../../core/types";

export interface Volume {
  name: string;
  path: string;
  card: boolean;
}

export interface FoundFile {
  path: string;
  name: string;
  size: number;
}

export const IMPORT_BATCH = 4;
export const MAX_CELLS = 600;

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The volumes of an `import_sources` reply. */
export function volumesOf(reply: unknown): Volume[] {
  const list = isObject(reply) && Array.isArray(reply.volumes) ? reply.volumes : [];
  return list
    .filter((v): v is Record<string, unknown> => isObject(v) && typeof v.path === "string" && !!v.path)
    .map((v) => ({ name: typeof v.name === "string" && v.name ? v.name : String(v.path), path: String(v.path), card: v.card === true }));
}

/** The files of an `import_scan` reply. */
export function foundOf(reply: unknown): FoundFile[] {
  const list = isObject(reply) && Array.isArray(reply.files) ? reply.files : [];
  return list
    .filter((f): f is Record<string, unknown> => isObject(f) && typeof f.path === "string")
    .map((f) => ({
      path: String(f.path),
      name: typeof f.name === "string" ? f.name : String(f.path).split("/").pop()!,
      size: typeof f.size === "number" ? f.size : 0,
    }));
}

/** A photo's identity for "already imported": its name and its size in bytes. */
export const fileKey = (name: string, size: number): string => `${name}|${size}`;

/** The keys of the photos in the destination folder itself (not its sub-folders). */
export function destinationKeys(listing: Pick<Listing, "images">): Set<string> {
  return new Set(listing.images.map((e) => fileKey(e.name, e.size)));
}

/** The found files offered for import. */
export function candidatesOf(found: readonly FoundFile[], have: ReadonlySet<string>, skipImported: boolean): FoundFile[] {
  return skipImported ? found.filter((f) => !have.has(fileKey(f.name, f.size))) : [...found];
}

/** Bytes as the summary shows them: GB with one decimal above 10^9, else whole MB. */
export function sizeText(bytes: number): string {
  return bytes > 1e9 ? `${(bytes / 1e9).toFixed(1)} GB` : `${Math.round(bytes / 1e6)} MB`;
}

export interface CopyDeps {
  importCopy: (files: string[], dest: string, byDate: boolean, backup?: string | null) => Promise<unknown>;
  progress: (done: number, total: number) => void;
}

/** Copies `files` in calls of four, in order; a failed call stops the run (what was copied stays). */
export async function copyInBatches(files: readonly string[], dest: string, byDate: boolean, backup: string | null, deps: CopyDeps): Promise<void> {
  const total = files.length;
  for (let i = 0; i < total; i += IMPORT_BATCH) {
    const batch = files.slice(i, i + IMPORT_BATCH);
    await (backup ? deps.importCopy(batch, dest, byDate, backup) : deps.importCopy(batch, dest, byDate));
    deps.progress(Math.min(total, i + batch.length), total);
  }
}

/** Whether the import dialog shows. */
export const useCardImport = create<{ open: boolean }>()(() => ({ open: false }));

export const openCardImport = (): void => useCardImport.setState({ open: true });
export const closeCardImport = (): void => useCardImport.setState({ open: false });
