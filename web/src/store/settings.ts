// Every key the page keeps in local storage, in one place: its name, the shape of its value
// and what a missing or foreign value reads as. Values keep the formats older versions wrote;
// `SETTINGS_VERSION` counts changes of what is stored, and `migrateSettings` brings a storage
// written by an older version up to date once.

import { isJsonArray, isJsonObject, lsGet, lsJson, lsRemove, lsSet } from "./local";

export interface Setting<T> {
  readonly key: string;
  read(): T;
  /** True when the value was stored (a full storage may refuse it). */
  write(value: T): boolean;
  clear(): void;
}

/** A text, one of `allowed` when given. */
function text(key: string, fallback: string, allowed?: readonly string[]): Setting<string> {
  return {
    key,
    read: () => {
      const v = lsGet(key);
      return v !== null && (!allowed || allowed.includes(v)) ? v : fallback;
    },
    write: (v) => lsSet(key, v),
    clear: () => lsRemove(key),
  };
}

/** A text, or null when nothing is stored. */
function nullableText(key: string): Setting<string | null> {
  return {
    key,
    read: () => lsGet(key),
    write: (v) => {
      if (v !== null) return lsSet(key, v);
      lsRemove(key);
      return true;
    },
    clear: () => lsRemove(key),
  };
}

/** On when stored as "1". `offValue` is what "off" writes; null removes the key. */
function flag(key: string, offValue: string | null = "0", onUnlessOff = false): Setting<boolean> {
  return {
    key,
    read: () => (onUnlessOff ? lsGet(key) !== "0" : lsGet(key) === "1"),
    write: (on) => {
      if (on) return lsSet(key, "1");
      if (offValue === null) {
        lsRemove(key);
        return true;
      }
      return lsSet(key, offValue);
    },
    clear: () => lsRemove(key),
  };
}

/** Set once something was done (any stored text counts). */
function marker(key: string): Setting<boolean> {
  return {
    key,
    read: () => lsGet(key) !== null,
    write: (on) => {
      if (on) return lsSet(key, "1");
      lsRemove(key);
      return true;
    },
    clear: () => lsRemove(key),
  };
}

/** A finite number stored as text, kept in [min, max]. */
function number(key: string, fallback: number, min = -Infinity, max = Infinity): Setting<number> {
  return {
    key,
    read: () => {
      const t = lsGet(key);
      const v = t === null ? NaN : Number(t);
      return Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback;
    },
    write: (v) => lsSet(key, String(v)),
    clear: () => lsRemove(key),
  };
}

/** A JSON value that `guard` accepts; `shape` may make an accepted value whole. */
function json<T>(key: string, guard: (v: unknown) => boolean, fallback: () => T, shape: (v: unknown) => T = (v) => v as T): Setting<T> {
  return {
    key,
    read: () => {
      const v = lsJson(key, (x): x is unknown => guard(x), undefined as unknown);
      return v === undefined ? fallback() : shape(v);
    },
    write: (v) => lsSet(key, JSON.stringify(v)),
    clear: () => lsRemove(key),
  };
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const numbers = (v: unknown): number[] => (Array.isArray(v) ? v.filter((x): x is number => typeof x === "number" && Number.isFinite(x)) : []);
const anything = () => true;

/** A setting per folder; these are what a full storage gives up first (see local.ts). */
function perFolder<T>(prefix: string, make: (key: string) => Setting<T>): (folder: string) => Setting<T> {
  return (folder) => make(prefix + folder);
}

export const RECENT_MAX = 8;

/** The recently opened folders, newest first, at most eight. */
function recentFolders() {
  const list = json<string[]>("halvane.recent", isJsonArray, () => [], strings);
  return {
    ...list,
    /** Puts a folder first; true when the list changed. */
    add(path: string): boolean {
      const earlier = list.read();
      const recent = [path, ...earlier.filter((p) => p !== path)].slice(0, RECENT_MAX);
      list.write(recent);
      return recent.length !== earlier.length || recent.some((p, i) => p !== earlier[i]);
    },
  };
}

/** A Normalize target: three display values 0..1 and the address it was picked on. */
export interface NormTargetValue {
  rgb: [number, number, number];
  from: string;
}

export function isNormTarget(v: unknown): v is NormTargetValue {
  if (!v || typeof v !== "object") return false;
  const { rgb, from } = v as { rgb?: unknown; from?: unknown };
  return Array.isArray(rgb) && rgb.length === 3 && rgb.every((x) => typeof x === "number" && Number.isFinite(x) && x >= 0 && x <= 1) && typeof from === "string";
}

export const settings = {
  // folders and the sessions home screen
  lastFolder: text("halvane.lastFolder", ""),
  recent: recentFolders(),
  recentAt: json<Record<string, unknown>>("halvane.recentAt", isJsonObject, () => ({})),
  home: flag("halvane.home", null),
  lastPhoto: perFolder("halvane.last.", (k) => text(k, "")),
  // file actions
  editWithApp: text("halvane.editWithApp", ""),
  batchRename: text("halvane.batchRename", "{session}_{seq}"),
  folderView: perFolder("halvane.view.", (k) => json<Record<string, unknown> | null>(k, isJsonObject, () => null)),
  folderOrder: perFolder("halvane.order.", (k) => json<string[]>(k, isJsonArray, () => [], strings)),
  sessionLocation: text("halvane.sessionLocation", ""),

  // capture names: the template and the next number the user chose (none stored: counted)
  captureName: text("halvane.capName", "{session}_{seq}"),
  captureStart: number("halvane.capStart", NaN, 1),
  // capture tab: tethering as soon as a camera appears, the Wi-Fi camera's address and RAW choice
  autoTether: flag("halvane.autoTether", "0", true),
  wifiHost: text("halvane.wifiHost", "192.168.54.1"),
  wifiRaw: flag("halvane.wifiRaw", "0", true),

  // layout and view
  layoutSeeded: marker("halvane.layoutC1"),
  browserPos: text("halvane.browserPos", "right", ["bottom", "right", "left"]),
  toolsSide: text("halvane.toolsSide", "left", ["left", "right"]),
  browserW: number("halvane.browserW", 392, 200, 2000),
  viewInfo: flag("halvane.viewInfo"),
  view: json<{ grid?: unknown }>("halvane.view", isJsonObject, () => ({})),
  /** The browser's settings as stored; `browseSettings` (library/browse) makes them whole. */
  browse: json<Record<string, unknown> | null>("halvane.browse", isJsonObject, () => null),
  guides: json<{ h: number[]; v: number[] }>("halvane.guides", isJsonObject, () => ({ h: [], v: [] }), (v) => {
    const o = v as { h?: unknown; v?: unknown };
    return { h: numbers(o.h), v: numbers(o.v) };
  }),
  guideType: text("halvane.guideType", "grid"),
  gridAlways: flag("halvane.gridAlways"),
  gridColor: text("halvane.gridColor", "rgba(255,255,255,0.4)"),
  uiScale: number("halvane.uiScale", 1, 0.5, 2),
  pins: json<string[] | null>("halvane.pins", (v) => Array.isArray(v) && v.every((x) => typeof x === "string"), () => null),

  // editing
  autoNext: flag("halvane.autoNext"),
  nextMeta: json<Record<string, unknown> | null>("halvane.nextMeta", isJsonObject, () => null),
  normTarget: json<NormTargetValue | null>("halvane.normTarget", isNormTarget, () => null),
  captureAutoSelect: flag("halvane.capAutoSelect", "0", true),

  // keys, palette, language
  keymap: json<Record<string, unknown>>("halvane.keys.c1", isJsonObject, () => ({})),
  paletteUse: json<Record<string, number>>(
    "halvane.paletteUse",
    (v) => isJsonObject(v) && Object.values(v).every((n) => typeof n === "number"),
    () => ({}),
  ),
  lang: text("halvane.lang", ""),

  // export: the first file the last batch wrote
  lastExport: nullableText("halvane.lastExport"),
  // export recipes: markers of one-time fixes already made to the stored list
  recipeFixes: {
    serverRecipes: marker("halvane.serverRecipes"),
    serverRecipes2: marker("halvane.serverRecipes2"),
    naming2: marker("halvane.recipeNaming2"),
    dpi300: marker("halvane.recipeDpi300"),
  },

  // the develop panels
  panelLayout: json<unknown>("halvane.sectionLayout", isJsonObject, () => ({})),
  tabOrder: json<unknown>("halvane.tabOrder", anything, () => null),
  hiddenTabs: json<unknown>("halvane.hiddenTabs", isJsonArray, () => []),
  toolPresets: json<Record<string, unknown>>("halvane.toolPresets", isJsonObject, () => ({})),
  styleBrushes: json<unknown[]>("halvane.styleBrushes", isJsonArray, () => []),
  toolWidth: text("halvane.toolW", ""),
  histogramMode: text("halvane.histMode", ""),
  exposureExtra: text("halvane.exp.extra", ""),
  hdrExtra: text("halvane.hdr.extra", ""),
  balanceExtra: text("halvane.cb.extra", ""),
  balanceTab: text("halvane.cb.tab", "3way", ["master", "3way", "shadows", "mids", "highs"]),
  recentLuts: json<string[]>("halvane.luts", (v) => Array.isArray(v) && v.every((x) => typeof x === "string"), () => []),
  lccs: json<unknown[]>("halvane.lcc", isJsonArray, () => []),
  sectionOpen: perFolder("halvane.open.", (k) => text(k, "")),
  styleFavs: json<string[]>("halvane.styleFavs", isJsonArray, () => [], strings),
  styleRecent: json<string[]>("halvane.styleRecent", isJsonArray, () => [], strings),

  // the controls round the viewer
  cursorLast: json<Record<string, number>>("halvane.cursorLast", isJsonObject, () => ({}), (v) =>
    Object.fromEntries(Object.entries(v as Record<string, unknown>).filter((e): e is [string, number] => Number.isInteger(e[1]) && (e[1] as number) >= 0)),
  ),
  labReadout: flag("halvane.labReadout"),
  accent: text("halvane.accent", "#e8913a"),
  workspaces: json<unknown[]>("halvane.workspaces", isJsonArray, () => []),

  // the renderer
  slowCompile: flag("halvane.slowCompile"),

  // camera defaults, by camera key or make and model: the default profile (an empty text is a
  // stored "none" that stops the fallback; nothing stored reads as null) and the saved settings
  defaultProfile: perFolder("halvane.profile.", (k) => nullableText(k)),
  camDefault: perFolder("halvane.camDefault.", (k) => json<Record<string, unknown> | null>(k, isJsonObject, () => null)),
};

/** What is stored now; older storages are brought up to it by `migrateSettings`. */
export const SETTINGS_VERSION = 1;
const VERSION_KEY = "halvane.settingsVersion";

const MIGRATIONS: Record<number, () => void> = {
  // Version 1: one cap for the recent folders (one writer kept eight, another kept all).
  1: () => {
    const list = settings.recent.read();
    if (list.length > RECENT_MAX) settings.recent.write(list.slice(0, RECENT_MAX));
  },
};

/** Brings the stored settings up to `SETTINGS_VERSION`; runs each step once. */
export function migrateSettings(): void {
  const stored = Number(lsGet(VERSION_KEY) ?? "0");
  let at = Number.isInteger(stored) && stored >= 0 ? stored : 0;
  if (at >= SETTINGS_VERSION) return;
  while (at < SETTINGS_VERSION) {
    at++;
    MIGRATIONS[at]?.();
  }
  lsSet(VERSION_KEY, String(at));
}
