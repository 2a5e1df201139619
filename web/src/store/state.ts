// The store's fields and their starting values, some of them seeded from local storage.

import type { Entry, Info, JsonValue, Listing } from "../core/types";
import type { Adjust, Meta } from "../develop/adjust";
import { browseSettings, type Album, type BrowseSettings, type Facets } from "../library/browse";
import type { PersonPick } from "../portrait/people";
import type { SessionLike } from "./address";
import { migrateSettings, settings } from "./settings";
import { defaultRecipes, type Recipe } from "./recipes";
import type { SidecarRecord } from "./record";

export interface History {
  past: Adjust[];
  future: Adjust[];
}

export interface Preset {
  name: string;
  adjust: Partial<Adjust>;
}

export interface Catalog {
  name: string;
  folders: string[];
}

export type SelectMode = undefined | "keep" | "toggle" | "range";

export interface EditOptions {
  commit?: boolean;
}

export interface StoreFields {
  listing: Listing | null;
  images: Entry[];
  current: string | null;
  selected: string[];
  sidecars: Record<string, SidecarRecord>;
  infos: Record<string, Info>;
  lenses: Record<string, JsonValue | null>;
  thumbs: Record<string, string>;
  history: Record<string, History>;
  tool: string;
  tab: string;

  activeLayer: string | null;
  activeSpot: number | string | null;
  personPick: PersonPick | null;
  previewAdjust: Adjust | null;
  split: JsonValue | null;
  compareSnap: JsonValue | null;
  compareRef: string | null;
  activeRange: number | null;
  wbSkin: JsonValue | null;
  compLast: string | null;
  clipboard: Partial<Adjust> | null;
  copyLayers: string[] | null;
  busy: string | null;
  autoAdjust: Partial<Adjust> | null;
  autoStyle: string | null;
  lastCapture: string | null;
  catalog: Catalog | null;
  session: SessionLike | null;
  album: Album | null;
  filterLabel: string | null;
  filterKeyword: string | null;
  filterStatus: string | null;
  viewerBg: string | null;

  zoom: "fit" | number;
  clip: boolean;
  before: boolean;
  showMask: boolean;
  liqGuide: boolean;
  focusMask: boolean;
  slideshow: boolean;
  compare: boolean;
  hideTools: boolean;
  hideBrowser: boolean;
  viewRange: boolean;
  viewSkin: boolean;
  normAll: boolean;
  composition: boolean;
  editAll: boolean;
  proofMargin: boolean;
  grid: boolean;
  filterRating: number;
  facets: Partial<Record<keyof Facets, string | number>>;
  albums: Album[];
  search: string;
  brush: { size: number; hardness: number; flow: number; pressure: string };
  heal: { size: number; mode: string; feather: number };
  liqBrush: { tool: string; size: number; strength: number; density: number };
  annot: { color: string; width: number; show: boolean };
  proof: { on: boolean; gamut: boolean; paper?: boolean };
  magicTol: number;
  openStacks: string[];
  overlay: { url: string | null; name: string; show: boolean; opacity: number; scale: number; x: number; y: number };
  guides: boolean;
  guideType: string;
  gridAlways: boolean;
  gridColor: string;
  pins: string[];
  browserPos: string;
  browse: BrowseSettings;
  toolsSide: string;
  orderRev: number;
  metaUndoN: number;
  recipeIdx: number;
  viewInfo: boolean;
  normTarget: JsonValue | null;
  normOpts: { wb: boolean; exposure: boolean };
  pickTarget: string;
  pickChannel: string;
  chartPts: JsonValue[];
  userGuides: { h: number[]; v: number[] };
  presets: Preset[];
  recipes: Recipe[];
  status: string;
  autoMode: "defaults" | "snapshot" | "clipboard" | "style" | "last";
  autoMeta: Partial<Meta> | null;
}

export interface StoreActions {
  set: (partial: Partial<StoreFields>) => void;
  openFolder: (path: string) => Promise<void>;
  openCatalog: (catalog: Catalog) => Promise<void>;
  refreshFolder: () => Promise<void>;
  moveSelected: (role: "Selects" | "Trash") => Promise<void>;
  newVariant: (duplicate: boolean) => Promise<void>;
  deleteVariant: (address: string) => Promise<void>;
  /** Moves the current photo's look one place up (-1) or down (+1) among its variants. */
  moveVariant: (direction: -1 | 1) => Promise<void>;
  ensureSidecar: (address: string) => Promise<SidecarRecord>;
  setCurrent: (address: string, mode?: SelectMode) => Promise<void>;
  selectAll: () => void;
  saveAlbums: (list: Album[]) => Promise<void>;
  setBrowse: (partial: Partial<BrowseSettings>) => void;
  togglePin: (id: string) => void;
  /** Reads the stored export recipes (rejects when they cannot be read; they are then never written). */
  loadRecipes: () => Promise<void>;
  setRecipe: (index: number, partial: Partial<Recipe>) => void;
  /** A new list (added, copied, removed or switched recipes) with the recipe being edited; written at once. */
  replaceRecipes: (recipes: Recipe[], index?: number) => void;

  update: (edit: (adjust: Adjust) => void, options?: EditOptions) => void;
  appendStrokePts: (points: number[], pressures?: number[]) => void;
  appendLiqPts: (points: number[]) => void;
  commit: () => void;
  undo: () => void;
  redo: () => void;
  historyJump: (index: number) => void;
  setMeta: (fields: Partial<Meta>, addresses?: string[], record?: boolean) => Promise<void>;
  reset: () => void;
  setJpegMatch: (on: boolean) => Promise<boolean>;
  resetPaths: (addresses: string[]) => Promise<void>;
  copy: (groups?: string[]) => void;
  paste: (addresses?: string[]) => Promise<void>;
  /** With `ownStrokes`, the preset's liquify strokes are the photo's own from now on (a client's liquify); otherwise each photo keeps its own. */
  applyPreset: (preset: Preset, addresses?: string[], opts?: { ownStrokes?: boolean }) => Promise<void>;
  /** Reads the stored presets; rejects when they cannot be read (saving a preset then reads them first). */
  loadPresets: () => Promise<void>;
  savePreset: (name: string, groups: string[]) => Promise<void>;
  deletePreset: (name: string) => Promise<void>;
}

/** On-off fields of the view that the view actions switch. */
export type ViewFlag =
  | "before" | "clip" | "guides" | "showMask" | "focusMask" | "compare" | "grid" | "viewRange" | "proofMargin"
  | "slideshow" | "hideTools" | "hideBrowser" | "editAll" | "viewSkin" | "liqGuide" | "composition";

/** Fields of the view a screen may set directly: nothing that is saved or drawn from a record. */
export type ViewFields = Pick<StoreFields, ViewFlag | "zoom" | "viewerBg">;

/** Intents of the frame and the screens besides editing records. */
export interface UiActions {
  /** Shows a status text (and so a toast and a line in the status log). */
  say: (status: string) => void;
  select: (paths: string[], status?: string) => void;
  /** Picks a tool; with a tab, shows the tab (and the tool panel) its controls live in. */
  setTool: (tool: string, tab?: string) => void;
  showTab: (tab: string) => void;
  setView: (partial: Partial<ViewFields>) => void;
  toggleView: (flag: ViewFlag) => void;
  setFilterRating: (rating: number) => void;
  setBrushes: (partial: { brush?: Partial<StoreFields["brush"]>; heal?: Partial<StoreFields["heal"]>; liqBrush?: Partial<StoreFields["liqBrush"]> }) => void;
  /** Layout choices that are remembered: the browser's and the tools' side, the info overlay. */
  setLayout: (partial: Partial<Pick<StoreFields, "browserPos" | "toolsSide" | "viewInfo">>) => void;
  setAlbum: (album: Album | null) => void;
  /** Leaves the open folder (the sessions home screen shows). */
  closeFolder: () => void;
  /** Reads records again that were changed on disk by someone else. */
  reloadRecords: (paths: string[]) => Promise<void>;
  /** The viewer window: shows what the main window shows. */
  mirrorMain: (m: { current: string | null; entry: Entry | null; sidecar: SidecarRecord | null; info: Info | null; before: boolean }) => void;
}

export type StoreState = StoreFields & StoreActions & UiActions;

function storedBrowse(): BrowseSettings {
  return browseSettings(settings.browse.read());
}

/** First start: the layout with the browser on the right. */
export function seedLayout(): void {
  if (!settings.layoutSeeded.read()) {
    settings.layoutSeeded.write(true);
    settings.browserPos.write("right");
  }
}

export function initialFields(): StoreFields {
  migrateSettings();
  seedLayout();
  return {
    listing: null,
    images: [],
    current: null,
    selected: [],
    sidecars: {},
    infos: {},
    lenses: {},
    thumbs: {},
    history: {},
    tool: "hand",
    tab: "library",
    activeLayer: null,
    activeSpot: null,
    personPick: null,
    previewAdjust: null,
    split: null,
    compareSnap: null,
    compareRef: null,
    activeRange: null,
    wbSkin: null,
    compLast: null,
    clipboard: null,
    copyLayers: null,
    busy: null,
    autoAdjust: null,
    autoStyle: null,
    lastCapture: null,
    catalog: null,
    session: null,
    album: null,
    filterLabel: null,
    filterKeyword: null,
    filterStatus: null,
    viewerBg: null,
    zoom: "fit",
    clip: false,
    before: false,
    showMask: false,
    liqGuide: false,
    focusMask: false,
    slideshow: false,
    compare: false,
    hideTools: false,
    hideBrowser: false,
    viewRange: false,
    viewSkin: false,
    normAll: false,
    composition: false,
    editAll: false,
    proofMargin: false,
    grid: settings.view.read().grid === true,
    filterRating: 0,
    facets: {},
    albums: [],
    search: "",
    brush: { size: 0.03, hardness: 0.3, flow: 0.8, pressure: "size" },
    heal: { size: 0.012, mode: "heal", feather: 0.5 },
    liqBrush: { tool: "push", size: 0.08, strength: 0.5, density: 0.5 },
    annot: { color: "#ff3b30", width: 3, show: true },
    proof: { on: false, gamut: false },
    magicTol: 18,
    openStacks: [],
    overlay: { url: null, name: "", show: true, opacity: 50, scale: 100, x: 0, y: 0 },
    guides: true,
    guideType: settings.guideType.read(),
    gridAlways: settings.gridAlways.read(),
    gridColor: settings.gridColor.read(),
    pins: settings.pins.read() ?? ["wb", "exposure", "hdr", "styles"],
    browserPos: settings.browserPos.read(),
    browse: storedBrowse(),
    toolsSide: settings.toolsSide.read(),
    orderRev: 0,
    metaUndoN: 0,
    recipeIdx: 0,
    viewInfo: settings.viewInfo.read(),
    normTarget: settings.normTarget.read() as JsonValue | null,
    normOpts: { wb: true, exposure: true },
    pickTarget: "editor",
    pickChannel: "master",
    chartPts: [],
    userGuides: settings.guides.read(),
    presets: [],
    recipes: defaultRecipes(),
    status: "",
    autoMode: "defaults",
    autoMeta: settings.nextMeta.read() as Partial<Meta> | null,
  };
}
