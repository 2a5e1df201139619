// The export loop: every photo rendered as edited in every recipe and handed to the native
// writer. One decode runs ahead of the photo in work and one write is in flight while the next
// photo renders; a failing photo or write is recorded and the batch goes on.

import { api } from "../core/api";
import type { DecodedFrame } from "../core/frame";
import type { JsonObject } from "../core/types";
import type { Meta } from "../develop/adjust";
import { freshOffscreen, withOffscreen, type Renderer } from "../develop/renderer";
import type { OutputSpace } from "../develop/renderer/colour";
import { showExportProgress } from "../frame/jobs";
import { toast } from "../frame/toasts";
import { sessionNameOf } from "../library/naming";
import { realPath, settings, useStore } from "../store";
import { fileName, folderOf, joinPath } from "../store/address";
import type { Recipe } from "../store/recipes";
import { startEntry, updateEntry, useEngine, type Exporting } from "./engine";
import { applyWatermark, sharpenOutput, type Pixels } from "./postProcess";
import { photoInputs, preparePhoto, type PhotoInputs } from "./prepare";
import {
  enabledRecipes,
  extensionOf,
  originalExtension,
  outputSize,
  photoTokens,
  recipeBaseName,
  recipeFolder,
  sessionLinked,
} from "./recipeRules";

export interface OutputRecord {
  path: string;
  width: number;
  height: number;
  geo: { geo: number[]; outW: number; outH: number; W: number; H: number };
}

/** Milliseconds spent in each step of a batch, summed over its photos. */
export interface StepTimes {
  photos: number;
  decode: number;
  prepare: number;
  render: number;
  post: number;
  write: number;
}

export interface ExportOptions {
  /** The recipes to use; by default the enabled, usable ones. */
  recipes?: Recipe[];
  /** No toasts; failures are thrown. */
  quiet?: boolean;
  /** Awaited per photo; each photo's files are written before the next photo starts. */
  onImage?: (address: string, outputs: OutputRecord[], index: number) => unknown;
  /** Filled with the batch's time per step. */
  timing?: StepTimes;
}

/** What the loop needs of a renderer. */
export interface ExportRenderer {
  gl: { isContextLost(): boolean };
  renderPixels(width: number, height: number, space: OutputSpace, bits: 8 | 16, opts: { resample?: boolean }): Uint8Array | Uint16Array;
  warm?(): Promise<void>;
  release?(): void;
}

export interface ExportDeps {
  decode: (address: string) => Promise<DecodedFrame>;
  write: (opts: JsonObject, bytes: Uint8Array) => Promise<unknown>;
  openWith: (paths: string[], app: string) => Promise<unknown>;
  reveal: (path: string) => Promise<unknown>;
  /** Runs the batch on the shared off-screen renderer. */
  run: <T>(job: (r: ExportRenderer) => Promise<T>) => Promise<T>;
  /** A new renderer in place of one whose GPU context was lost. */
  fresh: () => ExportRenderer;
  inputs: (address: string, frame: DecodedFrame) => Promise<PhotoInputs>;
  prepare: (r: ExportRenderer, frame: DecodedFrame, inputs: PhotoInputs) => void;
  watermark: typeof applyWatermark;
  toast: typeof toast;
  progress: (p: Exporting | null) => void;
  now: () => number;
}

export const exportDeps = (): ExportDeps => ({
  decode: (a) => api.decode(a, false),
  write: (o, b) => api.exportImage(o, b),
  openWith: (p, app) => api.openWith(p, app),
  reveal: (p) => api.reveal(p),
  run: (job) => withOffscreen((r) => job(r)),
  fresh: () => freshOffscreen(),
  inputs: (a, f) => photoInputs(a, f),
  prepare: (r, f, p) => preparePhoto(r as Renderer, f, p),
  watermark: applyWatermark,
  toast,
  progress: (p) => showExportProgress(p && { name: p.current, done: p.done, total: p.total }),
  now: () => Date.now(),
});

export const NO_RECIPE = "켜진 프로세스 레시피가 없어요";
export const ONLY_CLOUD = "켜진 레시피가 모두 클라우드 업로드용이에요: 고객 갤러리를 만들거나 다른 레시피를 켜 주세요";
export const CONTEXT_LOST = "GPU context lost while rendering";

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const lastPart = (address: string): string => fileName(address);

/** Bit depth of a rendered format. */
export const bitsOf = (format: string): 8 | 16 => (["tiff16", "heic", "avif", "psd"].includes(format) ? 16 : 8);

function renderSpace(colorspace: string): OutputSpace {
  // An ICC output profile is reached from the widest built-in space; the writer converts.
  if (colorspace.startsWith("icc:")) return "adobergb";
  return colorspace === "adobergb" || colorspace === "p3" ? colorspace : "srgb";
}

function xmpOf(meta: Partial<Meta> | undefined): JsonObject {
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    title: str(meta?.title),
    caption: str(meta?.caption),
    keywords: Array.isArray(meta?.keywords) ? meta.keywords.filter((k) => typeof k === "string") : [],
    creator: str(meta?.creator),
    copyright: str(meta?.copyright),
    rating: typeof meta?.rating === "number" ? meta.rating : 0,
    label: str(meta?.label),
  };
}

const bytesOf = (px: Pixels): Uint8Array => new Uint8Array(px.buffer, px.byteOffset, px.byteLength);

/** A path for a batch's output not taken by an earlier output of the same batch: name, name-1, name-2 … */
function freePath(taken: Set<string>, folder: string, base: string, ext: string): string {
  let path = joinPath(folder, `${base}.${ext}`);
  for (let n = 1; taken.has(path); n++) path = joinPath(folder, `${base}-${n}.${ext}`);
  taken.add(path);
  return path;
}

interface Output {
  path: string;
  recipe: Recipe;
  failed: boolean;
}

/** Exports the photos with the recipes; the written paths. */
export async function exportImages(addresses: readonly string[], opts: ExportOptions = {}, deps: ExportDeps = exportDeps()): Promise<string[]> {
  const store = useStore.getState();
  let recipes = opts.recipes;
  if (!recipes) {
    const chosen = enabledRecipes(store.recipes, sessionLinked(store.session));
    recipes = chosen.recipes;
    if (!recipes.length) {
      store.say(chosen.skippedCloud ? ONLY_CLOUD : NO_RECIPE);
      return [];
    }
  }
  if (!recipes.length) {
    store.say(NO_RECIPE);
    return [];
  }
  if (!addresses.length) return [];
  const setExporting = (p: Exporting | null) => {
    useEngine.setState({ exporting: p });
    deps.progress(p);
  };
  setExporting({ done: 0, total: addresses.length, current: "" });
  try {
    return await deps.run((r) => runBatch(r, [...addresses], recipes, opts, deps, setExporting));
  } finally {
    setExporting(null);
  }
}

async function runBatch(
  first: ExportRenderer,
  addresses: string[],
  recipes: Recipe[],
  opts: ExportOptions,
  deps: ExportDeps,
  setExporting: (p: Exporting) => void,
): Promise<string[]> {
  const total = addresses.length;
  const id = startEntry(total, recipes.map((r) => r.name || r.format).join(", "), deps.now());
  const failures: string[] = [];
  const outputs: Output[] = [];
  const timing = opts.timing;
  const tick = (step: Exclude<keyof StepTimes, "photos">, since: number) => {
    if (timing) timing[step] += performance.now() - since;
  };
  let r = first;
  try {
    const taken = new Set<string>();
    // One path per photo and recipe, so a photo tried again writes where its first try did.
    const reserved = new Map<string, Output>();
    let inFlight: Promise<void> = Promise.resolve();
    const written = () => outputs.filter((o) => !o.failed).map((o) => o.path);
    const decodeAt = (i: number): Promise<DecodedFrame> | null => {
      if (i >= total) return null;
      const t0 = performance.now();
      const p = deps.decode(addresses[i]).finally(() => tick("decode", t0));
      p.catch(() => undefined);
      return p;
    };

    const queueWrite = async (address: string, out: Output, req: JsonObject, body: Uint8Array, awaitNow: boolean) => {
      // Listed once its write is on its way: a render that fails before it leaves no output.
      if (!outputs.includes(out)) outputs.push(out);
      await inFlight;
      const t0 = performance.now();
      const write = deps.write(req, body).then(
        () => {
          // Marked once its file is really there, not when it was only queued.
          void useStore.getState().setMeta({ exportedAt: deps.now() }, [address], false).catch(() => undefined);
        },
        (e: unknown) => {
          out.failed = true;
          failures.push(`${fileName(out.path)}: ${message(e)}`);
        },
      );
      inFlight = write.finally(() => tick("write", t0));
      if (awaitNow) await inFlight;
    };

    const session = useStore.getState().session;
    const sessionName = sessionNameOf(useStore.getState().listing?.path ?? folderOf(realPath(addresses[0])), session);

    const onePhoto = async (address: string, index: number, frame: DecodedFrame) => {
      let t0 = performance.now();
      const inputs = await deps.inputs(address, frame);
      deps.prepare(r, frame, inputs);
      tick("prepare", t0);
      const g = inputs.geometry;
      const outW = Math.round(g.outW);
      const outH = Math.round(g.outH);
      const geo = { geo: [...g.m], outW, outH, W: inputs.fullW, H: inputs.fullH };
      const meta = useStore.getState().sidecars[address]?.meta;
      const records: OutputRecord[] = [];
      for (const [k, recipe] of recipes.entries()) {
        const tokens = photoTokens(address, index, inputs.info, meta, recipe, sessionName);
        const original = recipe.format === "original";
        const key = `${index}:${k}`;
        let out = reserved.get(key);
        if (!out) {
          const ext = original ? originalExtension(address) : extensionOf(recipe.format);
          out = { path: freePath(taken, recipeFolder(address, recipe, tokens, session), recipeBaseName(recipe, tokens), ext), recipe, failed: false };
          reserved.set(key, out);
        }
        out.failed = false;
        if (original) {
          const req: JsonObject = { path: out.path, width: 0, height: 0, format: "original", quality: 0, colorspace: "srgb", source: realPath(address) };
          await queueWrite(address, out, req, new Uint8Array(0), !!opts.onImage);
          records.push({ path: out.path, width: inputs.info.width || frame.width, height: inputs.info.height || frame.height, geo });
          continue;
        }
        const size = outputSize(outW, outH, recipe);
        t0 = performance.now();
        const px = r.renderPixels(size.w, size.h, renderSpace(recipe.colorspace), bitsOf(recipe.format), { resample: true });
        if (r.gl.isContextLost()) throw new Error(CONTEXT_LOST);
        tick("render", t0);
        t0 = performance.now();
        const amount = typeof recipe.outSharpen === "number" ? recipe.outSharpen : 0;
        if (amount > 0) sharpenOutput(px, size.w, size.h, amount);
        await deps.watermark(px, size.w, size.h, recipe.watermark);
        tick("post", t0);
        const req: JsonObject = {
          path: out.path,
          width: size.w,
          height: size.h,
          format: recipe.format,
          quality: recipe.quality,
          colorspace: recipe.colorspace,
          source: address,
          xmp: recipe.noIptc ? null : xmpOf(meta),
          timeShift: Math.round(typeof meta?.timeShift === "number" ? meta.timeShift : 0),
          stripGps: recipe.stripGps === true,
          noExif: recipe.noExif === true,
          tiffCompression: typeof recipe.tiffCompression === "string" && recipe.tiffCompression ? recipe.tiffCompression : "none",
          dpi: typeof recipe.dpi === "number" ? recipe.dpi : 0,
        };
        await queueWrite(address, out, req, bytesOf(px), !!opts.onImage);
        records.push({ path: out.path, width: size.w, height: size.h, geo });
      }
      if (opts.onImage) await opts.onImage(address, records, index);
    };

    let next = decodeAt(0);
    for (const [index, address] of addresses.entries()) {
      setExporting({ done: index, total, current: lastPart(address) });
      await useStore.getState().ensureSidecar(address).catch(() => undefined);
      let frame: DecodedFrame;
      try {
        frame = await next!;
      } catch (e) {
        failures.push(`${lastPart(address)}: ${message(e)}`);
        next = decodeAt(index + 1);
        updateEntry(id, { done: index + 1, outputs: written() });
        continue;
      }
      next = decodeAt(index + 1);
      for (let retried = false; ; ) {
        try {
          await onePhoto(address, index, frame);
        } catch (e) {
          if (r.gl.isContextLost() && !retried) {
            retried = true;
            r = deps.fresh();
            await r.warm?.();
            continue;
          }
          failures.push(`${lastPart(address)}: ${message(e)}`);
        }
        break;
      }
      if (timing) timing.photos++;
      updateEntry(id, { done: index + 1, outputs: written() });
    }
    await inFlight;
    const paths = written();
    if (failures.length && (opts.quiet || !paths.length)) {
      throw new Error(failures[0] + (failures.length > 1 ? ` (외 ${failures.length - 1}개)` : ""));
    }
    for (const recipe of recipes) {
      const app = typeof recipe.openWith === "string" ? recipe.openWith : "";
      const mine = outputs.filter((o) => o.recipe === recipe && !o.failed).map((o) => o.path);
      // The recipe keeps the picked entry's path; the core starts applications by desktop id only.
      if (app && mine.length) void deps.openWith(mine, fileName(app.replace(/\/+$/, ""))).catch(() => undefined);
    }
    updateEntry(id, failures.length ? { status: "error", error: failures.join("\n"), outputs: paths } : { status: "done", outputs: paths });
    report(paths, failures, opts, deps);
    return paths;
  } catch (e) {
    const text = message(e);
    updateEntry(id, { status: "error", error: text, outputs: outputs.filter((o) => !o.failed).map((o) => o.path) });
    useStore.getState().say(`내보내기 실패: ${text}`);
    if (opts.quiet) throw e;
    deps.toast(`내보내기 실패: ${text}`, { kind: "error", ms: 12000 });
    return outputs.filter((o) => !o.failed).map((o) => o.path);
  } finally {
    // The queue frees the renderer it handed out; one made here after a lost context holds
    // the last photo until it is freed too.
    if (r !== first) r.release?.();
  }
}

function report(paths: string[], failures: string[], opts: ExportOptions, deps: ExportDeps): void {
  const say = useStore.getState().say;
  if (failures.length) {
    say(`${paths.length}장 내보냄 · ${failures.length}개 실패: ${failures[0]}`);
    deps.toast([`${paths.length}장 내보냄 · ${failures.length}개 실패`, ...failures.slice(0, 3)].join("\n"), { kind: "error", ms: 12000 });
    return;
  }
  if (opts.quiet || !paths.length) return;
  settings.lastExport.write(paths[0]);
  const folder = folderOf(paths[0]);
  say(`${paths.length}장을 내보냈어요 → ${folder}`);
  const shown = folder.split("/").filter(Boolean).slice(-2).join("/");
  deps.toast(`${paths.length}장을 내보냈어요 · ${shown}`, {
    actions: [{ label: "파일 관리자에서 보기", run: () => void deps.reveal(paths[0]).catch(() => undefined) }],
  });
}

export const NOTHING_EXPORTED = "아직 내보낸 파일이 없어요";
export const EXPORT_GONE = "내보낸 파일을 찾지 못했어요 (옮기거나 지웠을 수 있어요)";

/** Shows the last exported file in the file manager. */
export async function revealLastExport(reveal: (path: string) => Promise<unknown> = (p) => api.reveal(p)): Promise<void> {
  const path = settings.lastExport.read();
  const say = useStore.getState().say;
  if (!path) {
    say(NOTHING_EXPORTED);
    return;
  }
  try {
    await reveal(path);
  } catch {
    say(EXPORT_GONE);
  }
}
