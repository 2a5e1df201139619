// Export recipes: how each export is rendered and named, kept in the settings "recipes".

import { settings } from "./settings";
import { sameJson } from "./record";

export interface Watermark {
  enabled: boolean;
  /** "text" when absent, or "image" (a logo). */
  kind?: string;
  text: string;
  /** The logo as a data URL (PNG, JPEG or WebP). */
  image?: string;
  size: number;
  opacity: number;
  position: string;
  color: string;
}

export interface Recipe {
  id: string;
  name: string;
  enabled: boolean;
  folder: string;
  format: string;
  quality: number;
  colorspace: string;
  longEdge: number;
  suffix: string;
  naming: string;
  subfolder: string;
  dpi: number;
  watermark: Watermark;
  upload?: boolean;
  [extra: string]: unknown;
}

export const DEFAULT_RECIPE_NAMING = "{session}_{seq4}";
export const SERVER_RECIPE_IDS = ["srv-1000", "srv-full", "srv-raw"] as const;

function randomId(): string {
  let s = "";
  while (s.length < 8) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newRecipe(name = "JPEG", fields: Partial<Recipe> = {}): Recipe {
  return {
    id: randomId(),
    name,
    enabled: true,
    folder: "",
    format: "jpeg",
    quality: 92,
    colorspace: "srgb",
    longEdge: 0,
    suffix: "",
    naming: DEFAULT_RECIPE_NAMING,
    subfolder: "",
    dpi: 300,
    watermark: { enabled: false, text: "© ", size: 3, opacity: 60, position: "br", color: "white" },
    ...fields,
  };
}

export function serverRecipes(): Recipe[] {
  return [
    newRecipe("1000px JPEG 서버 업로드", { id: "srv-1000", longEdge: 1000, quality: 80, dpi: 72, upload: true, enabled: true }),
    newRecipe("100% JPEG 서버 업로드", { id: "srv-full", longEdge: 0, quality: 100, dpi: 300, upload: true, enabled: false }),
    newRecipe("RAW 원본 서버 업로드", { id: "srv-raw", format: "original", upload: true, enabled: false }),
  ];
}

export function defaultRecipes(): Recipe[] {
  return [
    ...serverRecipes(),
    newRecipe("JPEG 원본 크기", { enabled: false }),
    newRecipe("웹용 2048px", { enabled: false, longEdge: 2048, quality: 85, subfolder: "Web", dpi: 72 }),
  ];
}

export function markRecipesFresh(): void {
  for (const fix of Object.values(settings.recipeFixes)) fix.write(true);
}

let resolveReady: () => void = () => {};
export const recipesReady: Promise<void> = new Promise((r) => {
  resolveReady = r;
});

export function markRecipesReady(): void {
  resolveReady();
}

const isServerId = (id: string): boolean => (SERVER_RECIPE_IDS as readonly string[]).includes(id);

/** Brings a stored list up to the current server recipes and the one-time fixes of older lists. */
export function withServerRecipes(list: readonly Recipe[]): Recipe[] {
  const hadServer2 = settings.recipeFixes.serverRecipes2.read();
  const hadNaming2 = settings.recipeFixes.naming2.read();
  const hadDpi300 = settings.recipeFixes.dpi300.read();
  markRecipesFresh();

  let out = list.map((r) => ({ ...r }));
  if (!hadNaming2) {
    for (const r of out) if (!r.naming || r.naming === "{name}") r.naming = DEFAULT_RECIPE_NAMING;
  }
  if (!hadDpi300) {
    for (const r of out) {
      if (
        r.name === "JPEG 원본 크기" &&
        !r.upload &&
        !r.longEdge &&
        !String(r.subfolder ?? "").toLowerCase().includes("web") &&
        (!r.dpi || r.dpi === 72)
      ) {
        r.dpi = 300;
      }
    }
  }
  const defaults = new Map(serverRecipes().map((r) => [r.id, r]));
  out = out.map((r) => {
    const def = defaults.get(r.id);
    if (def) {
      const next: Recipe = { ...def, enabled: r.enabled };
      if (r.watermark !== undefined) next.watermark = r.watermark;
      return next;
    }
    if (r.upload) {
      const { upload: _dropped, ...rest } = r;
      return rest as Recipe;
    }
    return r;
  });
  const missing = serverRecipes()
    .filter((d) => !out.some((r) => r.id === d.id))
    .map((d) => ({ ...d, enabled: false }));
  out = [...missing, ...out];

  const uploads = out.filter((r) => r.upload);
  if (!hadServer2) {
    const chosen = uploads.find((r) => r.enabled && (r.id === "srv-1000" || r.id === "srv-raw"))?.id ?? "srv-1000";
    for (const r of uploads) r.enabled = r.id === chosen;
  } else {
    const on = uploads.filter((r) => r.enabled);
    for (const r of on.slice(1)) r.enabled = false;
  }
  return out;
}

/**
 * The recipes at start: the stored list brought up to date (and written back when it changed);
 * null when none are stored. Rejects when the stored list cannot be read, so nothing is
 * written over it and its one-time fixes are not marked as made.
 */
export async function loadRecipes(
  readSettings: (name: string) => Promise<unknown>,
  writeSettings: (name: string, data: unknown) => Promise<unknown>,
): Promise<Recipe[] | null> {
  try {
    const stored: unknown = await readSettings("recipes");
    if (Array.isArray(stored) && stored.length) {
      const built = stored
        .filter((r): r is Record<string, unknown> => !!r && typeof r === "object" && !Array.isArray(r))
        .map((r) => {
          const rec = { ...newRecipe(typeof r.name === "string" ? r.name : undefined), ...r } as Recipe;
          if (typeof r.dpi !== "number") rec.dpi = 72;
          return rec;
        });
      const list = withServerRecipes(built);
      if (list.length !== built.length || list.some((r, i) => !sameJson(r, built[i]))) {
        void writeSettings("recipes", list).catch(() => {});
      }
      return list;
    }
    markRecipesFresh();
    return null;
  } finally {
    markRecipesReady();
  }
}
