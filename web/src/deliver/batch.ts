// One batch of photos to a gallery: developed into the gallery's cache folder by the export
// loop, then sent file by file. Photo n + 1 develops while photo n uploads; the uploads run
// one at a time, and the cache folder is cleared after every batch.

import { api } from "../core/api";
import { exportImages, type ExportOptions, type OutputRecord } from "../export/exportImages";
import { fileName, realPath, variantId } from "../store/address";
import type { Recipe } from "../store/recipes";
import { GalleryClient, isRawFile, photoId as photoIdOf, type FormatRecipes, type GalleryFormat, type UploadProgress } from "./client";
import type { GalleryGeo } from "./galleryTypes";

export interface ReadyFile {
  path: string;
  w: number;
  h: number;
  geo?: GalleryGeo | null;
}

export interface BatchHost {
  exportImages: (addresses: string[], opts: ExportOptions) => Promise<string[]>;
  clearCache: (name: string) => Promise<unknown>;
}

export const defaultBatchHost = (): BatchHost => ({
  exportImages: (a, o) => exportImages(a, o),
  clearCache: (n) => api.clearCache(n),
});

export const cacheName = (gid: string): string => `deliver-${gid.replace(/[^A-Za-z0-9_-]/g, "_")}`;

/** The name a gallery shows for a photo: its file name, a variant's name put before the extension. */
export function shownName(address: string): string {
  const name = fileName(realPath(address));
  const v = variantId(address);
  if (!v) return name;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)}_${v}${name.slice(dot)}` : `${name}_${v}`;
}

export const notRawText = (n: number): string => `RAW가 아닌 파일 ${n}개는 올리지 않았어요 (RAW 원본 형식)`;

export interface BatchArgs {
  client: GalleryClient;
  gid: string;
  addresses: readonly string[];
  files: FormatRecipes;
  firstOrd: number;
  format: GalleryFormat;
  progress?: (p: UploadProgress) => void;
  /** Each photo once it is through: null when sent, else its error. */
  onItem?: (address: string, error: unknown) => void;
  ready?: ReadonlyMap<string, ReadyFile>;
  /** Reported done before this batch (a queue run counts over all its batches). */
  doneBefore?: number;
  totalAll?: number;
}

const msg = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export async function sendBatch(a: BatchArgs, host: BatchHost = defaultBatchHost()): Promise<UploadProgress> {
  const ready = a.format !== "raw" && a.ready && a.ready.size ? a.ready : null;
  const recipes: Recipe[] = [a.files.thumb, a.files.preview];
  if (a.files.full && !ready) recipes.push(a.files.full);
  const p: UploadProgress = { done: a.doneBefore ?? 0, total: a.totalAll ?? a.addresses.length, current: "", errors: [] };
  const report = () => a.progress?.({ ...p, errors: [...p.errors] });
  const finished = new Set<string>();
  const settle = (address: string, error: unknown) => {
    if (finished.has(address)) return;
    finished.add(address);
    p.done++;
    if (error) p.errors.push(msg(error));
    a.onItem?.(address, error);
    report();
  };

  let sendable = [...a.addresses];
  if (a.format === "raw") {
    const skipped = sendable.filter((s) => !isRawFile(s));
    sendable = sendable.filter(isRawFile);
    if (skipped.length) {
      p.errors.push(notRawText(skipped.length));
      for (const s of skipped) settle(s, null);
    }
    if (!sendable.length) return { ...p, current: "" };
  }

  const cache = cacheName(a.gid);
  let previous: Promise<void> = Promise.resolve();
  const onImage = async (address: string, outputs: OutputRecord[], index: number) => {
    const name = shownName(address);
    await previous;
    p.current = name;
    report();
    const own = ready?.get(address) ?? null;
    const size = own ?? (outputs.length ? { w: outputs[outputs.length - 1].width, h: outputs[outputs.length - 1].height } : { w: 0, h: 0 });
    const ord = a.firstOrd + index;
    const id = photoIdOf(address);
    const kinds = ["thumb", "preview", "full"] as const;
    previous = (async () => {
      try {
        for (const [i, out] of outputs.entries()) {
          await a.client.upload(a.gid, id, kinds[Math.min(i, 2)], out.path, { name, ord, w: size.w, h: size.h, geo: out.geo });
        }
        if (own) await a.client.upload(a.gid, id, "full", own.path, { name, ord, w: own.w, h: own.h, geo: own.geo ?? outputs[0]?.geo ?? null });
        if (a.format === "raw") {
          const raw = fileName(realPath(address));
          await a.client.uploadRaw(a.gid, id, realPath(address), { name: raw, ord }, (k, n) => {
            p.current = `${name} ${k}/${n}`;
            report();
          });
        }
        settle(address, null);
      } catch (e) {
        settle(address, e);
      }
    })();
  };

  try {
    await host.exportImages(sendable, { recipes, quiet: true, onImage });
  } catch (e) {
    // Photos that never reached onImage could not be developed: each is reported with the
    // export's error once the uploads in flight are through.
    await previous;
    for (const s of sendable) if (!finished.has(s)) settle(s, e);
  } finally {
    await previous;
    await host.clearCache(cache).catch(() => undefined);
  }
  for (const s of sendable) if (!finished.has(s)) settle(s, new Error(`${shownName(s)}: 현상하지 못했어요`));
  return { ...p, current: "" };
}
