// The self-test's export step: the current photo through the export loop into the self-test
// folder, and, in a performance run, full-size JPEGs of the first four photos with the time
// each step of the loop took.

import { api } from "../core/api";
import { useStore } from "../store";
import { joinPath, realPath } from "../store/address";
import { newRecipe } from "../store/recipes";
import { exportImages, type StepTimes } from "./exportImages";

export interface SelftestDeps {
  log: (text: string) => Promise<void>;
  lens: (lens: string, focal: number, aperture: number) => Promise<unknown>;
  exportImages: typeof exportImages;
  decode: (address: string) => Promise<unknown>;
  now: () => number;
}

const selftestDeps = (): SelftestDeps => ({
  log: (t) => api.log(t),
  lens: (l, f, a) => api.lensProfile(l, f, a),
  exportImages,
  decode: (a) => api.decode(a, true),
  now: () => performance.now(),
});

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

const emptyTimes = (): StepTimes => ({ photos: 0, decode: 0, prepare: 0, render: 0, post: 0, write: 0 });

/** Milliseconds per photo of each step, rounded to a tenth. */
function perImage(t: StepTimes): Record<string, number> {
  const n = Math.max(1, t.photos);
  const out: Record<string, number> = {};
  for (const k of ["decode", "prepare", "render", "post", "write"] as const) out[k] = Math.round((t[k] / n) * 10) / 10;
  return out;
}

export async function runExportSelftest(folder: string, perf: boolean, deps: SelftestDeps = selftestDeps()): Promise<void> {
  const s = useStore.getState();
  const photos = (s.listing?.images ?? []).map((e) => e.path);
  const current = s.current ?? photos[0] ?? null;
  const info = current ? (s.infos[realPath(current)] ?? null) : null;
  let lensName = "none";
  if (info?.lens) {
    const p = (await deps.lens(info.lens, 70, 8).catch(() => null)) as { name?: unknown } | null;
    if (p && typeof p.name === "string" && p.name) lensName = p.name;
  }
  await deps.log(`selftest lens=${lensName}`);

  const t0 = deps.now();
  let line: string;
  try {
    if (!current) throw new Error("no photo open");
    const recipe = newRecipe("selftest", { folder, longEdge: 1600, naming: "", subfolder: "", dpi: 72 });
    const [first] = await deps.exportImages([current], { recipes: [recipe], quiet: true });
    line = first ? `ok ${Math.round(deps.now() - t0)}ms ${first}` : `FAILED ${Math.round(deps.now() - t0)}ms ${useStore.getState().status}`;
  } catch (e) {
    line = `FAILED ${Math.round(deps.now() - t0)}ms ${message(e) || useStore.getState().status}`;
  }
  await deps.log(`selftest export ${line}`);
  if (!perf) return;

  const four = photos.slice(0, 4);
  if (!four.length) return;
  const times = emptyTimes();
  const recipe = newRecipe("perf", { folder: joinPath(folder, "perf"), longEdge: 0, quality: 90, naming: "", subfolder: "" });
  const p0 = deps.now();
  const written = await deps.exportImages(four, { recipes: [recipe], quiet: true, timing: times }).catch(() => [] as string[]);
  const each = Math.round((deps.now() - p0) / four.length);
  await deps.log(`perf export ${written.length} full JPEG: ${each}ms/image ${JSON.stringify(perImage(times))}`);
  const d0 = deps.now();
  for (const p of four) await deps.decode(p).catch(() => undefined);
  await deps.log(`perf decode half: ${Math.round((deps.now() - d0) / four.length)}ms/image`);
}
