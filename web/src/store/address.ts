// Image addresses (a photo path, optionally "#" and an ASCII letter-or-digit variant id) and
// the folder rules the store shares with the library screens.

import type { Entry, JsonObject } from "../core/types";

const VARIANT = /#([A-Za-z0-9]+)$/;

/** The photo file of an address: a trailing "#" and variant id removed. */
export function realPath(address: string): string {
  return address.replace(VARIANT, "");
}

/** The variant id of an address, or null for a plain photo. */
export function variantId(address: string): string | null {
  const m = VARIANT.exec(address);
  return m ? m[1] : null;
}

/** The number of a variant id "v<n>"; ids whose number cannot be read count as 1. */
export function variantNumber(id: string): number {
  const m = /^v(\d+)$/.exec(id);
  const n = m ? Number(m[1]) : NaN;
  return Number.isFinite(n) ? n : 1;
}

/** Variant ids held for a base path among the given addresses, ordered by their number. */
export function variantsOf(base: string, addresses: Iterable<string>): string[] {
  const ids: string[] = [];
  for (const a of addresses) {
    if (realPath(a) === base) {
      const id = variantId(a);
      if (id) ids.push(id);
    }
  }
  return ids.sort((a, b) => variantNumber(a) - variantNumber(b) || (a < b ? -1 : a > b ? 1 : 0));
}

/** The listed photos with each photo's variants right after it, in variant-number order. */
export function expandVariants(images: readonly Entry[], sidecars: Readonly<Record<string, unknown>>): Entry[] {
  const byBase = new Map<string, string[]>();
  for (const address of Object.keys(sidecars)) {
    const id = variantId(address);
    if (!id || !sidecars[address]) continue;
    const base = realPath(address);
    const list = byBase.get(base);
    if (list) list.push(id);
    else byBase.set(base, [id]);
  }
  const out: Entry[] = [];
  for (const img of images) {
    out.push(img);
    const ids = byBase.get(img.path);
    if (!ids) continue;
    ids.sort((a, b) => variantNumber(a) - variantNumber(b) || (a < b ? -1 : a > b ? 1 : 0));
    for (const id of ids) out.push({ ...img, path: `${img.path}#${id}`, name: `${img.name} · ${id}` });
  }
  return out;
}

function lastComponent(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const i = trimmed.lastIndexOf("/");
  return i < 0 ? trimmed : trimmed.slice(i + 1);
}

function parentOf(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const i = trimmed.lastIndexOf("/");
  return i <= 0 ? "/" : trimmed.slice(0, i);
}

export function joinPath(a: string, b: string): string {
  if (!a) return b;
  if (!b) return a;
  if (b.startsWith("/")) return b;
  return a.endsWith("/") ? a + b : `${a}/${b}`;
}

export function fileName(path: string): string {
  return lastComponent(path);
}

/** A file name without its extension (a leading dot is not one). */
export const stemOf = (name: string): string => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

/** A file name's extension in lower case, "" when it has none. */
export const extOf = (name: string): string => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
};

export function folderOf(path: string): string {
  return parentOf(path);
}

/** A session role folder's name: an optional prefix ending in "_", "-" or a blank, then the role word. */
export const ROLE_FOLDER = /^(.*[_\- ])?(Capture|Selects|Output|Trash)$/;

/** The session record fields the store reads (the rest is the session screens' business). */
export interface SessionLike {
  root?: string;
  name?: string;
  kind?: string;
  folders?: { capture?: string; selects?: string; output?: string; trash?: string };
  gallery?: JsonObject | null;
}

function sessionRoleFolder(session: SessionLike, key: "selects" | "trash"): string | null {
  const v = session.folders?.[key];
  return typeof v === "string" && v ? v : null;
}

/** Where photos of a folder go for a role ("Selects", or "Trash" for anything else). */
export function sessionFolder(folder: string, session: SessionLike | null | undefined, role: string): string {
  const key = role === "Selects" ? "selects" : "trash";
  const word = role === "Selects" ? "Selects" : "Trash";
  if (session && typeof session.root === "string" && session.root) {
    const sub = sessionRoleFolder(session, key) ?? word;
    return joinPath(session.root, sub);
  }
  const m = ROLE_FOLDER.exec(lastComponent(folder));
  if (m) return joinPath(parentOf(folder), (m[1] ?? "") + word);
  return joinPath(folder, word);
}

/** Tab ids of older versions that live on under another name. */
export function knownTab(tab: string): string {
  return tab === "deliver" ? "export" : tab;
}
