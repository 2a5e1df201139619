// The main window's start-up sequence: presets, the router's start-up answer, recipes, and
// the folder to open (the one asked for, else the home screen or the last folder).

import { api } from "../core/api";
import { markRecipesReady, settings, useStore } from "../store";
import { OPEN_FAILED, reportFailure } from "./report";
import { runExportSelftest } from "../export/selftest";
import { home, handleOpened, markStartupDone } from "./windowProtocol";
import { installPortraitEngine } from "../portrait/engine";

export interface Startup {
  open: string | null;
  selftest: string | null;
  perf: boolean;
  perfScenario: string | null;
  /** The app log as named to the user ("~" for the home folder). */
  logFile: string | null;
}

export function readStartup(v: unknown): Startup {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  const str = (x: unknown) => (typeof x === "string" && x ? x : null);
  return { open: str(o.open), selftest: str(o.selftest), perf: o.perf === true, perfScenario: str(o.perfScenario), logFile: str(o.logFile) };
}

let shownLog = "~/.local/state/halvane/halvane.log";
/** The app log the screens point the user to. */
export const appLogFile = (): string => shownLog;

/** What to open at start: the asked-for path, nothing (home screen) or the last folder. */
export function folderToOpen(st: Startup, homeShown: boolean, lastFolder: string | null): string | null {
  if (st.open) return st.open;
  if (homeShown && !st.perf && !st.selftest) return null;
  return lastFolder;
}

export interface StartupDeps {
  startup: () => Promise<unknown>;
  loadPresets: () => Promise<void>;
  loadRecipes: () => Promise<unknown>;
  openFolder: (path: string) => Promise<void>;
  afterOpen: () => Promise<void>;
  report: (err: unknown, what: string) => void;
  /** The self-test's export step, given the self-test folder. */
  selftest?: (folder: string, perf: boolean) => Promise<void>;
  /** The performance module, loaded only for a performance run. */
  perf?: () => Promise<PerfModule>;
}

export interface PerfModule {
  startPerfMon: (label: string) => void;
  perfScenario: (cold: boolean) => Promise<void>;
  skinCheck: (folder: string) => Promise<void>;
  gateRender: (folder: string) => Promise<void>;
}

/** Runs a performance run's scenario: "skin:<folder>", "gate:<folder>", or the portrait scenario ("cold" or warm). */
export function runPerfScenario(m: PerfModule, name: string): Promise<void> {
  if (name.startsWith("skin:")) return m.skinCheck(name.slice(5));
  if (name.startsWith("gate:")) return m.gateRender(name.slice(5));
  return m.perfScenario(name === "cold");
}

export const RECIPES_FAILED = "내보내기 설정을 읽지 못했어요";
export const PRESETS_FAILED = "프리셋을 읽지 못했어요";

const defaultDeps = (): StartupDeps => ({
  startup: () => api.startup(),
  loadPresets: () => useStore.getState().loadPresets(),
  loadRecipes: () => useStore.getState().loadRecipes(),
  openFolder: (p) => useStore.getState().openFolder(p),
  afterOpen: () => handleOpened(),
  report: reportFailure,
  selftest: (folder, perf) => runExportSelftest(folder, perf),
  perf: () => import("../portrait/perf"),
});

export async function runStartup(deps: StartupDeps = defaultDeps()): Promise<Startup> {
  await deps.loadPresets().catch((e: unknown) => deps.report(e, PRESETS_FAILED));
  const st = readStartup(await deps.startup().catch(() => null));
  if (st.logFile) shownLog = st.logFile;
  const perf = st.perf && !st.selftest && deps.perf ? deps.perf() : null;
  if (perf) void perf.then((m) => m.startPerfMon(st.open ?? "")).catch((e: unknown) => deps.report(e, "perf"));
  if (!st.selftest) await deps.loadRecipes().catch((e: unknown) => deps.report(e, RECIPES_FAILED));
  markRecipesReady();
  const path = folderToOpen(st, home.get(), settings.lastFolder.read() || null);
  // A performance run with its own folder leaves the user's last folder and recent list alone.
  const keep = st.perf && st.open ? { last: settings.lastFolder.read(), recent: settings.recent.read() } : null;
  if (path) await deps.openFolder(path).catch((e: unknown) => deps.report(e, OPEN_FAILED));
  if (keep) {
    if (keep.last) settings.lastFolder.write(keep.last);
    settings.recent.write(keep.recent);
  }
  markStartupDone();
  await deps.afterOpen().catch((e: unknown) => deps.report(e, OPEN_FAILED));
  // A self-test named by a folder exports into it (after start-up has ended, which it does not
  // hold up); the host's own self-tests have plain names.
  if (st.selftest?.startsWith("/")) void deps.selftest?.(st.selftest, st.perf).catch((e: unknown) => deps.report(e, "selftest"));
  const scenario = st.perfScenario;
  if (perf && scenario) void perf.then((m) => runPerfScenario(m, scenario)).catch((e: unknown) => deps.report(e, "perf"));
  return st;
}

let started: Promise<Startup> | null = null;

/** The start-up sequence, once per page however often the main root mounts. */
export function startupOnce(): Promise<Startup> {
  installPortraitEngine();
  return (started ??= runStartup());
}

/** Whenever a folder becomes open the home screen ends and the folder's time is noted. */
export function startLeavingHome(store: typeof useStore = useStore): () => void {
  return store.subscribe((s) => s.listing?.path, (folder) => {
    if (!folder) return;
    home.set(false);
    settings.recent.add(folder);
    // Times of folders that fell off the recent list would otherwise pile up for ever.
    const recent = new Set(settings.recent.read());
    const at = Object.fromEntries(Object.entries(settings.recentAt.read()).filter(([p]) => recent.has(p)));
    settings.recentAt.write({ ...at, [folder]: Date.now() });
  });
}
