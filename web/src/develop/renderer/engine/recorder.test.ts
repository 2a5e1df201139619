import { describe, expect, it } from "vitest";
import { defaultAdjust, normalizeAdjust } from "../../adjust";
import type { DecodedFrame } from "../../../core/frame";
import type { Info } from "../../../core/types";
import { floatToHalf } from "../colour";
import { WARM_PROGRAMS, fragmentSource } from "../programs";
import { Renderer } from "../renderer";
import { decodeFrame, rangeOf, type Op } from "./frame";
import { recordingCanvas } from "./engine";
import { asContext, GL, Recorder, UPLOAD_BYTES, type FrameSink } from "./recorder";

interface Sent {
  kind: "frame" | "upload" | "failed";
  body?: Uint8Array;
  wait?: boolean;
  op?: Op;
  reason?: string;
}

/** A sink that keeps what it was given; `reply` answers waited frames. */
function sink(reply: (body: Uint8Array) => Uint8Array | null = () => new Uint8Array(0)) {
  const sent: Sent[] = [];
  const s: FrameSink = {
    frame: (body, wait) => {
      sent.push({ kind: "frame", body, wait });
      return wait ? reply(body) : new Uint8Array(0);
    },
    upload: (op, bytes) => {
      sent.push({ kind: "upload", op, body: bytes.slice() });
      return true;
    },
    rect: () => [10, 20, 4, 2],
    failed: (reason) => void sent.push({ kind: "failed", reason }),
  };
  return { s, sent };
}

/** A recorder whose frames go out only when the test says so. */
function recorder(k = sink(), w = 4, h = 2) {
  const queued: (() => void)[] = [];
  const r = new Recorder({ width: w, height: h }, k.s, { schedule: (f) => queued.push(f), now: () => 1000 });
  const tick = () => queued.splice(0).forEach((f) => f());
  return { r, gl: asContext(r), tick, sent: k.sent };
}

const VS = "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }";
const FS = `#version 300 es
precision highp float;
uniform vec2 uA;
uniform sampler2D uS;
uniform float uB[2];
uniform bool uUnused;
out vec4 o;
void main() { o = texture(uS, uA) * uB[1]; }`;

function link(gl: WebGL2RenderingContext, fs = FS): WebGLProgram {
  const v = gl.createShader(gl.VERTEX_SHADER)!;
  gl.shaderSource(v, VS);
  const f = gl.createShader(gl.FRAGMENT_SHADER)!;
  gl.shaderSource(f, fs);
  const p = gl.createProgram()!;
  gl.attachShader(p, v);
  gl.attachShader(p, f);
  gl.linkProgram(p);
  return p;
}

/** The engine's reading of a frame, by the wire rules alone: what it finds wrong, empty when nothing. */
function faultsOf(body: Uint8Array, known: { sources: string[]; unames: Map<number, number> }): string[] {
  const faults: string[] = [];
  const f = decodeFrame(body);
  if (!f) return ["envelope"];
  const n = new DataView(body.buffer, body.byteOffset).getUint32(0, true);
  if ((4 + n + ((4 - (n % 4)) % 4)) % 4 !== 0) faults.push("binary area not on a multiple of 4");
  const { header, bin } = f;
  if (JSON.stringify(Object.keys(header)) !== '["rect","t","ops"]') faults.push(`keys ${Object.keys(header)}`);
  if (!Array.isArray(header.rect) || header.rect.length !== 4) faults.push("rect");
  const int = (v: unknown) => Number.isSafeInteger(v) && (v as number) >= 0;
  const ranges: [number, number][] = [];
  for (const op of header.ops) {
    const where = `${op.op} ${JSON.stringify(op).slice(0, 80)}`;
    for (const key of ["bytes", "u"] as const) {
      if (!(key in op)) continue;
      const data = rangeOf(bin, op[key]);
      if (!data) faults.push(`${where}: ${key} outside the area`);
      else if ((op[key] as number[])[0] % 4 !== 0) faults.push(`${where}: ${key} not on a multiple of 4`);
      else ranges.push(op[key] as [number, number]);
    }
    switch (op.op) {
      case "sources":
        known.sources.push(...(op.list as string[]));
        break;
      case "unames":
        for (const [name] of op.names as [string, number][]) if (!/^\w+\[\d+\]$/.test(name)) faults.push(`${where}: name ${name}`);
        known.unames.set(op.p as number, (op.names as [string, number][]).reduce((s, [, c]) => s + c, 0));
        break;
      case "draw": {
        if (!int(op.fs) || (op.fs as number) >= known.sources.length) faults.push(`${where}: fs`);
        const count = known.unames.get(op.prog as number);
        if (count === undefined) faults.push(`${where}: no unames before the draw`);
        else if ((op.u as number[])[1] !== 4 * count) faults.push(`${where}: ${(op.u as number[])[1]} uniform bytes for ${count} values`);
        if (!int(op.target)) faults.push(`${where}: target`);
        if (!Array.isArray(op.viewport) || op.viewport.length !== 4) faults.push(`${where}: viewport`);
        for (const [unit, row] of Object.entries(op.units as Record<string, Record<string, number>>)) {
          if (!/^\d+$/.test(unit)) faults.push(`${where}: unit ${unit}`);
          for (const [t, id] of Object.entries(row)) if (!["3553", "35866", "32879"].includes(t) || !int(id)) faults.push(`${where}: unit ${unit} ${t}`);
        }
        break;
      }
      case "tex":
      case "sub":
        for (const k of ["tex", "w", "h", "d", "level"]) if (!int(op[k])) faults.push(`${where}: ${k}`);
        if (op.op === "tex" && !["2", "3", "array"].includes(String(op.dim))) faults.push(`${where}: dim`);
        if ("bytes" in op && (op.bytes as number[])[1] >= UPLOAD_BYTES) faults.push(`${where}: large data in the frame`);
        break;
      case "param":
      case "mip":
      case "del":
      case "clear":
      case "blit":
      case "read":
        break;
      default:
        faults.push(`${where}: unknown op`);
    }
  }
  // One piece of data once: no two different ranges overlap.
  const sorted = [...new Map(ranges.map((r) => [`${r[0]}:${r[1]}`, r])).values()].sort((a, b) => a[0] - b[0]);
  for (let i = 1; i < sorted.length; i++) if (sorted[i][0] < sorted[i - 1][0] + sorted[i - 1][1]) faults.push(`overlapping ranges ${sorted[i - 1]} ${sorted[i]}`);
  return faults;
}

describe("the recorder's frames", () => {
  it("are, byte for byte, the envelope, ops and binary area the engine reads", () => {
    const { gl, tick, sent } = recorder();
    const photo = gl.createTexture(); // 1
    gl.bindTexture(gl.TEXTURE_2D, photo);
    // Two RGB rows of 3 bytes with the default 4-byte row alignment: the pad byte is left out.
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, 1, 2, 0, gl.RGB, gl.UNSIGNED_BYTE, new Uint8Array([1, 2, 3, 99, 4, 5, 6]));
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    const work = gl.createTexture(); // 2
    gl.activeTexture(gl.TEXTURE0 + 15);
    gl.bindTexture(gl.TEXTURE_2D, work);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA16F, 4, 2);
    gl.bindTexture(gl.TEXTURE_2D, null);
    gl.activeTexture(gl.TEXTURE0);
    const fb = gl.createFramebuffer(); // 3
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, work, 0);
    const p = link(gl); // shaders 4, 5, program 6
    gl.useProgram(p);
    expect(gl.getUniformLocation(p, "uUnused")).toBeNull();
    expect(gl.getUniformLocation(p, "uB[2]")).toBeNull();
    gl.uniform2f(gl.getUniformLocation(p, "uA"), 0.5, 0.25);
    gl.uniform1i(gl.getUniformLocation(p, "uS"), 0);
    gl.uniform1fv(gl.getUniformLocation(p, "uB"), [1, 2]);
    gl.viewport(0, 0, 4, 2);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    expect(sent).toEqual([]);
    tick();

    const header =
      `{"rect":[10,20,4,2],"t":1000,"ops":[` +
      `{"op":"tex","tex":1,"dim":2,"level":0,"w":1,"h":2,"d":1,"internal":6407,"format":6407,"type":5121,"bytes":[0,6]},` +
      `{"op":"param","tex":1,"pname":10241,"value":9728},` +
      `{"op":"tex","tex":2,"dim":2,"level":0,"w":4,"h":2,"d":1,"internal":34842,"format":6408,"type":5131},` +
      `{"op":"sources","list":[${JSON.stringify(FS)}]},` +
      `{"op":"unames","p":6,"names":[["uA[0]",2],["uS[0]",1],["uB[0]",1],["uB[1]",1]]},` +
      `{"op":"draw","fs":0,"prog":6,"u":[8,20],"units":{"0":{"3553":1}},"target":2,"viewport":[0,0,4,2]},` +
      `{"op":"draw","fs":0,"prog":6,"u":[8,20],"units":{"0":{"3553":1}},"target":0,"viewport":[0,0,4,2]}]}`;
    const text = new TextEncoder().encode(header);
    const pad = (4 - (text.length % 4)) % 4;
    const floats = new Uint8Array(new Float32Array([0.5, 0.25, 0, 1, 2]).buffer);
    const want = new Uint8Array(4 + text.length + pad + 8 + 20);
    new DataView(want.buffer).setUint32(0, text.length, true);
    want.set(text, 4);
    want.set([1, 2, 3, 4, 5, 6, 0, 0], 4 + text.length + pad);
    want.set(floats, 4 + text.length + pad + 8);
    expect(sent.map((s) => [s.kind, s.wait])).toEqual([["frame", false]]);
    expect(Array.from(sent[0].body!)).toEqual(Array.from(want));
  });

  it("send unames again only when an element appears or changes its number of values", () => {
    const { gl, tick, sent } = recorder();
    const p = link(gl);
    gl.useProgram(p);
    const draw = () => gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.uniform2f(gl.getUniformLocation(p, "uA"), 1, 2);
    draw();
    gl.uniform2f(gl.getUniformLocation(p, "uA"), 3, 4); // new values only
    draw();
    gl.uniform1f(gl.getUniformLocation(p, "uB[1]"), 5); // a new element
    draw();
    tick();
    const { header, bin } = decodeFrame(sent[0].body!)!;
    expect(header.ops.filter((o) => o.op === "unames").map((o) => o.names)).toEqual([[["uA[0]", 2]], [["uA[0]", 2], ["uB[1]", 1]]]);
    const us = header.ops.filter((o) => o.op === "draw").map((o) => Array.from(new Float32Array(rangeOf(bin, o.u)!.slice().buffer)));
    expect(us).toEqual([[1, 2], [3, 4], [3, 4, 5]]);
  });

  it("transposes a 3 x 3 matrix sent with the transpose flag into column order", () => {
    const { gl, tick, sent } = recorder();
    const p = link(gl, "#version 300 es\nprecision highp float;\nuniform mat3 uM;\nout vec4 o;\nvoid main() { o = vec4(uM[0], 1.0); }");
    gl.useProgram(p);
    gl.uniformMatrix3fv(gl.getUniformLocation(p, "uM"), true, [1, 2, 3, 4, 5, 6, 7, 8, 9]);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    tick();
    const { header, bin } = decodeFrame(sent[0].body!)!;
    const draw = header.ops.find((o) => o.op === "draw")!;
    expect(Array.from(new Float32Array(rangeOf(bin, draw.u)!.slice().buffer))).toEqual([1, 4, 7, 2, 5, 8, 3, 6, 9]);
  });

  it("sends pixel data of 262144 bytes or more through the upload, after the ops before it", () => {
    const { gl, tick, sent } = recorder();
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    const big = new Uint8Array(UPLOAD_BYTES).map((_, i) => i & 255);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 256, 256, 0, gl.RGBA, gl.UNSIGNED_BYTE, big);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 1, UPLOAD_BYTES / 4 - 1, gl.RGBA, gl.UNSIGNED_BYTE, big.subarray(4));
    tick();
    expect(sent.map((s) => s.kind)).toEqual(["frame", "upload", "frame"]);
    expect(decodeFrame(sent[0].body!)!.header.ops.map((o) => o.op)).toEqual(["param"]);
    expect(sent[1].op).toEqual({ op: "tex", tex: 1, dim: 2, level: 0, w: 256, h: 256, d: 1, internal: GL.RGBA8, format: GL.RGBA, type: GL.UNSIGNED_BYTE });
    expect(sent[1].body).toEqual(big);
    const sub = decodeFrame(sent[2].body!)!;
    expect(sub.header.ops[0]).toMatchObject({ op: "sub", bytes: [0, UPLOAD_BYTES - 4] });
    expect(rangeOf(sub.bin, sub.header.ops[0].bytes)).toEqual(big.subarray(4));
  });

  it("reads back through a frame sent at once with a wait, into an array or a pixel-pack buffer", () => {
    const floats = new Float32Array([0.25, 0.5, 0.75, 1]);
    const { gl, tick, sent } = recorder(sink(() => new Uint8Array(floats.buffer)));
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA32F, 1, 1);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t, 0);
    const out = new Float32Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.FLOAT, out);
    expect(Array.from(out)).toEqual(Array.from(floats));
    expect(sent.map((s) => [s.kind, s.wait])).toEqual([["frame", true]]);
    expect(decodeFrame(sent[0].body!)!.header.ops.map((o) => o.op)).toEqual(["tex", "read"]);
    expect(decodeFrame(sent[0].body!)!.header.ops[1]).toEqual({ op: "read", source: 1, x: 0, y: 0, w: 1, h: 1, format: GL.RGBA, type: GL.FLOAT });
    // The renderer's asynchronous read: a pack buffer, a fence, then the buffer's bytes.
    const buf = gl.createBuffer();
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buf);
    gl.bufferData(gl.PIXEL_PACK_BUFFER, 16, gl.STREAM_READ);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.FLOAT, 0);
    const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    expect(gl.clientWaitSync(sync!, 0, 0)).not.toBe(gl.TIMEOUT_EXPIRED);
    const back = new Float32Array(4);
    gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, back);
    expect(Array.from(back)).toEqual(Array.from(floats));
    tick();
    expect(sent.filter((s) => s.kind === "failed")).toEqual([]);
  });

  // Each call the engine cannot replay ends the recording once, and nothing is sent after it.
  it.each<[string, (gl: WebGL2RenderingContext) => void]>([
    ["instanced draws", (gl) => gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, 2)],
    ["blended draws", (gl) => (gl.enable(gl.BLEND), gl.drawArrays(gl.TRIANGLES, 0, 3))],
    ["vertex arrays", (gl) => (gl.enableVertexAttribArray(0), gl.drawArrays(gl.TRIANGLES, 0, 3))],
    ["other geometry", (gl) => gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)],
    [
      "a texture layer as target",
      (gl) => {
        const fb = gl.createFramebuffer();
        gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
        gl.framebufferTextureLayer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.createTexture(), 0, 1);
        gl.drawArrays(gl.TRIANGLES, 0, 3);
      },
    ],
    ["uploads from images", (gl) => (gl.bindTexture(gl.TEXTURE_2D, gl.createTexture()), (gl.texImage2D as (...a: unknown[]) => void)(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, {}))],
    ["reads in RGB", (gl) => gl.readPixels(0, 0, 1, 1, gl.RGB, gl.UNSIGNED_BYTE, new Uint8Array(3))],
    ["a call it does not know", (gl) => gl.copyTexImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 0, 0, 1, 1, 0)],
  ])("%s end the recording", (_name, call) => {
    const { r, gl, tick, sent } = recorder();
    const p = link(gl);
    gl.useProgram(p);
    call(gl);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    tick();
    expect(sent.map((s) => s.kind)).toEqual(["failed"]);
    expect(r.failure).toMatch(/not replayed by the engine/);
  });

  it("ends when the engine refuses a frame, and sends nothing more", () => {
    const { r, gl, tick, sent } = recorder(sink(() => null));
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, 1, 1);
    const out = new Uint8Array(4).fill(7);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    tick();
    expect(sent.map((s) => s.kind)).toEqual(["frame", "failed"]);
    expect(r.failure).toBe("the engine refused a frame");
    expect(Array.from(out)).toEqual([7, 7, 7, 7]);
  });
});

function photo(w: number, h: number): DecodedFrame {
  const info = {
    width: w,
    height: h,
    rawWidth: w,
    rawHeight: h,
    flip: 0,
    camMul: [2, 1, 1.5, 1],
    preMul: [1, 1, 1, 1],
    rgbCam: [
      [1, 0, 0],
      [0, 1, 0],
      [0, 0, 1],
    ],
    camXyz: [],
    iso: 100,
    shutter: 0,
    aperture: 0,
    focalLen: 0,
    timestamp: 0,
    make: "",
    model: "",
    lens: "",
    kind: "raw",
  } as unknown as Info;
  const data = new Uint16Array(w * h * 3);
  for (let i = 0; i < w * h; i++) for (let c = 0; c < 3; c++) data[i * 3 + c] = floatToHalf(((i * (c + 3)) % 97) / 97);
  return { info, width: w, height: h, data, half: false };
}

describe("the viewer renderer drawing into the recorder", () => {
  it("sends well-formed frames whose draws name only the prepared programs", () => {
    const k = sink((body) => {
      const read = decodeFrame(body)!.header.ops.filter((o) => o.op === "read");
      return new Uint8Array(read.reduce((s, o) => s + (o.w as number) * (o.h as number) * (o.type === GL.FLOAT ? 16 : 4), 0));
    });
    const queued: (() => void)[] = [];
    const real = { width: 96, height: 64 };
    const rec = new Recorder(real, k.s, { schedule: (f) => queued.push(f) });
    const r = new Renderer(recordingCanvas(real, rec), { display: true });
    const frame = photo(256, 192); // 294912 bytes of samples: sent as an upload
    r.setSource(frame);
    for (const patch of [{}, { exposure: 1, contrast: 30, clarity: 40, vibrance: 20 }, { sharpen: { amount: 80, radius: 1, threshold: 0, halo: 50 }, noise: { luma: 40, color: 30, detail: 50 } }]) {
      r.prepare({ adjust: normalizeAdjust({ ...defaultAdjust(), ...patch }), info: frame.info, fullW: 256, fullH: 192 });
      r.draw({ scale: 0.8, offX: 0, offY: 0 }, { bg: [0.1, 0.1, 0.1] });
      queued.splice(0).forEach((f) => f());
    }
    r.readPixel(10, 10);
    queued.splice(0).forEach((f) => f());
    r.dispose();

    expect(k.sent.filter((s) => s.kind === "failed")).toEqual([]);
    const known = { sources: [] as string[], unames: new Map<number, number>() };
    const ops: Op[] = [];
    for (const s of k.sent) {
      if (s.kind !== "frame") continue;
      expect(faultsOf(s.body!, known)).toEqual([]);
      ops.push(...decodeFrame(s.body!)!.header.ops);
    }
    const prepared = new Set(WARM_PROGRAMS.map((n) => fragmentSource(n)));
    const drawn = new Set(ops.filter((o) => o.op === "draw").map((o) => known.sources[o.fs as number]));
    expect(drawn.size).toBeGreaterThanOrEqual(3);
    for (const fs of drawn) expect(prepared.has(fs)).toBe(true);
    expect(ops.some((o) => o.op === "draw" && o.target === 0)).toBe(true);
    expect(ops.some((o) => o.op === "read")).toBe(true);
    expect(k.sent.some((s) => s.kind === "upload")).toBe(true);
  });
});
