// The open session's gallery: resolved on every change of session, its cloud recipe matched
// to the gallery's files, the client's selections pulled every minute, the queue started,
// and the service told which computer holds each linked session.

import { api } from "../core/api";
import { isCloud, setEnabled, uploadKind } from "../export/recipeRules";
import { useStore } from "../store";
import { lsJson, lsSet } from "../store/local";
import { recipesReady, serverRecipes } from "../store/recipes";
import { fileName } from "../store/address";
import { GalleryClient, GalleryError, galleryServer, loadDeliverOnce, ownerOf, setDefaultServer } from "./client";
import type { CreateBody, Gallery } from "./galleryTypes";
import { allLinks, sessionLink, setSessionLink, useSessionGallery, type SessionLinkRecord } from "./links";
import { kickQueue, loadQueue } from "./queue";
import { tokens } from "./tokens";

// ---- facts of this computer

let facts: Promise<{ hostName: string; galleryUrl: string }> | null = null;
/** The host name and the build's gallery address, read once from the core's start-up answer. */
export function hostFacts(): Promise<{ hostName: string; galleryUrl: string }> {
  return (facts ??= api.startup().then(
    (s) => ({ hostName: typeof s.hostName === "string" ? s.hostName : "", galleryUrl: typeof s.galleryUrl === "string" ? s.galleryUrl : "" }),
    () => ({ hostName: "", galleryUrl: "" }),
  ));
}

// ---- the cloud recipe matched to a gallery's files

const BUILT_IN: Record<string, string> = { jpeg1000: "srv-1000", jpeg: "srv-full", raw: "srv-raw" };

export async function syncUploadRecipe(root: string, link: SessionLinkRecord): Promise<void> {
  if (!link.format || link.recipeSynced) return;
  await recipesReady;
  const s = useStore.getState();
  const on = s.recipes.find((r) => r.enabled && isCloud(r));
  if (!on || uploadKind(on) !== link.format) {
    const id = BUILT_IN[link.format];
    let list = [...s.recipes];
    if (id && !list.some((r) => r.id === id)) {
      const made = serverRecipes().find((r) => r.id === id);
      if (made) list = [...list, made];
    }
    const at = list.findIndex((r) => r.id === id);
    if (at >= 0) {
      list = setEnabled(list, at, true);
      s.replaceRecipes(list);
      s.say(`이 세션의 갤러리 파일에 맞춰 "${list[at].name}" 레시피를 체크했어요`);
    }
  }
  await setSessionLink(root, { ...link, recipeSynced: true });
}

// ---- the watched session

let poll: ReturnType<typeof setInterval> | null = null;
let watchSeq = 0;

/** Resolves the session's link and, with automatic selections, pulls them now and every minute. */
export async function watchSession(root: string | null): Promise<void> {
  const seq = ++watchSeq;
  if (poll) clearInterval(poll);
  poll = null;
  let link = root ? await sessionLink(root).catch(() => null) : null;
  if (seq !== watchSeq) return;
  if (root && link?.format && !link.recipeSynced) {
    await syncUploadRecipe(root, link).catch(() => undefined);
    link = { ...link, recipeSynced: true };
  }
  if (seq !== watchSeq) return;
  useSessionGallery.setState({ root, link });
  if (link?.auto.selections) {
    const { pullSelections } = await import("./selections");
    const pull = () => void pullSelections(true).catch(() => undefined);
    pull();
    poll = setInterval(pull, 60_000);
  }
}

// ---- link reports

interface Report {
  ok: boolean;
  path: string;
  at: number;
}
const REPORTS_KEY = "halvane.linkReports";
const HALF_DAY = 12 * 3600 * 1000;
let reporting: Promise<void> | null = null;
let deviceName: string | null = null;

/** The name the service shows for this computer: the phone link's own name, else the host name. */
async function thisDeviceName(): Promise<string> {
  if (deviceName !== null) return deviceName;
  const st = (await api.linkStatus(false).catch(() => null)) as { me?: { name?: unknown } } | null;
  const named = typeof st?.me?.name === "string" ? st.me.name.trim() : "";
  deviceName = named || (await hostFacts()).hostName || "Linux";
  return deviceName;
}

export function reportLinks(force = false): Promise<void> {
  // One run at a time; a call while one runs waits for it and then runs.
  const run = (reporting ?? Promise.resolve()).then(() => reportOnce(force));
  reporting = run.catch(() => undefined);
  return run;
}

async function reportOnce(force: boolean): Promise<void> {
  const base = galleryServer();
  const owner = await ownerOf(base).catch(() => "");
  // Signed out, nothing is reported (and no device id is made).
  if (!owner) return;
  const device = await tokens().device().catch(() => "");
  if (!device) return;
  const entries = Object.entries(await allLinks())
    .filter(([, l]) => l.owner === owner)
    .map(([root, l]) => ({ id: l.id, root, name: fileName(root) }));
  const state = new Map<string, boolean | null>();
  for (const e of entries) {
    const info = (await api.sessionInfo(e.root).catch(() => undefined)) as { root?: unknown; name?: unknown } | null | undefined;
    if (info === undefined) state.set(e.root, null);
    else {
      const here = !!info && typeof info.root === "string" && info.root.replace(/\/+$/, "") === e.root.replace(/\/+$/, "");
      state.set(e.root, here);
      if (here && typeof info?.name === "string" && info.name) e.name = info.name;
    }
  }
  const last = lsJson<Record<string, Report>>(REPORTS_KEY, {});
  const now = Date.now();
  const groups = new Map<string, typeof entries>();
  for (const e of entries) groups.set(e.id, [...(groups.get(e.id) ?? []), e]);
  const client = new GalleryClient(base);
  const kept: Record<string, Report> = {};
  for (const id of groups.keys()) if (last[id]) kept[id] = last[id];
  for (const [id, list] of groups) {
    const there = list.find((e) => state.get(e.root) === true);
    if (!there && list.some((e) => state.get(e.root) === null)) continue;
    const pick = there ?? list[0];
    const ok = !!there;
    const before = last[id];
    if (!force && before && before.ok === ok && before.path === pick.root && now - before.at < HALF_DAY) continue;
    try {
      await client.link(id, { device, deviceName: await thisDeviceName(), ok, sessionName: pick.name });
    } catch (e) {
      if (!(e instanceof GalleryError && e.status === 404)) break;
    }
    kept[id] = { ok, path: pick.root, at: now };
  }
  lsSet(REPORTS_KEY, JSON.stringify(kept));
}

// ---- creating a gallery for a session

export interface CreateArgs {
  title: string;
  client: CreateBody["client"];
  maxSelects: number | null;
}

/** Creates the session's gallery on the service and links it; the gallery. */
export async function createSessionGallery(
  root: string,
  sessionName: string,
  body: CreateArgs,
  auto: { upload: boolean; selections: boolean } = { upload: true, selections: true },
  lang?: string,
): Promise<Gallery> {
  const client = new GalleryClient();
  const owner = await ownerOf(client.base);
  if (!owner) throw new GalleryError("signed_out", "갤러리 서비스에 로그인해 주세요", 401);
  const g = await client.create({ title: body.title, client: body.client ?? null, maxSelects: body.maxSelects ?? null, sessionName });
  const link: SessionLinkRecord = { id: g.id, title: g.title, owner, client: g.client?.name ?? "", auto, since: 0, recipeSynced: true };
  if (lang) link.lang = lang;
  await setSessionLink(root, link);
  return g;
}

// ---- the whole watch, once from the main page

let started = false;
export function startGalleryWatch(): () => void {
  if (started) return () => undefined;
  started = true;
  const offs: (() => void)[] = [];
  void hostFacts().then((f) => setDefaultServer(f.galleryUrl));
  void loadDeliverOnce().catch(() => undefined);
  const rootOf = () => useStore.getState().session?.root ?? null;
  offs.push(
    useStore.subscribe(
      (s) => s.session?.root ?? null,
      (root) => void watchSession(root).then(() => reportLinks(false)).catch(() => undefined),
    ),
  );
  void hostFacts()
    .then(() => watchSession(rootOf()))
    .then(() => reportLinks(true))
    .catch(() => undefined);
  void loadQueue().then(() => kickQueue(3000));
  const online = () => kickQueue(1000);
  window.addEventListener("online", online);
  offs.push(() => window.removeEventListener("online", online));
  offs.push(
    tokens().onAccount(() => {
      void watchSession(rootOf())
        .then(() => reportLinks(true))
        .catch(() => undefined);
      kickQueue(1000);
    }),
  );
  return () => {
    started = false;
    for (const off of offs) off();
    if (poll) clearInterval(poll);
    poll = null;
  };
}
