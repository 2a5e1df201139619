// The renderers the page shares: the export renderer behind `withOffscreen`, the detection
// renderer, and the shader warm-up. Shader compilation can take seconds on a software GPU; a
// warm-up that was that slow once sets "halvane.slowCompile", and later warm-ups of the side
// renderers then wait for real use instead of competing with the viewer at start.

import { Renderer } from "./renderer";
import { gpuStep } from "./gpuStep";

export const SLOW_COMPILE_KEY = "halvane.slowCompile";
/** A warm-up slower than this marks compilation as slow. */
const SLOW_COMPILE_MS = 4000;

function offscreenCanvas(): HTMLCanvasElement | OffscreenCanvas {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(1, 1);
  return document.createElement("canvas");
}

function slowCompile(): boolean {
  try {
    return globalThis.localStorage?.getItem(SLOW_COMPILE_KEY) === "1";
  } catch {
    return false;
  }
}

function timedWarm(r: Renderer): Promise<void> {
  const t0 = performance.now();
  return r.warm().then(() => {
    if (performance.now() - t0 > SLOW_COMPILE_MS) {
      try {
        globalThis.localStorage?.setItem(SLOW_COMPILE_KEY, "1");
      } catch {
        /* storage unavailable: nothing to remember */
      }
    }
  });
}

let offscreen: Renderer | null = null;
let queue: Promise<unknown> = Promise.resolve();

/** A new export renderer in place of the shared one (after its GPU context was lost). */
export function freshOffscreen(): Renderer {
  const old = offscreen;
  offscreen = null;
  try {
    old?.dispose();
  } catch {
    /* a lost context has nothing left to free */
  }
  offscreen = new Renderer(offscreenCanvas(), { display: false });
  return offscreen;
}

/**
 * Runs `job` with the shared off-screen renderer, one job at a time in call order, once the
 * renderer is warm; a missing or lost renderer is replaced first. Result: the job's result.
 */
export function withOffscreen<T>(job: (r: Renderer) => T | Promise<T>): Promise<T> {
  const run = queue.then(async () => {
    if (!offscreen || offscreen.gl.isContextLost()) freshOffscreen();
    const r = offscreen!;
    await timedWarm(r);
    return job(r);
  });
  queue = run.catch(() => undefined);
  return run;
}

const displays: Renderer[] = [];

/**
 * Each viewer registers its canvas renderer so the warm-up compiles the programs it will use;
 * the result takes it off again (and only it).
 */
export function addDisplayRenderer(r: Renderer): () => void {
  displays.push(r);
  return () => {
    const i = displays.indexOf(r);
    if (i >= 0) displays.splice(i, 1);
  };
}

/** Starts compiling the renderer's programs in the background unless they are already warm. */
export function startShaderWarm(): void {
  try {
    const r = displays[displays.length - 1] ?? (offscreen && !offscreen.gl.isContextLost() ? offscreen : freshOffscreen());
    if (r.isWarm()) return;
    timedWarm(r).catch((e) => gpuStep.log(`shader warm-up failed: ${e instanceof Error ? e.message : String(e)}`));
  } catch (e) {
    gpuStep.log(`shader warm-up failed: ${e instanceof Error ? e.message : String(e)}`);
  }
}

let offscreenWarming = false;

/** Warms the export renderer; at once when compilation is known to be slow or a warm-up runs. */
export function warmOffscreen(): Promise<void> {
  if (slowCompile() || offscreenWarming) return Promise.resolve();
  offscreenWarming = true;
  return withOffscreen(() => undefined)
    .catch(() => undefined)
    .finally(() => {
      offscreenWarming = false;
    });
}

let detector: Renderer | null = null;
let detectorWarming = false;

/** The renderer the people detection develops its input with. */
export function detectionRenderer(): Renderer {
  if (!detector || detector.gl.isContextLost()) {
    try {
      detector?.dispose();
    } catch {
      /* already gone */
    }
    detector = new Renderer(offscreenCanvas(), { display: false });
  }
  return detector;
}

/** Warms the detection renderer; at once when compilation is known to be slow or a warm-up runs. */
export function warmDetector(): Promise<void> {
  if (slowCompile() || detectorWarming) return Promise.resolve();
  detectorWarming = true;
  let r: Renderer;
  try {
    r = detectionRenderer();
  } catch {
    detectorWarming = false;
    return Promise.resolve();
  }
  return timedWarm(r)
    .catch(() => undefined)
    .finally(() => {
      detectorWarming = false;
    });
}
