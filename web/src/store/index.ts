// The page's one store. Every edit lives here until its sidecar write has landed.

import { create } from "zustand";
import type { Info } from "../core/types";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import type { PersonPick } from "../portrait/people";
import { realPath } from "./address";
import { clipboardActions } from "./clipboard";
import { errorText, newBookkeeping, type Ctx } from "./context";
import { defaultDeps, type StoreDeps } from "./deps";
import { editingActions } from "./editing";
import { folderActions } from "./folder";
import { lsSet } from "./local";
import { sameJson, type SidecarRecord } from "./record";
import { createSaveQueue, flushOnLeave } from "./saves";
import { selectionActions } from "./selection";
import { initialFields, type StoreState } from "./state";
import { variantActions } from "./variants";
import { createViewMemory } from "./viewMemory";

export const SAVE_FAILED = "보정을 저장하지 못했어요 — 다시 저장을 시도할게요: ";
const RECIPE_SAVE_DELAY_MS = 500;
const BLOB_RELEASE_MS = 2000;

export function createHalvaneStore(overrides: Partial<StoreDeps> = {}) {
  const deps: StoreDeps = { ...defaultDeps(), ...overrides };
  const book = newBookkeeping();
  let failureShown = false;

  const saves = createSaveQueue({
    write: (address, record) => deps.api.writeSidecar(address, record),
    onFailure: (_address, err) => {
      deps.warn("save sidecar", err);
      // One text for a run of failures, however many photos are waiting; the next success ends the run.
      if (!failureShown) {
        failureShown = true;
        useStore.setState({ status: SAVE_FAILED + errorText(err) });
      }
    },
    onClear: () => {
      failureShown = false;
    },
  });

  let viewMemory: ReturnType<typeof createViewMemory> | null = null;
  let recipeTimer: ReturnType<typeof setTimeout> | null = null;

  const useStore = create<StoreState>()((set, get) => {
    const ctx: Ctx = {
      get,
      set: set as Ctx["set"],
      deps,
      saves,
      book,
      putRecord: (address: string, record: SidecarRecord) => {
        set((s) => ({ sidecars: { ...s.sidecars, [address]: record } }));
        saves.schedule(address, record);
      },
    };
    return {
      ...initialFields(),
      set: (partial) => set(partial),
      ...folderActions(ctx, { restoreView: (folder) => viewMemory?.restore(folder) }),
      ...selectionActions(ctx),
      ...variantActions(ctx),
      ...editingActions(ctx),
      ...clipboardActions(ctx),
      setBrowse: (partial) => {
        const browse = { ...get().browse, ...partial };
        set({ browse });
        lsSet("halvane.browse", JSON.stringify(browse));
      },
      togglePin: (id) => {
        const pins = get().pins.includes(id) ? get().pins.filter((p) => p !== id) : [...get().pins, id];
        set({ pins });
        lsSet("halvane.pins", JSON.stringify(pins));
      },
      setRecipe: (index, partial) => {
        const recipes = get().recipes.map((r, i) => (i === index ? { ...r, ...partial } : r));
        set({ recipes });
        if (recipeTimer) clearTimeout(recipeTimer);
        recipeTimer = setTimeout(() => {
          recipeTimer = null;
          void deps.api.writeSettings("recipes", get().recipes).catch((err) => deps.warn("save recipes", err));
        }, RECIPE_SAVE_DELAY_MS);
      },
    };
  });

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

  return { useStore, deps, saves, flushSaves, setThumb, currentAdjust, shownAdjust, personFace, viewMemory, book };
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

// Pending saves go out when the window is hidden or closed, not only when a folder is left.
flushOnLeave(flushSaves);
viewMemory.install();

export { realPath, variantId, expandVariants, sessionFolder, knownTab } from "./address";
export { lsGet, lsSet, lsJson } from "./local";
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
export type { StoreState, StoreFields, StoreActions, Preset, History, Catalog } from "./state";
export type { SidecarRecord } from "./record";
