// The main window's start-up sequence: presets, the router's start-up answer, recipes, and
// the folder to open (the one asked for, else the home screen or the last folder).

import { api } from "../core/api";
import { loadRecipes, lsGet, lsJson, lsSet, markRecipesReady, useStore, type Preset } from "../store";
import { home, handleOpened, markStartupDone } from "./windowProtocol";

export interface Startup {
  open: string | null;
  selftest: string | null;
  perf: boolean;
  perfScenario: string | null;
}

export function readStartup(v: unknown): Startup {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  const str = (x: unknown) => (typeof x === "string" && x ? x : null);
  return { open: str(o.open), selftest: str(o.selftest), perf: o.perf === true, perfScenario: str(o.perfScenario) };
}

/** What to open at start: the asked-for path, nothing (home screen) or the last folder. */
export function folderToOpen(st: Startup, homeShown: boolean, lastFolder: string | null): string | null {
  if (st.open) return st.open;
  if (homeShown && !st.perf && !st.selftest) return null;
  return lastFolder;
}

export interface StartupDeps {
  startup: () => Promise<unknown>;
  readPresets: () => Promise<unknown>;
  loadRecipes: () => Promise<unknown>;
  openFolder: (path: string) => Promise<void>;
  afterOpen: () => Promise<void>;
}

const defaultDeps = (): StartupDeps => ({
  startup: () => api.startup(),
  readPresets: () => api.readPresets(),
  loadRecipes: async () => {
    const r = await loadRecipes(api.readSettings, api.writeSettings);
    if (r) useStore.setState({ recipes: r });
  },
  openFolder: (p) => useStore.getState().openFolder(p),
  afterOpen: () => handleOpened(),
});

export async function runStartup(deps: StartupDeps = defaultDeps()): Promise<Startup> {
  const presets = await deps.readPresets().catch(() => null);
  useStore.setState({ presets: Array.isArray(presets) ? (presets as Preset[]) : [] });
  const st = readStartup(await deps.startup().catch(() => null));
  if (!st.selftest) await deps.loadRecipes().catch(() => undefined);
  markRecipesReady();
  const path = folderToOpen(st, home.get(), lsGet("halvane.lastFolder"));
  // A performance run with its own folder leaves the user's last folder and recent list alone.
  const keep = st.perf && st.open ? { last: lsGet("halvane.lastFolder"), recent: lsGet("halvane.recent") } : null;
  if (path) await deps.openFolder(path).catch(() => undefined);
  if (keep) {
    if (keep.last !== null) lsSet("halvane.lastFolder", keep.last);
    if (keep.recent !== null) lsSet("halvane.recent", keep.recent);
  }
  markStartupDone();
  await deps.afterOpen().catch(() => undefined);
  return st;
}

/** Whenever a folder becomes open the home screen ends and the folder's time is noted. */
export function startLeavingHome(store: typeof useStore = useStore): () => void {
  return store.subscribe((s, p) => {
    const folder = s.listing?.path;
    if (!folder || folder === p.listing?.path) return;
    home.set(false);
    const at = lsJson<unknown>("halvane.recentAt", {});
    const times = at && typeof at === "object" && !Array.isArray(at) ? (at as Record<string, number>) : {};
    lsSet("halvane.recentAt", JSON.stringify({ ...times, [folder]: Date.now() }));
    const r = lsJson<unknown>("halvane.recent", []);
    const recent = Array.isArray(r) ? r.filter((x): x is string => typeof x === "string") : [];
    if (recent[0] !== folder) lsSet("halvane.recent", JSON.stringify([folder, ...recent.filter((x) => x !== folder)]));
  });
}
