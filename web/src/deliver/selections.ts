// The client's choices come back: hearts become pick and green label with the client's note
// and rating; once submitted, the chosen photos are developed into the session's Selects
// folder with the comments in Requests.txt, the client's markups and edited images in
// Requests/, and the client's liquify strokes applied to the photos' own settings.

import { api } from "../core/api";
import type { JsonValue } from "../core/types";
import { exportImages, type ExportOptions } from "../export/exportImages";
import { safeName } from "../library/naming";
import { useStore } from "../store";
import { extOf, fileName, joinPath, realPath, stemOf, variantId } from "../store/address";
import { errorText } from "../store/context";
import { newRecipe } from "../store/recipes";
import { GalleryClient, GalleryError, photoId } from "./client";
import type { GalleryGeo, GalleryPhoto, Selection } from "./galleryTypes";
import { patchLink, useSessionGallery, type SessionLinkRecord } from "./links";
import { LIQUIFY_TOOLS, liquifyToSource, strokesHash } from "../portrait/warps";

export const REQUESTS_FILE = "Requests.txt";
export const REQUESTS_DIR = "Requests";
export const CLIENT_LIQUIFY = "고객 리퀴파이";


// ---- applying selections to the open folder

export interface ApplyResult {
  matched: number;
  selected: number;
  missing: string[];
}

export async function applySelections(selections: readonly Selection[], photos: readonly GalleryPhoto[] = []): Promise<ApplyResult> {
  const s = useStore.getState();
  const byId = new Map<string, string>();
  for (const img of s.images) if (!byId.has(photoId(img.path))) byId.set(photoId(img.path), img.path);
  const names = new Map(photos.map((p) => [p.id, p.name]));
  const last = new Map<string, Selection>();
  for (const sel of selections) last.set(sel.photoId, sel);
  const out: ApplyResult = { matched: 0, selected: 0, missing: [] };
  for (const sel of last.values()) {
    if (sel.selected) out.selected++;
    const address = byId.get(sel.photoId);
    if (!address) {
      if (sel.selected) out.missing.push(names.get(sel.photoId) ?? sel.photoId);
      continue;
    }
    out.matched++;
    const rating = typeof sel.rating === "number" && sel.rating > 0 ? Math.min(5, Math.round(sel.rating)) : undefined;
    const rec = await useStore.getState().ensureSidecar(address).catch(() => null);
    const meta = rec?.meta ?? useStore.getState().sidecars[address]?.meta;
    const setMeta = useStore.getState().setMeta;
    if (sel.selected) {
      const note = typeof sel.comment === "string" && sel.comment ? sel.comment : undefined;
      await setMeta({ pick: true, label: "green", clientNote: note, clientRating: rating }, [address]);
    } else if (meta?.label === "green") {
      await setMeta({ pick: false, label: null, clientNote: undefined, clientRating: rating }, [address]);
    } else if (meta?.clientRating !== rating) {
      await setMeta({ clientRating: rating }, [address]);
    }
  }
  return out;
}

/** Applies a gallery's selections with every photo the client did not choose counted as not selected. */
export function importSelection(selections: readonly Selection[], photos: readonly GalleryPhoto[]): Promise<ApplyResult> {
  const has = new Set(selections.map((s) => s.photoId));
  const all = [...photos.filter((p) => !has.has(p.id)).map((p): Selection => ({ photoId: p.id, selected: false, updatedAt: 0 })), ...selections];
  return applySelections(all, photos);
}

// ---- pulling changes

let delivering = false;

export async function pullSelections(quiet = true): Promise<number> {
  const { root, link } = useSessionGallery.getState();
  if (!root || !link) return 0;
  const client = new GalleryClient();
  const ch = await client.changes(link.id, link.since);
  const sels = ch.selections ?? [];
  if (sels.length) {
    const r = await applySelections(sels);
    if (!quiet || r.matched > 0) {
      const rated = sels.filter((x) => typeof x.rating === "number" && x.rating > 0).length;
      useStore.getState().say(`고객 셀렉 반영: 하트 ${r.selected} · 별점 ${rated}`);
    }
  }
  const since = Math.max(link.since, ...sels.map((x) => x.updatedAt || 0));
  if (since !== link.since) await patchLink(root, { since });
  if (ch.submittedAt && ch.submittedAt !== link.delivered && !delivering) {
    void deliverSelects(root).catch((e: unknown) => useStore.getState().say(`셀렉 완료 사진을 받지 못했어요: ${errorText(e)}`));
  }
  return sels.length;
}

// ---- client liquify

const TOOLS = new Set<string>(LIQUIFY_TOOLS);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export interface ClientStroke {
  tool: string;
  size: number;
  strength: number;
  density?: number;
  pts: number[][];
}

/** The strokes of a client liquify record, or null when any stroke is not sound. */
export function clientStrokes(record: unknown): ClientStroke[] | null {
  if (!record || typeof record !== "object") return null;
  const r = record as Record<string, unknown>;
  if (r.v !== 1 || (r.formula !== undefined && r.formula !== 1) || !Array.isArray(r.strokes)) return null;
  const out: ClientStroke[] = [];
  for (const s of r.strokes) {
    if (!s || typeof s !== "object") return null;
    const st = s as Record<string, unknown>;
    if (typeof st.tool !== "string" || !TOOLS.has(st.tool) || !finite(st.size) || !finite(st.strength)) return null;
    if (st.density !== undefined && !finite(st.density)) return null;
    if (!Array.isArray(st.pts)) return null;
    const pts: number[][] = [];
    for (const p of st.pts) {
      if (!Array.isArray(p) || p.length < 2 || !p.every(finite)) return null;
      pts.push(p.slice(0, 3) as number[]);
    }
    if (!pts.length) continue;
    const stroke: ClientStroke = { tool: st.tool, size: st.size, strength: st.strength, pts };
    if (st.density !== undefined) stroke.density = st.density as number;
    out.push(stroke);
  }
  return out;
}

export type LiquifyImporter = (record: unknown, ctx: { adjust: Record<string, JsonValue>; geo: GalleryGeo | null | undefined }) => { liquify: JsonValue; added: JsonValue[]; hash: string } | null;

/**
 * The client drew on the gallery's developed image: the strokes go back to the source's
 * coordinates through the photo's gallery geometry and follow the photo's own strokes.
 */
export const defaultLiquifyImporter: LiquifyImporter = (record, ctx) => {
  const strokes = clientStrokes(record);
  const g = ctx.geo;
  if (!strokes || !g || !Array.isArray(g.geo) || g.geo.length !== 9 || !g.geo.every(finite)) return null;
  if (![g.outW, g.outH, g.W, g.H].every((v) => finite(v) && v > 0)) return null;
  const added = liquifyToSource(strokes, g.geo, g.outW, g.outH, g.W, g.H);
  const own = ctx.adjust.liquify;
  const base: Record<string, JsonValue> = own && typeof own === "object" && !Array.isArray(own) ? own : { face: {}, body: {} };
  const before = Array.isArray(base.strokes) ? base.strokes : [];
  return { liquify: { ...base, strokes: [...before, ...added] }, added, hash: strokesHash(added) };
};

let importer: LiquifyImporter | null = defaultLiquifyImporter;
export const setClientLiquifyImporter = (fn: LiquifyImporter | null): void => {
  importer = fn;
};

// ---- the Requests file

export function requestsText(entries: readonly { name: string; comment?: string | null }[]): string {
  return (
    entries
      .map((e) => {
        const c = (e.comment ?? "").trim();
        return c ? `${e.name}: ${c.replace(/\s*(\r\n|\r|\n)\s*/g, " / ")}` : e.name;
      })
      .join("\n") + "\n"
  );
}

// ---- delivery

export interface DeliverOptions {
  originals?: string;
  only?: string[];
}

export interface DeliverResult {
  developed: number;
  requests: number;
  images: number;
  missing: string[];
  liquified: number;
}

export interface DeliverHost {
  client: () => GalleryClient;
  listFolder: (path: string) => Promise<{ images: { name: string; path: string }[] } | null>;
  findByStem: (dir: string, stems: string[]) => Promise<Record<string, string[]>>;
  writeText: (path: string, text: string) => Promise<unknown>;
  mkdir: (path: string) => Promise<unknown>;
  exportImages: (addresses: readonly string[], opts: ExportOptions) => Promise<string[]>;
}

const defaultHost = (): DeliverHost => ({
  client: () => new GalleryClient(),
  listFolder: async (p) => (await api.listFolder(p).catch(() => null)) as never,
  findByStem: async (d, s) => ((await api.findByStem(d, s).catch(() => ({}))) ?? {}) as Record<string, string[]>,
  writeText: (p, t) => api.writeText(p, t),
  mkdir: (p) => api.mkdir(p),
  exportImages: (a, o) => exportImages(a, o),
});

/** The best original for a gallery name among candidates: same extension, else not a JPEG, else a JPEG; then shorter, then alphabetical. */
export function bestOriginal(name: string, candidates: readonly string[]): string | null {
  const ext = extOf(name);
  const rank = (p: string) => {
    const e = extOf(p);
    return e === ext ? 0 : e === "jpg" || e === "jpeg" ? 2 : 1;
  };
  return [...candidates].sort((a, b) => rank(a) - rank(b) || a.length - b.length || (a < b ? -1 : a > b ? 1 : 0))[0] ?? null;
}

export async function deliverSelects(root: string, opts: DeliverOptions = {}, host: DeliverHost = defaultHost()): Promise<DeliverResult> {
  if (delivering) throw new GalleryError("busy", "셀렉 완료 사진을 받는 중이에요", 409);
  const s0 = useStore.getState();
  const watched = useSessionGallery.getState();
  const session = s0.session;
  if (!session?.root || session.root !== root || watched.root !== root || !watched.link) throw new GalleryError("no_session", "이 세션의 셀렉 갤러리가 아니에요", 400);
  const link: SessionLinkRecord = watched.link;
  delivering = true;
  try {
    const client = host.client();
    const gallery = await client.get(link.id);
    const photos = gallery.photos ?? [];
    const order = new Map(photos.map((p, i) => [p.id, i]));
    const names = new Map(photos.map((p) => [p.id, p.name]));
    const lastSel = new Map<string, Selection>();
    for (const sel of gallery.selections ?? []) lastSel.set(sel.photoId, sel);
    const chosen = [...lastSel.values()].filter((x) => x.selected).sort((a, b) => (order.get(a.photoId) ?? Infinity) - (order.get(b.photoId) ?? Infinity));
    await applySelections(gallery.selections ?? [], photos);

    // Local files: the open folder, then the session's Capture and Selects folders.
    const local = new Map<string, string>();
    const add = (path: string) => {
      const id = photoId(path);
      if (!local.has(id)) local.set(id, path);
    };
    for (const img of useStore.getState().images) add(img.path);
    const selects = joinPath(root, session.folders?.selects || "Selects");
    for (const f of [joinPath(root, session.folders?.capture || "Capture"), selects]) {
      const l = await host.listFolder(f);
      for (const i of l?.images ?? []) add(i.path);
    }
    const nameOf = (sel: Selection) => names.get(sel.photoId) ?? sel.photoId;
    for (const dir of [...new Set([opts.originals, link.originals].filter((d): d is string => !!d))]) {
      const want = chosen.filter((x) => !local.has(x.photoId));
      if (!want.length) break;
      const found = await host.findByStem(dir, [...new Set(want.map((x) => stemOf(nameOf(x)).toLowerCase()))]);
      for (const x of want) {
        const best = bestOriginal(nameOf(x), found[stemOf(nameOf(x)).toLowerCase()] ?? []);
        if (best) local.set(x.photoId, best);
      }
    }
    const missing = chosen.filter((x) => !local.has(x.photoId)).map(nameOf);
    const only = opts.only ? new Set(opts.only) : null;
    const inScope = (x: Selection) => !only || only.has(nameOf(x));
    const work = chosen.filter((x) => local.has(x.photoId) && inScope(x));

    // Client liquify, each record once.
    const liquified: Record<string, { m: string; n: number; k: string } | string> = { ...(link.liquified ?? {}) };
    let applied = 0;
    let notApplied = 0;
    for (const x of work) {
      if (!x.liquify) continue;
      const m = JSON.stringify(x.liquify);
      const before = liquified[x.photoId];
      const beforeM = typeof before === "string" ? before : before?.m;
      if (beforeM === m) continue;
      const address = local.get(x.photoId)!;
      const rec = await useStore.getState().ensureSidecar(address).catch(() => null);
      const adjust = { ...((rec?.adjust ?? {}) as unknown as Record<string, JsonValue>) };
      if (before && typeof before !== "string" && before.n > 0 && adjust.liquify !== undefined) adjust.liquify = withoutClientStrokes(adjust.liquify, before.n, before.k);
      const photo = photos.find((p) => p.id === x.photoId);
      const result = importer ? importer(x.liquify, { adjust, geo: photo?.geo }) : null;
      if (!result) {
        notApplied++;
        continue;
      }
      // The result holds the photo's own strokes and the client's: they are the photo's now.
      await useStore.getState().applyPreset({ name: CLIENT_LIQUIFY, adjust: { liquify: result.liquify } } as never, [address], { ownStrokes: true });
      liquified[x.photoId] = { m, n: result.added.length, k: result.hash };
      applied++;
    }

    // Develop into Selects.
    const files = work.map((x) => local.get(x.photoId)!);
    const inSelects = files.some((p) => realPath(p).startsWith(selects + "/") && !realPath(p).slice(selects.length + 1).includes("/") && /^(jpe?g)$/.test(extOf(p)));
    let developed = 0;
    if (files.length) {
      const recipe = newRecipe("Selects", { folder: selects, longEdge: 0, quality: 95, suffix: inSelects ? "_select" : "" });
      developed = (await host.exportImages(files, { quiet: true, recipes: [recipe] })).length;
    }

    // Requests.txt: every chosen photo with its comment.
    const localName = (x: Selection) => {
      const p = local.get(x.photoId);
      return p ? fileName(realPath(p)) : nameOf(x);
    };
    await host.writeText(joinPath(selects, REQUESTS_FILE), requestsText(chosen.map((x) => ({ name: localName(x), comment: x.comment }))));
    const requests = chosen.filter((x) => (x.comment ?? "").trim()).length;

    // The client's markups and edited images, only from the service's own /api/ paths.
    let images = 0;
    const downloads = chosen.filter((x) => !only || (only.has(nameOf(x)) && local.has(x.photoId)));
    const folder = joinPath(selects, REQUESTS_DIR);
    for (const x of downloads) {
      const p = local.get(x.photoId);
      // A name from the service never leaves the Requests folder.
      const base = safeName(p ? stemOf(fileName(realPath(p))) + (variantId(p) ? `_${variantId(p)}` : "") : stemOf(nameOf(x)));
      for (const [url, kind, ext] of [
        [x.markupUrl, "markup", "png"],
        [x.editedUrl, "liquify", "jpg"],
      ] as const) {
        const path = servicePath(url);
        if (!path) continue;
        if (!images) await host.mkdir(folder).catch(() => undefined);
        await client.download(path, joinPath(folder, `${base}_${kind}.${ext}`), `${base} (${kind})`);
        images++;
      }
    }

    await patchLink(root, { delivered: gallery.submittedAt ?? link.delivered, liquified, ...(opts.originals ? { originals: opts.originals } : {}) });
    let status = `${only ? "원본 폴더에서 찾은 " : "셀렉 완료: "}${developed}장을 Selects에 현상 · 요청 ${requests}건 · 표시·리퀴파이 ${images}장`;
    if (applied) status += ` · 고객 리퀴파이 ${applied}장 적용`;
    if (notApplied) status += ` · 고객 리퀴파이 ${notApplied}장은 적용하지 못했어요 (그 사진을 다시 올리면 돼요)`;
    if (missing.length) status += ` · 이 세션에 없는 파일 ${missing.length}개`;
    useStore.getState().say(status);
    return { developed, requests, images, missing, liquified: applied };
  } finally {
    delivering = false;
  }
}

/** The path and query of a service address when it lies under /api/, else null. */
export function servicePath(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url, "http://service.invalid");
    return u.pathname.startsWith("/api/") ? u.pathname + u.search : null;
  } catch {
    return null;
  }
}

/** The liquify settings without the last n strokes when they are the ones a client added. */
function withoutClientStrokes(liquify: JsonValue, n: number, k: string): JsonValue {
  if (!liquify || typeof liquify !== "object" || Array.isArray(liquify)) return liquify;
  const strokes = (liquify as Record<string, JsonValue>).strokes;
  if (!Array.isArray(strokes) || strokes.length < n) return liquify;
  const tail = strokes.slice(strokes.length - n);
  if (strokesHash(tail) !== k) return liquify;
  return { ...liquify, strokes: strokes.slice(0, strokes.length - n) };
}
