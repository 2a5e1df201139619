// The page's one store. Every edit lives here until its sidecar write has landed.

import { create, type StateCreator, type StoreMutatorIdentifier } from "zustand";
import { subscribeWithSelector } from "zustand/middleware";
import { beforeExit } from "../shell";
import type { Info } from "../core/types";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import type { PersonPick } from "../portrait/people";
import { realPath } from "./address";
import { clipboardActions } from "./clipboard";
import { errorText, newBookkeeping, type Ctx } from "./context";
import { defaultDeps, type StoreDeps } from "./deps";
import { editingActions } from "./editing";
import { folderActions, retryReads } from "./folder";
import { settings } from "./settings";
import { sameJson, sharedRecord, type SidecarRecord } from "./record";
import { createReadRetry } from "./reads";
import { createSaveQueue, flushOnLeave } from "./saves";
import { createSettingsDocs } from "./settingsDocs";
import { selectionActions } from "./selection";
import { initialFields, type StoreState } from "./state";
import { uiActions } from "./ui";
import { variantActions } from "./variants";
import { createViewMemory } from "./viewMemory";
import { loadRecipes } from "./recipes";

export const SAVE_FAILED = "보정을 저장하지 못했어요 — 다시 저장을 시도할게요: ";
export const READ_FAILED = "보정을 읽지 못했어요 — 다시 읽어 볼게요: ";
export const RECIPES_UNREAD = "내보내기 설정을 읽지 못해 바꾼 내용을 저장하지 않았어요";
const RECIPE_SAVE_DELAY_MS = 500;
const BLOB_RELEASE_MS = 2000;

/**
 * Every subscriber runs even when one before it throws: the store calls them in a row, and a
 * screen's fault must not stop the title, the viewer feed or the saves from hearing a change.
 * The error goes to the page's error reporting, so it still reaches the app log.
 */
function reportError(e: unknown): void {
  const g = globalThis as { reportError?: (e: unknown) => void };
  if (typeof g.reportError === "function") g.reportError(e);
  else
    queueMicrotask(() => {
      throw e;
    });
}

export function isolatedListeners<T, Mos extends [StoreMutatorIdentifier, unknown][] = []>(
  init: StateCreator<T, [], Mos>,
): StateCreator<T, [], Mos> {
  return (set, get, api) => {
    const guard =
      <A extends unknown[]>(listener: (...args: A) => void) =>
      (...args: A) => {
        try {
          listener(...args);
        } catch (e) {
          reportError(e);
        }
      };
    type Subscribe = (...args: unknown[]) => () => void;
    const subscribe = api.subscribe as unknown as Subscribe;
    // Both forms: subscribe(listener) and, with subscribeWithSelector, subscribe(selector, listener, options).
    (api as { subscribe: Subscribe }).subscribe = (...args) =>
      args.length === 1
        ? subscribe(guard(args[0] as (...a: unknown[]) => void))
        : subscribe(args[0], guard(args[1] as (...a: unknown[]) => void), args[2]);
    return init(set, get, api);
  };
}

export function createHalvaneStore(overrides: Partial<StoreDeps> = {}) {
  const deps: StoreDeps = { ...defaultDeps(), ...overrides };
  const book = newBookkeeping();
  /**
   * One status text for a run of failures, however many photos are waiting; the next success
   * ends the run. Each failure still leaves a trace in the console.
   */
  const failureRun = (what: string, prefix: string) => {
    let shown = false;
    return {
      onFailure: (_addresses: unknown, err: unknown) => {
        deps.warn(what, err);
        if (shown) return;
        shown = true;
        useStore.setState({ status: prefix + errorText(err) });
      },
      onClear: () => {
        shown = false;
      },
    };
  };

  const saves = createSaveQueue({
    write: (address, record) => deps.api.writeSidecar(address, record),
    ...failureRun("save sidecar", SAVE_FAILED),
  });

  let retry: (addresses: string[]) => Promise<void> = async () => {};
  const reads = createReadRetry({ retry: (addresses) => retry(addresses), ...failureRun("read sidecar", READ_FAILED) });

  let viewMemory: ReturnType<typeof createViewMemory> | null = null;
  let recipeTimer: ReturnType<typeof setTimeout> | null = null;
  /** The stored recipes were read (or none were stored): only then may the list be written. */
  let recipesRead = false;

  // Subscribers outside React name the part they follow: subscribe(selector, listener).
  const useStore = create<StoreState>()(isolatedListeners(subscribeWithSelector((set, get) => {
    const ctx: Ctx = {
      get,
      set: set as Ctx["set"],
      deps,
      saves,
      reads,
      settings: createSettingsDocs(deps.api),
      book,
      putRecord: (address: string, record: SidecarRecord) => {
        // What is on disk for an unread address is unknown; a record made without it would replace it.
        if (!get().sidecars[address] && reads.has(address)) return;
        const shared = sharedRecord(record);
        set((s) => ({ sidecars: { ...s.sidecars, [address]: shared } }));
        saves.schedule(address, shared);
      },
    };
    const { loadCurrent, ...selection } = selectionActions(ctx);
    retry = (addresses) => retryReads(ctx, addresses, loadCurrent);
    return {
      ...initialFields(),
      set: (partial) => set(partial),
      ...folderActions(ctx, { restoreView: (folder) => viewMemory?.restore(folder) }),
      ...selection,
      ...variantActions(ctx),
      ...editingActions(ctx),
      ...clipboardActions(ctx),
      ...uiActions(ctx),
      setBrowse: (partial) => {
        const browse = { ...get().browse, ...partial };
        set({ browse });
        settings.browse.write(browse as unknown as Record<string, unknown>);
      },
      togglePin: (id) => {
        const pins = get().pins.includes(id) ? get().pins.filter((p) => p !== id) : [...get().pins, id];
        set({ pins });
        settings.pins.write(pins);
      },
      loadRecipes: async () => {
        const list = await loadRecipes(deps.api.readSettings, deps.api.writeSettings);
        recipesRead = true;
        if (list) set({ recipes: list });
      },
      setRecipe: (index, partial) => {
        const recipes = get().recipes.map((r, i) => (i === index ? { ...r, ...partial } : r));
        set({ recipes });
        if (recipeTimer) clearTimeout(recipeTimer);
        if (!recipesRead) {
          set({ status: RECIPES_UNREAD });
          return;
        }
        recipeTimer = setTimeout(() => {
          recipeTimer = null;
          void deps.api.writeSettings("recipes", get().recipes).catch((err) => deps.warn("save recipes", err));
        }, RECIPE_SAVE_DELAY_MS);
      },
      replaceRecipes: (recipes, index = get().recipeIdx) => {
        const recipeIdx = Math.max(0, Math.min(recipes.length - 1, index));
        set({ recipes, recipeIdx });
        if (!recipesRead) {
          set({ status: RECIPES_UNREAD });
          return;
        }
        if (recipeTimer) clearTimeout(recipeTimer);
        recipeTimer = null;
        void deps.api.writeSettings("recipes", recipes).catch((err) => deps.warn("save recipes", err));
      },
    };
  })));

  viewMemory = createViewMemory(useStore);

  /** Writes every pending sidecar save now; true when all landed. */
  const flushSaves = (): Promise<boolean> => saves.flush();

  const setThumb = (path: string, url: string) => {
    const old = useStore.getState().thumbs[path];
    useStore.setState((s) => ({ thumbs: { ...s.thumbs, [path]: url } }));
    if (old && old !== url && old.startsWith("blob:")) {
      setTimeout(() => {
        try {
          URL.revokeObjectURL(old);
        } catch {
          /* a URL already released costs nothing */
        }
      }, BLOB_RELEASE_MS);
    }
  };

  const currentAdjust = (): Adjust | null => {
    const s = useStore.getState();
    return s.current ? (s.sidecars[s.current]?.adjust ?? null) : null;
  };

  const shownCache = new WeakMap<Adjust, { key: string; shown: Adjust }>();
  /** The current record as drawn: with the picked person's settings in place of the global ones. */
  const shownAdjust = (s: StoreState): Adjust | null => {
    const adjust = s.current ? s.sidecars[s.current]?.adjust : undefined;
    if (!s.current || !adjust) return null;
    const face = personFace(s.personPick, s.current);
    if (!face) return adjust;
    const key = `${s.personPick?.path}|${face.face}`;
    const hit = shownCache.get(adjust);
    if (hit && hit.key === key) return hit.shown;
    const shown = deps.people.foldPerson(adjust, face.detection, face.face);
    shownCache.set(adjust, { key, shown });
    return shown;
  };

  const personFace = (pick: PersonPick | null | undefined, path: string) => {
    const file = realPath(path);
    if (!pick || (pick.path !== path && pick.path !== file)) return null;
    const detection = deps.people.detectionOf(file);
    return detection && detection.faces[pick.face] ? { detection, face: pick.face } : null;
  };

  return { useStore, deps, saves, reads, flushSaves, setThumb, currentAdjust, shownAdjust, personFace, viewMemory, book };
}

/** True when a record differs from the photo's camera-default record (the camera-JPEG match aside). */
export function canReset(adjust: Adjust, info: Info | null | undefined, deps: Pick<StoreDeps, "cameraDefaults"> = defaultDeps()): boolean {
  const base = defaultAdjust();
  const ref = info ? deps.cameraDefaults.withCameraDefaults(base, info) : base;
  const { jpegMatch: _a, ...mine } = adjust;
  const { jpegMatch: _b, ...theirs } = ref;
  return !sameJson(mine, theirs);
}

const main = createHalvaneStore();

export const useStore = main.useStore;
export const flushSaves = main.flushSaves;
/** Addresses whose last sidecar write failed and that still wait for a retry. */
export const failedSaves = (): string[] => main.saves.failed();
export const setThumb = main.setThumb;
export const currentAdjust = main.currentAdjust;
export const shownAdjust = main.shownAdjust;
export const personFace = main.personFace;
export const viewMemory = main.viewMemory;

/** A fresh record with the camera's defaults for a photo of this `Info` (plain defaults without one). */
export function cameraDefaultAdjust(info: Info | null | undefined): Adjust {
  const base = defaultAdjust();
  return info ? main.deps.cameraDefaults.withCameraDefaults(base, info) : base;
}

/** The `Info` of the current photo, when it is known. */
export function currentInfo(s: Pick<StoreState, "current" | "infos">): Info | null {
  return s.current ? (s.infos[realPath(s.current)] ?? s.infos[s.current] ?? null) : null;
}

// Pending saves go out when the window is hidden or closed, not only when a folder is left,
// and quitting waits for them (a save that failed is tried once more).
flushOnLeave(flushSaves);
beforeExit(async () => (await flushSaves()) || flushSaves());
viewMemory.install();

export { realPath, variantId, expandVariants, sessionFolder, knownTab } from "./address";
export { lsGet, lsSet, lsJson, lsStrings, isJsonObject, isJsonArray, anyJson } from "./local";
export { resetTo } from "./editing";
export {
  newRecipe,
  defaultRecipes,
  serverRecipes,
  withServerRecipes,
  markRecipesFresh,
  markRecipesReady,
  recipesReady,
  loadRecipes,
  DEFAULT_RECIPE_NAMING,
  SERVER_RECIPE_IDS,
} from "./recipes";
export type { StoreState, StoreFields, StoreActions, UiActions, ViewFields, ViewFlag, Preset, History, Catalog } from "./state";
export { settings, SETTINGS_VERSION, RECENT_MAX } from "./settings";
export type { SidecarRecord } from "./record";
