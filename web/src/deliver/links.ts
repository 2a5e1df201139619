// Which client gallery a session is linked to. The per-user links live in the settings
// "sessionGalleries" (keyed by the session root); the session file keeps {id, owner} of its own
// so that a session copied to another computer finds its gallery again. Links of another
// account are never used or changed.

import { create } from "zustand";
import { api } from "../core/api";
import type { JsonObject, JsonValue } from "../core/types";
import { fileName } from "../store/address";
import { createSettingsDocs, type SettingsApi, type SettingsDocs } from "../store/settingsDocs";
import { ownerOf } from "./client";
import type { Gallery } from "./galleryTypes";

export interface SessionLinkRecord {
  id: string;
  owner: string;
  title: string;
  client: string;
  auto: { upload: boolean; selections: boolean };
  since: number;
  recipeSynced?: boolean;
  format?: string;
  lang?: string;
  delivered?: number;
  liquified?: Record<string, { m: string; n: number; k: string } | string>;
  originals?: string;
}

export const newLink = (id: string, owner: string, title: string): SessionLinkRecord => ({
  id,
  owner,
  title,
  client: "",
  auto: { upload: true, selections: true },
  since: 0,
  recipeSynced: true,
});

export interface LinkHost {
  readSettings: (name: string) => Promise<unknown>;
  writeSettings: (name: string, data: unknown) => Promise<unknown>;
  sessionInfo: (path: string) => Promise<unknown>;
  setSessionGallery: (root: string, gallery: JsonValue, create: boolean) => Promise<unknown>;
  owner: () => Promise<string>;
}

export const defaultLinkHost = (): LinkHost => ({
  readSettings: (n) => api.readSettings(n),
  writeSettings: (n, d) => api.writeSettings(n, d),
  sessionInfo: (p) => api.sessionInfo(p),
  setSessionGallery: (r, g, c) => api.setSessionGallery(r, g, c),
  owner: () => ownerOf(),
});

let host: LinkHost | null = null;
let docs: SettingsDocs | null = null;
const linkHost = (): LinkHost => (host ??= defaultLinkHost());
const linkDocs = (): SettingsDocs =>
  (docs ??= createSettingsDocs({
    readSettings: <T,>(n: string) => linkHost().readSettings(n) as Promise<T>,
    writeSettings: (n: string, d: unknown) => linkHost().writeSettings(n, d) as ReturnType<SettingsApi["writeSettings"]>,
  }));
/** Tests put their own host in place. */
export const setLinkHost = (h: LinkHost | null): void => {
  host = h;
  docs = null;
};

/** The watched session: the open session's root and its resolved link. */
export const useSessionGallery = create<{ root: string | null; link: SessionLinkRecord | null }>()(() => ({ root: null, link: null }));

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** A stored link read back, with the older `captures` counted as `upload`. */
export function readLink(v: unknown): SessionLinkRecord | null {
  if (!isObj(v) || typeof v.id !== "string" || !v.id) return null;
  const auto = isObj(v.auto) ? v.auto : {};
  const upload = auto.upload === true || auto.captures === true;
  const out: SessionLinkRecord = {
    id: v.id,
    owner: str(v.owner),
    title: str(v.title),
    client: str(v.client),
    auto: { upload, selections: auto.selections === true },
    since: typeof v.since === "number" ? v.since : 0,
  };
  if (typeof v.recipeSynced === "boolean") out.recipeSynced = v.recipeSynced;
  for (const k of ["format", "lang", "originals"] as const) if (typeof v[k] === "string") out[k] = v[k];
  if (typeof v.delivered === "number") out.delivered = v.delivered;
  if (isObj(v.liquified)) out.liquified = v.liquified as SessionLinkRecord["liquified"];
  return out;
}

export async function allLinks(): Promise<Record<string, SessionLinkRecord>> {
  const stored = await linkHost().readSettings("sessionGalleries").catch(() => null);
  const out: Record<string, SessionLinkRecord> = {};
  if (isObj(stored)) for (const [root, v] of Object.entries(stored)) {
    const l = readLink(v);
    if (l) out[root] = l;
  }
  return out;
}

const changeLinks = (fn: (doc: Record<string, unknown>) => void) => linkDocs().update("sessionGalleries", fn);

interface FileInfo {
  root: string;
  name: string;
  kind: string;
  gallery: { id: string; owner: string } | null;
}

async function infoOf(root: string): Promise<FileInfo | null> {
  const v = await linkHost().sessionInfo(root).catch(() => null);
  if (!isObj(v) || typeof v.root !== "string") return null;
  const g = isObj(v.gallery) && typeof v.gallery.id === "string" && v.gallery.id ? { id: v.gallery.id, owner: str(v.gallery.owner) } : null;
  return { root: v.root, name: str(v.name), kind: str(v.kind), gallery: g };
}

const sameRoot = (a: string, b: string) => a.replace(/\/+$/, "") === b.replace(/\/+$/, "");

const writeFileGallery = (root: string, gallery: { id: string; owner: string } | null, create = false) =>
  linkHost()
    .setSessionGallery(root, gallery as JsonValue, create)
    .catch(() => undefined);

/** The session's link, resolved against its session file and the current account; null when none. */
export async function sessionLink(root: string): Promise<SessionLinkRecord | null> {
  const owner = await linkHost().owner().catch(() => "");
  if (!owner) return null;
  const links = await allLinks();
  const saved = links[root] ?? null;
  const info = await infoOf(root);
  const own = !!info && sameRoot(info.root, root);
  const file = own ? info.gallery : null;
  let link: SessionLinkRecord | null = null;
  if (file) {
    if (saved && saved.id === file.id) {
      if (saved.owner !== owner) return null;
      link = saved;
      if (!file.owner) await writeFileGallery(root, { id: file.id, owner });
    } else if (file.owner && file.owner !== owner) {
      return null;
    } else {
      const moved = Object.entries(links).find(([r, l]) => r !== root && l.id === file.id && l.owner === owner);
      if (moved) {
        link = moved[1];
        await changeLinks((doc) => {
          delete doc[moved[0]];
          doc[root] = { ...link };
        });
        if (!file.owner) await writeFileGallery(root, { id: file.id, owner });
      } else if (file.owner) {
        link = newLink(file.id, owner, info?.name || fileName(root));
        const made = link;
        await changeLinks((doc) => {
          doc[root] = { ...made };
        });
      } else {
        return null;
      }
    }
  } else {
    if (!saved || saved.owner !== owner) return null;
    link = saved;
    // Only sessions of this program carry the gallery in their file.
    if (own && info?.kind === "halvane") await writeFileGallery(root, { id: saved.id, owner });
  }
  return { ...link, auto: { upload: link.auto.upload, selections: link.auto.selections } };
}

/** Stores (or, with null, removes) the session's link. */
export async function setSessionLink(root: string, link: SessionLinkRecord | null): Promise<void> {
  let before: string | null = null;
  await changeLinks((doc) => {
    const old = readLink(doc[root]);
    before = old?.id ?? null;
    if (link) doc[root] = { ...link } as JsonObject;
    else delete doc[root];
  });
  if (useSessionGallery.getState().root === root) useSessionGallery.setState({ link });
  if ((link?.id ?? null) !== before) await writeFileGallery(root, link ? { id: link.id, owner: link.owner } : null);
}

/** Attaches the gallery to the folder: this root's link from now on, no other root's. */
export async function relinkSession(root: string, gallery: Pick<Gallery, "id" | "title" | "client">): Promise<SessionLinkRecord> {
  const owner = await linkHost().owner().catch(() => "");
  if (!owner) throw new Error("갤러리 서비스에 로그인해 주세요");
  const links = await allLinks();
  const reuse = Object.values(links).find((l) => l.id === gallery.id && l.owner === owner);
  const link: SessionLinkRecord = reuse ? { ...reuse } : { ...newLink(gallery.id, owner, gallery.title), client: gallery.client?.name ?? "" };
  await changeLinks((doc) => {
    for (const [r, v] of Object.entries(doc)) if (readLink(v)?.id === gallery.id) delete doc[r];
    doc[root] = { ...link } as JsonObject;
  });
  await writeFileGallery(root, { id: link.id, owner }, true);
  if (useSessionGallery.getState().root === root) useSessionGallery.setState({ link });
  return link;
}

/** The roots linked to a gallery. */
export async function galleryLinkPaths(id: string): Promise<string[]> {
  return Object.entries(await allLinks())
    .filter(([, l]) => l.id === id)
    .map(([r]) => r);
}

/** Lays fields over the stored link of a root (the watched link follows). */
export async function patchLink(root: string, fields: Partial<SessionLinkRecord>): Promise<SessionLinkRecord | null> {
  let next: SessionLinkRecord | null = null;
  await changeLinks((doc) => {
    const old = readLink(doc[root]);
    if (!old) return;
    next = { ...old, ...fields };
    doc[root] = { ...next } as JsonObject;
  });
  if (next && useSessionGallery.getState().root === root) useSessionGallery.setState({ link: next });
  return next;
}
