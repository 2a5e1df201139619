// The renderers the page shares: the export renderer behind `withOffscreen`, the detection
// renderer behind `withDetector`, and the shader warm-up. Shader compilation can take seconds on a software GPU; a
// warm-up that was that slow once sets "halvane.slowCompile", and later warm-ups of the side
// renderers then wait for real use instead of competing with the viewer at start.

import { settings } from "../../store/settings";
import { Renderer } from "./renderer";
import { gpuStep } from "./gpuStep";

export const SLOW_COMPILE_KEY = settings.slowCompile.key;
/** A warm-up slower than this marks compilation as slow. */
const SLOW_COMPILE_MS = 4000;

function offscreenCanvas(): HTMLCanvasElement | OffscreenCanvas {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(1, 1);
  return document.createElement("canvas");
}

function slowCompile(): boolean {
  return settings.slowCompile.read();
}

function timedWarm(r: Renderer): Promise<void> {
  const t0 = performance.now();
  return r.warm().then(() => {
    if (performance.now() - t0 > SLOW_COMPILE_MS) settings.slowCompile.write(true);
  });
}

/**
 * A renderer off any canvas that runs jobs one at a time in call order, once warm, and holds no
 * photo between jobs: after each job its textures are freed (the compiled programs stay).
 */
class SideRenderer {
  private r: Renderer | null = null;
  private queue: Promise<unknown> = Promise.resolve();

  /** The live renderer, replacing a missing or lost one first. */
  get(): Renderer {
    if (!this.r || this.r.gl.isContextLost()) this.fresh();
    return this.r!;
  }

  peek(): Renderer | null {
    return this.r && !this.r.gl.isContextLost() ? this.r : null;
  }

  fresh(): Renderer {
    const old = this.r;
    this.r = null;
    try {
      old?.dispose();
    } catch {
      /* a lost context has nothing left to free */
    }
    this.r = new Renderer(offscreenCanvas(), { display: false });
    return this.r;
  }

  run<T>(job: (r: Renderer) => T | Promise<T>): Promise<T> {
    const run = this.queue.then(async () => {
      const r = this.get();
      await timedWarm(r);
      try {
        return await job(r);
      } finally {
        r.release();
      }
    });
    this.queue = run.catch(() => undefined);
    return run;
  }
}

const offscreen = new SideRenderer();
const detector = new SideRenderer();

/** A new export renderer in place of the shared one (after its GPU context was lost). */
export function freshOffscreen(): Renderer {
  return offscreen.fresh();
}

/**
 * Runs `job` with the shared off-screen renderer, one job at a time in call order, once the
 * renderer is warm; a missing or lost renderer is replaced first. Result: the job's result.
 * The photo the job set and every texture made for it are freed when it ends.
 */
export function withOffscreen<T>(job: (r: Renderer) => T | Promise<T>): Promise<T> {
  return offscreen.run(job);
}

/** `withOffscreen` for the renderer the people detection develops its input with. */
export function withDetector<T>(job: (r: Renderer) => T | Promise<T>): Promise<T> {
  return detector.run(job);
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
    const r = displays[displays.length - 1] ?? offscreen.peek() ?? offscreen.fresh();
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

let detectorWarming = false;

/** Warms the detection renderer; at once when compilation is known to be slow or a warm-up runs. */
export function warmDetector(): Promise<void> {
  if (slowCompile() || detectorWarming) return Promise.resolve();
  detectorWarming = true;
  let r: Renderer;
  try {
    r = detector.get();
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
