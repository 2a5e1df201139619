// The Process action with a client gallery: the enabled recipes develop the photos and the
// cloud recipe's files are queued for the open session's gallery, as they are.

import { exportImages, type ExportOptions, type OutputRecord } from "../export/exportImages";
import { isCloud, uploadKind } from "../export/recipeRules";
import { useStore } from "../store";
import type { Recipe } from "../store/recipes";
import type { ReadyFile } from "./batch";
import { GalleryError, isRawFile, loadDeliverOnce, useDeliver, type GalleryFormat } from "./client";
import { useSessionGallery, type SessionLinkRecord } from "./links";
import { enqueueUploads } from "./queue";

/** The first enabled cloud recipe, or null. */
export function uploadRecipe(list: readonly Recipe[] = useStore.getState().recipes): Recipe | null {
  return list.find((r) => r.enabled && isCloud(r)) ?? null;
}
export const activeUploadRecipe = (): Recipe | null => uploadRecipe(useStore.getState().recipes);

/** Whether a Process run ends in uploads: a gallery link and an enabled cloud recipe. */
export function processUploads(link: SessionLinkRecord | null = useSessionGallery.getState().link): boolean {
  return !!link && !!activeUploadRecipe();
}

export const NOTHING_TO_UPLOAD = "현상 끝 · 서버 업로드 레시피에서 올릴 파일이 없었어요";
export const NO_RECIPE = "Process Recipes에서 서버 업로드 레시피를 하나 체크해 주세요";

export interface ProcessHost {
  exportImages: (addresses: readonly string[], opts?: ExportOptions) => Promise<string[]>;
  enqueue: typeof enqueueUploads;
}

const defaultHost = (): ProcessHost => ({ exportImages: (a, o) => exportImages(a, o), enqueue: enqueueUploads });

/** Process (the button and "file.process"): develop with the enabled recipes, then queue the cloud recipe's files. */
export async function processImages(addresses: readonly string[], host: ProcessHost = defaultHost()): Promise<string[]> {
  await loadDeliverOnce().catch(() => undefined);
  const watched = useSessionGallery.getState();
  const session = useStore.getState().session;
  const link = watched.link && session?.root && watched.root === session.root ? watched.link : null;
  const cloud = activeUploadRecipe();
  if (!link || !cloud) return host.exportImages(addresses);
  useDeliver.setState({ chained: true });
  const marked: Record<GalleryFormat, Map<string, ReadyFile | null>> = { jpeg1000: new Map(), jpeg: new Map(), raw: new Map() };
  const onImage = (address: string, outputs: OutputRecord[]) => {
    // With the session linked the loop uses every enabled recipe and hands their outputs in list order.
    const used = useStore.getState().recipes.filter((r) => r.enabled);
    const out = outputs[used.findIndex((r) => r.id === cloud.id)];
    if (!out) return;
    if (cloud.format === "original") {
      if (isRawFile(address)) marked.raw.set(address, null);
      return;
    }
    const file: ReadyFile = { path: out.path, w: out.width, h: out.height, geo: out.geo };
    (Math.max(out.width, out.height) <= 1000 ? marked.jpeg1000 : marked.jpeg).set(address, file);
  };
  let paths: string[];
  try {
    paths = await host.exportImages(addresses, { onImage });
  } catch (e) {
    useDeliver.setState({ chained: false });
    throw e;
  }
  let count = 0;
  for (const format of ["jpeg1000", "jpeg", "raw"] as const) {
    const m = marked[format];
    if (!m.size) continue;
    const ready = new Map([...m].filter((e): e is [string, ReadyFile] => !!e[1]));
    count += await host.enqueue(link.id, [...m.keys()], format, format === "raw" ? null : ready);
  }
  if (!count) {
    useDeliver.setState({ chained: false });
    useStore.getState().say(NOTHING_TO_UPLOAD);
    return paths;
  }
  useStore.getState().say(`현상 끝 · "${link.title}" 갤러리 업로드 대기 ${count}장`);
  return paths;
}

/** Queues chosen photos for a gallery; the enabled cloud recipe makes their full files. */
export async function uploadSelected(gid: string, addresses: readonly string[]): Promise<number> {
  const recipe = activeUploadRecipe();
  const kind = recipe ? uploadKind(recipe) : null;
  if (!recipe || !kind) throw new GalleryError("no_recipe", NO_RECIPE, 400);
  return enqueueUploads(gid, addresses.map((a) => a), kind, null, kind === "raw" ? null : recipe);
}
