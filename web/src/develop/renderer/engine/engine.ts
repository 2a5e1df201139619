// The viewer's way to the native engine. Opt-in: only when local storage "halvane.viewerEngine"
// says "native" ("force" skips the engine's hardware test; for tests on software rasterizers).
// The viewer's renderer then draws into a recorder whose frames go to the engine, which shows
// them beneath the page: the canvas is hidden and what lies behind it made transparent. Every
// request is synchronous, as the renderer's read-backs need their bytes at once. Any reply but
// 200, or any call the engine cannot replay, stops the engine for this page (a log line says
// why) and the viewer is rebuilt on WebGL2 from the photo it kept, as after a lost context.

import { engineEndpoint } from "../../../shell";
import { gpuStep } from "../gpuStep";
import type { Op, Rect } from "./frame";
import { asContext, Recorder, type FrameSink } from "./recorder";

export const ENGINE_KEY = "halvane.viewerEngine";
/** Frames the page may send before the engine has finished them; past that it waits. */
export const FRAMES_AHEAD = 2;

export type EngineMode = "off" | "native" | "force";

export function engineMode(storage: Pick<Storage, "getItem"> | null = globalThis.localStorage ?? null): EngineMode {
  let v: string | null = null;
  try {
    v = storage?.getItem(ENGINE_KEY) ?? null;
  } catch {
    // Storage refused (privacy settings): the engine stays off.
  }
  return v === "native" || v === "force" ? v : "off";
}

export interface Reply {
  status: number;
  body: Uint8Array;
}

/** One synchronous request to the engine; the query values are encoded here. */
export type EngineRequest = (path: string, query: Record<string, string>, body?: Uint8Array) => Reply;

/** Synchronous XMLHttpRequest (the only synchronous request a page has), bytes in and out. */
export function xhrRequest(base: string, headers: Record<string, string>): EngineRequest {
  return (path, query, body) => {
    const q = new URLSearchParams(query).toString();
    const x = new XMLHttpRequest();
    try {
      x.open(path === "/info" ? "GET" : "POST", `${base}${path}${q ? `?${q}` : ""}`, false);
      // A synchronous request cannot ask for an ArrayBuffer; this charset keeps every byte.
      x.overrideMimeType("text/plain; charset=x-user-defined");
      for (const [k, v] of Object.entries(headers)) x.setRequestHeader(k, v);
      x.send((body ?? new Uint8Array(0)) as Uint8Array<ArrayBuffer>);
    } catch (e) {
      return { status: 0, body: new TextEncoder().encode(e instanceof Error ? e.message : String(e)) };
    }
    const t = x.responseText;
    const out = new Uint8Array(t.length);
    for (let i = 0; i < t.length; i++) out[i] = t.charCodeAt(i) & 0xff;
    return { status: x.status, body: out };
  };
}

function textOf(r: Reply): string {
  return new TextDecoder().decode(r.body);
}

/** The colour behind the canvas as /bg's "r,g,b" (0 to 1), or null for one not given as rgb(). */
export function bgOf(css: string): string | null {
  const m = /^rgba?\(\s*([\d.]+)[ ,]+([\d.]+)[ ,]+([\d.]+)\s*(?:[,/]\s*([\d.]+%?)\s*)?\)$/.exec(css.trim());
  if (!m || (m[4] !== undefined && parseFloat(m[4]) === 0)) return null;
  return [m[1], m[2], m[3]].map((v) => String(Math.round((Number(v) / 255) * 1e4) / 1e4)).join(",");
}

export interface EngineLinkOptions {
  request: EngineRequest;
  force: boolean;
  /** The canvas's place in the window, in physical pixels. */
  rect: () => Rect;
  /** Called once when the engine ends (after /stop went out). */
  onEnd: (reason: string) => void;
  log?: (line: string) => void;
}

/**
 * One started engine, seen from the page: the frame sink of a recorder. It keeps the count of
 * frames it sent against the engine's count of frames finished, so it never runs more than
 * FRAMES_AHEAD ahead (a frame past that is sent with a wait).
 */
export class EngineLink implements FrameSink {
  private sent = 0;
  private done = 0;
  private over: string | null = null;

  private constructor(private readonly o: EngineLinkOptions) {}

  /** Starts the engine; null (and a log line) when it refuses. */
  static start(o: EngineLinkOptions): EngineLink | null {
    const r = o.request("/start", o.force ? { force: "1" } : {});
    if (r.status !== 200) {
      (o.log ?? gpuStep.log)(`viewer engine: start refused (${r.status} ${textOf(r)}), drawing with WebGL2`);
      return null;
    }
    return new EngineLink(o);
  }

  get ended(): string | null {
    return this.over;
  }

  /** Stops the engine (once); the viewer is told through onEnd. */
  end(reason: string): void {
    if (this.over !== null) return;
    this.over = reason;
    this.o.request("/stop", {});
    (this.o.log ?? gpuStep.log)(`viewer engine: ${reason}, drawing with WebGL2`);
    this.o.onEnd(reason);
  }

  /** Stops the engine because its viewer let go of the canvas; nothing falls back. */
  release(): void {
    if (this.over !== null) return;
    this.over = "released";
    this.o.request("/stop", {});
  }

  background(rgb: string): void {
    if (this.over === null) this.o.request("/bg", { rgb });
  }

  rect(): Rect {
    return this.o.rect();
  }

  frame(body: Uint8Array, wait: boolean): Uint8Array | null {
    if (this.over !== null) return null;
    const waiting = wait || this.sent - this.done >= FRAMES_AHEAD;
    const r = this.o.request("/frame", waiting ? { wait: "1" } : {}, body);
    this.sent++;
    if (r.status !== 200) {
      this.end(`frame refused (${r.status} ${textOf(r)})`);
      return null;
    }
    if (waiting) this.done = this.sent;
    else {
      const n = Number(textOf(r));
      if (!Number.isSafeInteger(n) || n < 0) {
        this.end(`frame answered with "${textOf(r).slice(0, 40)}"`);
        return null;
      }
      this.done = Math.max(this.done, n);
    }
    return r.body;
  }

  upload(op: Op, bytes: Uint8Array): boolean {
    if (this.over !== null) return false;
    const r = this.o.request("/tex", { op: JSON.stringify(op) }, bytes);
    if (r.status !== 200) this.end(`upload refused (${r.status} ${textOf(r)})`);
    return r.status === 200;
  }

  failed(reason: string): void {
    this.end(reason);
  }
}

/** A canvas stand-in whose context is the recorder; sizes are the real canvas's. */
export function recordingCanvas(real: { width: number; height: number }, recorder: Recorder): HTMLCanvasElement {
  const ctx = asContext(recorder);
  return {
    get width() {
      return real.width;
    },
    get height() {
      return real.height;
    },
    getContext: (kind: string) => (kind === "webgl2" ? ctx : null),
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  } as unknown as HTMLCanvasElement;
}

/** Makes what lies behind the canvas transparent and hides the canvas; returns the undo. */
function seeThrough(canvas: HTMLCanvasElement): { bg: string | null; undo: () => void } {
  const saved: [HTMLElement, string, string][] = [];
  let bg: string | null = null;
  for (let el: HTMLElement | null = canvas.parentElement; el; el = el.parentElement) {
    const css = getComputedStyle(el).backgroundColor;
    if (bg === null) bg = bgOf(css);
    saved.push([el, el.style.backgroundColor, el.style.backgroundImage]);
    el.style.backgroundColor = "transparent";
    el.style.backgroundImage = "none";
  }
  const visibility = canvas.style.visibility;
  canvas.style.visibility = "hidden";
  return {
    bg,
    undo: () => {
      canvas.style.visibility = visibility;
      for (const [el, c, i] of saved) {
        el.style.backgroundColor = c;
        el.style.backgroundImage = i;
      }
    },
  };
}

export interface EngineEnv {
  mode: () => EngineMode;
  endpoint: () => { base: string; headers: Record<string, string> } | null;
  request: (base: string, headers: Record<string, string>) => EngineRequest;
  log?: (line: string) => void;
}

/**
 * The page's use of the engine: one viewer at a time draws through it, and once it has ended
 * (refused, failed) it is not tried again on this page.
 */
export class EngineSession {
  private claimed = false;
  private refused = false;

  constructor(private readonly env: EngineEnv) {}

  /**
   * A recording canvas for the viewer's canvas when the engine is wanted, running and free;
   * null to draw with WebGL2. `fallBack` runs (after the current call returns) when the engine
   * ends; the canvas and what lies behind it look as before by then.
   */
  canvasFor(canvas: HTMLCanvasElement, fallBack: () => void): HTMLCanvasElement | null {
    const mode = this.env.mode();
    if (mode === "off" || this.claimed || this.refused) return null;
    const at = this.env.endpoint();
    if (!at) return null;
    const dpr = () => globalThis.devicePixelRatio || 1;
    let undo = () => undefined as void;
    const link = EngineLink.start({
      request: this.env.request(at.base, at.headers),
      force: mode === "force",
      rect: () => {
        const r = canvas.getBoundingClientRect();
        return [r.left * dpr(), r.top * dpr(), canvas.width, canvas.height];
      },
      onEnd: () => {
        this.refused = true;
        this.claimed = false;
        undo();
        setTimeout(fallBack, 0);
      },
      log: this.env.log,
    });
    if (!link) {
      this.refused = true;
      return null;
    }
    this.claimed = true;
    const shown = seeThrough(canvas);
    undo = shown.undo;
    if (shown.bg) link.background(shown.bg);
    const release = () => {
      if (link.ended !== null) return;
      link.release();
      this.claimed = false;
      undo();
    };
    return recordingCanvas(canvas, new Recorder(canvas, link, { release }));
  }
}

const session = new EngineSession({ mode: () => engineMode(), endpoint: engineEndpoint, request: xhrRequest });

/** The page's engine session's `canvasFor`. */
export function engineCanvas(canvas: HTMLCanvasElement, fallBack: () => void): HTMLCanvasElement | null {
  return session.canvasFor(canvas, fallBack);
}
