// What a recipe makes of a photo: the pixel size, the folder and the file name of its file,
// its upload kind, and the rules for which recipes are on.

import type { Info } from "../core/types";
import { captureTime, type Meta } from "../develop/adjust";
import { expandFolder, expandName, sessionRole, type NameContext } from "../library/naming";
import { fileName, folderOf, joinPath, realPath, variantId, type SessionLike } from "../store/address";
import { newRecipe, type Recipe } from "../store/recipes";
import { outputFolder } from "./outputFolder";
import { useSessionGallery } from "../deliver/links";

export type UploadKind = "raw" | "jpeg1000" | "jpeg";

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The pixel size of a rendered file for a developed size of w × h (never enlarged, except by "percent"). */
export function outputSize(w: number, h: number, r: Pick<Recipe, "longEdge"> & Partial<Recipe>): { w: number; h: number } {
  const mode = typeof r.scaleMode === "string" && r.scaleMode ? r.scaleMode : "long";
  const sw = num(r.scaleW);
  const sh = num(r.scaleH);
  let a = 1;
  switch (mode) {
    case "long":
      if (num(r.longEdge) > 0) a = num(r.longEdge) / Math.max(w, h);
      break;
    case "short":
      if (sw > 0) a = sw / Math.min(w, h);
      break;
    case "width":
      if (sw > 0) a = sw / w;
      break;
    case "height":
      if (sh > 0) a = sh / h;
      break;
    case "dims":
      if (sw > 0 && sh > 0) {
        const photoLandscape = w >= h;
        const boxLandscape = sw >= sh;
        const [bw, bh] = photoLandscape === boxLandscape ? [sw, sh] : [sh, sw];
        a = Math.min(bw / w, bh / h);
      }
      break;
    case "percent": {
      const pct = num(r.scalePct);
      if (pct > 0) return { w: Math.max(1, Math.round((w * pct) / 100)), h: Math.max(1, Math.round((h * pct) / 100)) };
      break;
    }
    case "mp":
      if (num(r.scaleMP) > 0) a = Math.sqrt((num(r.scaleMP) * 1_000_000) / (w * h));
      break;
  }
  a = Math.min(1, a);
  return { w: Math.max(1, Math.round(w * a)), h: Math.max(1, Math.round(h * a)) };
}

/** What a client gallery receives from a recipe, or null when its format cannot be uploaded. */
export function uploadKind(r: Pick<Recipe, "format" | "longEdge"> & Partial<Recipe>): UploadKind | null {
  if (r.format === "original") return "raw";
  if (r.format !== "jpeg") return null;
  const mode = r.scaleMode || "long";
  const edge = num(r.longEdge);
  return mode === "long" && edge > 0 && edge <= 1000 ? "jpeg1000" : "jpeg";
}

export const isCloud = (r: Recipe): boolean => r.upload === true && uploadKind(r) !== null;

/** Whether the session has a client gallery its cloud recipes upload to (the watched session's link). */
export function sessionLinked(session: SessionLike | null | undefined): boolean {
  const watched = useSessionGallery.getState();
  return !!session?.root && watched.root === session.root && !!watched.link;
}

export const usable = (r: Recipe, linked: boolean): boolean => !isCloud(r) || linked;

/** The recipes a batch uses by default, and whether enabled cloud recipes were left out. */
export function enabledRecipes(list: readonly Recipe[], linked: boolean): { recipes: Recipe[]; skippedCloud: boolean } {
  const on = list.filter((r) => r.enabled);
  const recipes = on.filter((r) => usable(r, linked));
  return { recipes, skippedCloud: recipes.length < on.length };
}

/** The list with one recipe switched; switching a cloud recipe on switches every other one off. */
export function setEnabled(list: readonly Recipe[], index: number, on: boolean): Recipe[] {
  const cloud = list[index] ? isCloud(list[index]) : false;
  return list.map((r, i) => {
    if (i === index) return { ...r, enabled: on };
    if (on && cloud && r.enabled && isCloud(r)) return { ...r, enabled: false };
    return r;
  });
}

/** When no enabled recipe is usable: the list with its first local recipe on; else null. */
export function withUsableRecipe(list: readonly Recipe[], linked: boolean): Recipe[] | null {
  if (list.some((r) => r.enabled && usable(r, linked))) return null;
  const i = list.findIndex((r) => !isCloud(r));
  return i < 0 ? null : setEnabled(list, i, true);
}

/** The file extension of a rendered format. */
export function extensionOf(format: string): string {
  if (format === "jpeg") return "jpg";
  if (format === "tiff16" || format === "tiff8") return "tif";
  return format;
}

/** The extension of the original file itself (its case kept), "raw" when it has none. */
export function originalExtension(path: string): string {
  const name = fileName(realPath(path));
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1) : "raw";
}

/** The naming tokens of a photo in a batch. */
export function photoTokens(
  address: string,
  index: number,
  info: Pick<Info, "timestamp" | "model"> | null | undefined,
  meta: Partial<Meta> | null | undefined,
  recipe: Pick<Recipe, "name">,
  session: string,
): NameContext {
  return {
    path: address,
    index,
    timestamp: captureTime(info?.timestamp, meta),
    camera: info?.model ?? "",
    rating: typeof meta?.rating === "number" ? meta.rating : 0,
    label: meta?.label ?? null,
    recipe: recipe.name,
    variant: variantId(address) ?? "",
    session,
  };
}

/** The file name of a recipe's file for a photo, without the extension. */
export function recipeBaseName(r: Pick<Recipe, "naming" | "suffix">, tokens: NameContext): string {
  const naming = r.naming ?? "";
  // A blank naming is the photo's own name.
  const base0 = expandName(naming, tokens);
  const variant = variantId(tokens.path ?? "");
  const base = variant && !naming.includes("{variant}") ? `${base0}_${variant}` : base0;
  return base + (r.suffix ?? "");
}

const depth = (folder: string): number => folder.split("/").filter(Boolean).length;

/** Where a cloud recipe's files go: the "<name>_Cloud" folder beside the session's role folders. */
export function cloudFolder(address: string, session: SessionLike | null | undefined): string {
  const folder = folderOf(realPath(address));
  const root = session?.root?.replace(/\/+$/, "");
  if (root && session?.name && (folder === root || folder.startsWith(root + "/"))) return joinPath(root, `${session.name}_Cloud`);
  for (let f = folder; depth(f) >= 2; f = folderOf(f)) {
    if (sessionRole(fileName(f))) {
      const parent = folderOf(f);
      return joinPath(parent, `${fileName(parent)}_Cloud`);
    }
  }
  return joinPath(folder, `${fileName(folder) || "Photos"}_Cloud`);
}

/** The folder of one recipe's file for a photo. */
export function recipeFolder(address: string, r: Recipe, tokens: NameContext, session: SessionLike | null | undefined): string {
  if (isCloud(r)) return cloudFolder(address, session);
  const base = outputFolder(address, r.folder, session);
  const sub = r.subfolder ? expandFolder(r.subfolder, tokens) : "";
  return sub ? joinPath(base, sub) : base;
}

export interface Suggestion {
  label: string;
  make: () => Recipe;
}

/** The recipes the "suggested" menu adds. */
export const SUGGESTED: readonly Suggestion[] = [
  {
    label: "인스타그램 (폭 1080px, sRGB, 위치 정보 빼기)",
    make: () => newRecipe("Instagram", { scaleMode: "width", scaleW: 1080, longEdge: 0, quality: 90, colorspace: "srgb", stripGps: true, outSharpen: 30, subfolder: "Instagram", dpi: 72 }),
  },
  {
    label: "웹용 (긴 변 2048px, sRGB)",
    make: () => newRecipe("웹 2048", { scaleMode: "long", longEdge: 2048, quality: 85, colorspace: "srgb", stripGps: true, outSharpen: 20, subfolder: "Web", dpi: 72 }),
  },
  { label: "고객 전달 원본 크기 JPEG", make: () => newRecipe("JPEG 원본", { longEdge: 0, quality: 95, colorspace: "srgb", subfolder: "JPEG" }) },
  {
    label: "인화용 TIFF 16비트 (Adobe RGB, LZW)",
    make: () => newRecipe("인화 TIFF", { format: "tiff16", longEdge: 0, colorspace: "adobergb", tiffCompression: "lzw", subfolder: "Print" }),
  },
  { label: "보관용 HEIF 10비트 (Display P3)", make: () => newRecipe("HEIF 보관", { format: "heic", longEdge: 0, quality: 90, colorspace: "p3", subfolder: "HEIF" }) },
];
