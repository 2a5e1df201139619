// "halvane://gallery/link?id=…&name=…" from the gallery's web page: the photographer picks the
// session folder that holds the gallery's photos and it is linked to that gallery.

import { api } from "../core/api";
import { choose, confirmBox } from "../frame/dialogs";
import { useStore } from "../store";
import { fileName, folderOf, joinPath, stemOf } from "../store/address";
import { errorText } from "../store/context";
import { GalleryClient, ownerOf } from "./client";
import type { Gallery } from "./galleryTypes";
import { galleryLinkPaths, relinkSession, sessionLink } from "./links";
import { reportLinks } from "./watch";

export const UNKNOWN_LINK = "알 수 없는 링크예요";

/** The gallery id and name of a deep link, or null when it is not one. */
export function parseGalleryLink(text: string): { id: string; name: string } | null {
  let u: URL;
  try {
    u = new URL(text.trim());
  } catch {
    return null;
  }
  if (u.protocol !== "halvane:") return null;
  // "halvane://gallery/link" parses as host "gallery" and path "/link"; "halvane:gallery/link" as a path.
  const where = `${u.host}/${u.pathname}`.split("/").filter(Boolean).join("/");
  if (where !== "gallery/link") return null;
  const id = (u.searchParams.get("id") ?? "").trim();
  if (!/^[A-Za-z0-9_-]{1,64}$/.test(id)) return null;
  const name = (u.searchParams.get("name") ?? "").trim().slice(0, 200);
  return { id, name };
}

export interface FolderImages {
  /** Lower-case stems of the images in the folder's Capture and Selects folders. */
  stems: Set<string>;
  hasRoleFolders: boolean;
}

export interface LinkHost {
  client: () => GalleryClient;
  owner: () => Promise<string>;
  pickFolder: (start: string, title: string) => Promise<string | null>;
  sessionInfo: (path: string) => Promise<unknown>;
  listFolder: (path: string) => Promise<{ images: { name: string }[]; dirs?: { name: string; path: string }[] } | null>;
  home: () => Promise<{ name: string; path: string }[]>;
  choose: (title: string, buttons: string[]) => Promise<number | null>;
  confirm: (title: string, ok: string) => Promise<boolean>;
  notify: (text: string) => void;
  say: (text: string) => void;
  open: (path: string) => Promise<void>;
}

const defaultHost = (): LinkHost => ({
  client: () => new GalleryClient(),
  owner: () => ownerOf(),
  pickFolder: async (start, title) => api.pickFolder(start, title),
  sessionInfo: (p) => api.sessionInfo(p),
  listFolder: async (p) => (await api.listFolder(p).catch(() => null)) as never,
  home: async () => {
    const v = await api.homeDirs();
    return Array.isArray(v) ? (v as unknown as { name: string; path: string }[]) : [];
  },
  choose: (t, b) => choose(t, b),
  confirm: (t, ok) => confirmBox(t, ok),
  notify: (t) => useStore.getState().say(t),
  say: (t) => useStore.getState().say(t),
  open: (p) => useStore.getState().openFolder(p),
});

const lowerStem = (name: string): string => stemOf(name).toLowerCase();

interface Info {
  root: string;
  name: string;
  kind: string;
  folders: { capture?: string; selects?: string };
}

async function roleImages(host: LinkHost, root: string, info: Info | null): Promise<FolderImages> {
  const stems = new Set<string>();
  let hasRoleFolders = false;
  let folders: string[] = [];
  if (info) folders = [info.folders.capture || "Capture", info.folders.selects || "Selects"].map((f) => joinPath(root, f));
  else {
    const listing = await host.listFolder(root);
    folders = (listing?.dirs ?? []).filter((d) => /(^|[_\- ])(Capture|Selects)$/.test(d.name)).map((d) => d.path);
  }
  for (const f of folders) {
    const l = await host.listFolder(f);
    if (!l) continue;
    hasRoleFolders = true;
    for (const i of l.images ?? []) stems.add(lowerStem(i.name));
  }
  return { stems, hasRoleFolders };
}

type Verdict = { ok: true; warn?: string } | { ok: false; refuse: string };

async function checkFolder(host: LinkHost, folder: string, gallery: Gallery): Promise<{ verdict: Verdict; root: string; name: string }> {
  const raw = (await host.sessionInfo(folder).catch(() => null)) as Info | null;
  const own = raw && raw.kind === "halvane" && raw.root.replace(/\/+$/, "") === folder.replace(/\/+$/, "") ? raw : null;
  const photos = gallery.photos ?? [];
  const wanted = photos.map((p) => lowerStem(p.name));
  if (own) {
    const linked = await sessionLink(own.root).catch(() => null);
    if (linked && linked.id !== gallery.id) return { verdict: { ok: false, refuse: "이 세션은 다른 갤러리에 연결돼 있어요." }, root: own.root, name: own.name };
    if (photos.length && linked?.id !== gallery.id) {
      const { stems } = await roleImages(host, own.root, own);
      if (!wanted.some((s) => stems.has(s))) {
        return { verdict: { ok: true, warn: `'${own.name}' 세션에는 갤러리 사진과 같은 이름의 파일이 없어요. 그래도 연결할까요?` }, root: own.root, name: own.name };
      }
    }
    return { verdict: { ok: true }, root: own.root, name: own.name };
  }
  const name = fileName(folder);
  if (!photos.length) return { verdict: { ok: false, refuse: "이 폴더에 세션 파일(.hvs)이 없고, 갤러리에 사진이 없어 맞는 폴더인지 알 수 없어요." }, root: folder, name };
  const { stems, hasRoleFolders } = await roleImages(host, folder, null);
  const found = wanted.filter((s) => stems.has(s)).length;
  if (found >= Math.min(3, photos.length)) return { verdict: { ok: true }, root: folder, name };
  return {
    verdict: { ok: false, refuse: hasRoleFolders ? "이 폴더의 Capture·Selects에 갤러리 사진과 같은 이름의 파일이 없어요." : "이 폴더에 세션 파일(.hvs)도, Capture·Selects 폴더도 없어요." },
    root: folder,
    name,
  };
}

/** The handler of opened "halvane:" links. */
export async function openGalleryLink(text: string, host: LinkHost = defaultHost()): Promise<void> {
  const link = parseGalleryLink(text);
  if (!link) {
    host.say(UNKNOWN_LINK);
    return;
  }
  if (!(await host.owner().catch(() => ""))) return;
  let gallery: Gallery;
  try {
    gallery = await host.client().get(link.id);
  } catch (e) {
    host.notify(`갤러리를 열 수 없어요: ${errorText(e)}`);
    return;
  }
  const name = link.name || gallery.sessionName || gallery.title;
  try {
    const linked = await galleryLinkPaths(gallery.id);
    let start = linked.length ? folderOf(linked[0]) : "";
    if (!start) {
      const places = await host.home().catch(() => []);
      start = places.find((p) => p.name === "Desktop")?.path ?? places[0]?.path ?? "";
    }
    for (;;) {
      const folder = await host.pickFolder(start, `'${name}' 세션 폴더 선택`);
      if (!folder) return;
      start = folderOf(folder);
      const { verdict, root } = await checkFolder(host, folder.replace(/\/+$/, ""), gallery);
      if (!verdict.ok) {
        if ((await host.choose(verdict.refuse, ["다시 고르기", "취소"])) === 0) continue;
        return;
      }
      if (verdict.warn && !(await host.confirm(verdict.warn, "연결"))) return;
      await relinkSession(root, gallery);
      await reportLinks(true).catch(() => undefined);
      const info = (await host.sessionInfo(root).catch(() => null)) as Info | null;
      const capture = info?.folders?.capture ? joinPath(root, info.folders.capture) : root;
      await host.open(capture).catch(() => host.open(root));
      host.say(`'${name}' 세션을 셀렉 갤러리에 연결했어요`);
      return;
    }
  } catch (e) {
    host.say(`세션을 연결하지 못했어요: ${errorText(e)}`);
  }
}
