// The viewer's renderer twice over one photo: straight on WebGL2 ("direct"), and through the
// recorder whose frames a reference replayer applies to a second WebGL2 canvas ("replay").
// The driving check compares their pictures and read-backs.

import { defaultAdjust, normalizeAdjust } from "../../src/develop/adjust";
import type { DecodedFrame } from "../../src/core/frame";
import type { Info } from "../../src/core/types";
import { floatToHalf } from "../../src/develop/renderer/colour";
import { Renderer } from "../../src/develop/renderer/renderer";
import { EngineLink, EngineSession, recordingCanvas, xhrRequest, type EngineRequest } from "../../src/develop/renderer/engine/engine";
import { Viewer, storeTool } from "../../src/develop/renderer/viewer";
import { createStore } from "zustand/vanilla";
import { decodeFrame, encodeFrame } from "../../src/develop/renderer/engine/frame";
import { asContext, Recorder, type FrameSink } from "../../src/develop/renderer/engine/recorder";
import { Replay } from "./replay";
import { gpuStep } from "../../src/develop/renderer/gpuStep";

const direct = document.getElementById("direct") as HTMLCanvasElement;
const replayCanvas = document.getElementById("replay") as HTMLCanvasElement;
const replayGl = replayCanvas.getContext("webgl2", { alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false, preserveDrawingBuffer: false })!;
const replay = new Replay(replayGl);
const stats = { frames: 0, uploads: 0, waited: 0, ops: {} as Record<string, number>, failed: null as string | null };

const sink: FrameSink = {
  frame: (body, wait) => {
    stats.frames++;
    if (wait) stats.waited++;
    for (const op of decodeFrame(body)?.header.ops ?? []) stats.ops[op.op] = (stats.ops[op.op] ?? 0) + 1;
    return replay.frame(body);
  },
  upload: (op, bytes) => {
    stats.uploads++;
    replay.upload(op, bytes);
    return true;
  },
  rect: () => [0, 0, replayCanvas.width, replayCanvas.height],
  failed: (reason) => void (stats.failed = reason),
};
// With ?engine=TOKEN the frames go to the native engine's routes (proxied to a headless host
// as this page's own /engine/) instead of the reference replay; its canvas is read back
// through the engine.
const engineToken = new URLSearchParams(location.search).get("engine");
const engineRequest = engineToken === null ? null : xhrRequest(`${location.origin}/engine`, { "x-hv-token": engineToken });
let engineLink: EngineLink | null = null;
let engineEnd: string | null = null;
if (engineRequest !== null) {
  engineLink = EngineLink.start({
    request: engineRequest,
    force: true,
    rect: () => [0, 0, replayCanvas.width, replayCanvas.height],
    onEnd: (reason) => void (engineEnd = reason),
    log: (line) => void (engineEnd ??= line),
  });
}

// On llvmpipe the first draw of a program under new texture formats and sampling compiles the
// driver's code for it: with an empty shader cache the first frames take tens of seconds, far
// past the 4 s in which the host answers a waiting request. So that the comparison does not
// hinge on that, each frame goes to an engine that has finished the ones before it (its /info),
// and a waited frame's draws go ahead of its read-back as a frame of their own.
let sentToEngine = 0;
function engineFramesDone(): number | null {
  const r = engineRequest!("/info", {});
  if (r.status !== 200) return null;
  const frames = (JSON.parse(new TextDecoder().decode(r.body)) as { stats?: { frames?: number } | null }).stats?.frames;
  return typeof frames === "number" ? frames : null;
}
function catchUp() {
  const until = performance.now() + 240000;
  for (;;) {
    const done = engineFramesDone();
    if (done === null || done >= sentToEngine || performance.now() > until) return;
    // A synchronous caller cannot sleep: spin a little between the questions.
    for (const t = performance.now() + 50; performance.now() < t; );
  }
}
function toEngine(body: Uint8Array, wait: boolean): Uint8Array | null {
  catchUp();
  const f = wait ? decodeFrame(body) : null;
  const ops = f?.header.ops ?? [];
  if (f && ops.length > 1 && ops[ops.length - 1].op === "read") {
    sentToEngine++;
    if (engineLink!.frame(encodeFrame({ ...f.header, ops: ops.slice(0, -1) }, f.bin), false) === null) return null;
    catchUp();
    body = encodeFrame({ ...f.header, ops: ops.slice(-1) }, f.bin);
  }
  sentToEngine++;
  return engineLink!.frame(body, wait);
}

const wire: FrameSink = engineLink
  ? {
      frame: (body, wait) => {
        stats.frames++;
        if (wait) stats.waited++;
        for (const op of decodeFrame(body)?.header.ops ?? []) stats.ops[op.op] = (stats.ops[op.op] ?? 0) + 1;
        return toEngine(body, wait);
      },
      upload: (op, bytes) => {
        stats.uploads++;
        return engineLink!.upload(op, bytes);
      },
      rect: () => engineLink!.rect(),
      failed: (reason) => {
        stats.failed = reason;
        engineLink!.failed(reason);
      },
    }
  : sink;
const recorder = new Recorder(replayCanvas, wire);
const renderers = { direct: new Renderer(direct, { display: true }), replay: new Renderer(recordingCanvas(replayCanvas, recorder), { display: true }) };

/** A raw-like photo: smooth ramps with fine detail, so every pass has something to change. */
function photo(w: number, h: number): DecodedFrame {
  const info = { width: w, height: h, rawWidth: w, rawHeight: h, flip: 0, camMul: [2, 1, 1.5, 1], preMul: [1, 1, 1, 1], rgbCam: [[1, 0, 0], [0, 1, 0], [0, 0, 1]], camXyz: [], iso: 100, shutter: 0, aperture: 0, focalLen: 0, timestamp: 0, make: "", model: "", lens: "", kind: "raw" } as unknown as Info;
  const data = new Uint16Array(w * h * 3);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 3;
      const fine = ((x * 7 + y * 13) % 11) / 110;
      data[i] = floatToHalf(0.05 + (0.6 * x) / w + fine);
      data[i + 1] = floatToHalf(0.1 + (0.5 * y) / h);
      data[i + 2] = floatToHalf(0.2 + 0.3 * Math.abs(Math.sin(x / 9)) + fine);
    }
  return { info, width: w, height: h, data, half: false };
}

function pixels(gl: WebGL2RenderingContext): Uint8Array {
  const out = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, out);
  return out;
}

let frame: DecodedFrame | null = null;

const api = {
  load(w: number, h: number) {
    frame = photo(w, h);
    for (const r of Object.values(renderers)) r.setSource(frame);
  },
  /** Draws both with the record patch and view; the largest channel difference and where. */
  draw(patch: Record<string, unknown>, scale: number, offX: number, offY: number) {
    const prep = { adjust: normalizeAdjust({ ...defaultAdjust(), ...patch }), info: frame!.info, fullW: frame!.width, fullH: frame!.height };
    renderers.direct.prepare(prep);
    renderers.direct.draw({ scale, offX, offY }, { bg: [0.1, 0.1, 0.12] });
    const a = pixels(direct.getContext("webgl2")!);
    renderers.replay.prepare(prep);
    renderers.replay.draw({ scale, offX, offY }, { bg: [0.1, 0.1, 0.12] });
    recorder.send();
    const b = engineLink ? pixels(asContext(recorder)) : pixels(replayGl);
    let max = 0;
    let at = -1;
    for (let i = 0; i < a.length; i++) {
      const d = Math.abs(a[i] - b[i]);
      if (d > max) [max, at] = [d, i];
    }
    const nonBg = a.filter((v, i) => i % 4 === 0 && Math.abs(v - 26) > 3).length;
    return { max, at, a: Array.from(a.subarray(at - (at % 4), at - (at % 4) + 4)), b: Array.from(b.subarray(at - (at % 4), at - (at % 4) + 4)), nonBg };
  },
  /** What both renderers read back at a canvas point (the replay's through a waited frame). */
  readPixel: (x: number, y: number) => [renderers.direct.readPixel(x, y), renderers.replay.readPixel(x, y)],
  pick: (x: number, y: number) => [renderers.direct.pickOutput(x, y), renderers.replay.pickOutput(x, y)],
  histogram: async () => [await renderers.direct.histogramAsync(), await renderers.replay.histogramAsync()],
  stats: () => ({ ...stats, replayOps: replay.ops }),
  /** With ?engine: null while the engine runs, else why it did not start or ended. */
  engine: () => (engineToken === null ? "no engine asked for" : engineLink && engineEnd === null ? null : (engineEnd ?? "start refused")),
};

/**
 * The seam: a viewer whose engine (the reference replay behind a stand-in for the routes) fails
 * after `n` frames; the viewer must be rebuilt on WebGL2 and draw what WebGL2 draws.
 */
async function seam(n: number, patch: Record<string, unknown>) {
  if (!frame) api.load(300, 200);
  // Out of the document: here a third canvas of the page's document got its WebGL2 context
  // already lost (headless Chromium, SwiftShader); the viewer does not mind where its canvas is.
  const box = document.createElement("div");
  box.style.backgroundColor = "rgb(29, 29, 31)";
  const canvas = Object.assign(document.createElement("canvas"), { width: 128, height: 96 });
  box.append(canvas);
  // A replay of its own on the replay canvas's context: Chromium keeps few live contexts.
  const seamReplay = new Replay(replayGl);
  const calls: string[] = [];
  const logs: string[] = [];
  let frames = 0;
  const ok = (s = "") => ({ status: 200, body: new TextEncoder().encode(s) });
  const request: EngineRequest = (path, _query, body) => {
    calls.push(path);
    if (path === "/frame") {
      if (frames >= n) return { status: 500, body: new TextEncoder().encode("GPU: device lost") };
      const reads = seamReplay.frame(body!);
      return _query.wait ? { status: 200, body: reads } : ok(String(frames++));
    }
    if (path === "/tex") seamReplay.upload(JSON.parse(_query.op), body!);
    return ok();
  };
  gpuStep.log = (l) => void logs.push(l);
  const session = new EngineSession({ mode: () => "force", endpoint: () => ({ base: "", headers: {} }), request: () => request, log: (l) => logs.push(l) });
  const viewer = new Viewer({ tool: storeTool(createStore(() => ({ tool: "hand" }))), engine: (c, fallBack) => session.canvasFor(c, fallBack) });
  const first = viewer.attach(canvas);
  const hiddenWhileEngine = canvas.style.visibility;
  const prep = { adjust: normalizeAdjust({ ...defaultAdjust(), ...patch }), info: frame!.info, fullW: frame!.width, fullH: frame!.height };
  viewer.show(frame!, prep);
  const until = performance.now() + 20000;
  while (viewer.renderer === first && performance.now() < until) {
    viewer.update(prep);
    await new Promise((r) => setTimeout(r, 50));
  }
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const r = viewer.renderer;
  if (!r) throw new Error(`no renderer after the seam: ${logs.join("; ")}`);
  const view = viewer.view;
  renderers.direct.prepare(prep);
  renderers.direct.draw(view, viewer.options);
  const points = [
    [20, 20],
    [64, 48],
    [100, 70],
  ];
  const out = {
    rebuilt: r !== first,
    hiddenWhileEngine,
    visibility: canvas.style.visibility,
    box: box.style.backgroundColor,
    framesBeforeFailure: frames,
    stops: calls.filter((c) => c === "/stop").length,
    logs,
    viewer: points.map(([x, y]) => r.readPixel(x, y)),
    direct: points.map(([x, y]) => renderers.direct.readPixel(x, y)),
  };
  viewer.dispose();
  return out;
}

(window as unknown as { hv: typeof api; hvReady: boolean }).hv = { ...api, seam } as unknown as typeof api;
(window as unknown as { hvReady: boolean }).hvReady = true;
