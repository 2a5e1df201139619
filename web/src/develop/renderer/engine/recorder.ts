// A stand-in for the viewer renderer's WebGL2 context that draws nothing itself: it records the
// renderer's calls as engine ops (textures, parameters, clears, full-screen draws with their
// uniform floats and texture units, blits, read-backs) and hands them, frame by frame, to a
// sink that sends them to the native engine. Queries (link status, uniform locations, limits,
// fences) are answered here. A call the engine cannot replay (instanced or blended draws,
// vertex arrays, layered targets) ends the recording: the sink is told once, and the page draws
// with WebGL2 again.

import { BinaryArea, encodeFrame, type Op, type Rect } from "./frame";

/** Where recorded frames go; every call is synchronous. */
export interface FrameSink {
  /** Sends one frame; with `wait` returns the engine's read-back bytes; null when it failed. */
  frame(body: Uint8Array, wait: boolean): Uint8Array | null;
  /** Sends one texture op whose pixel data travels apart; false when it failed. */
  upload(op: Op, bytes: Uint8Array): boolean;
  /** The canvas's place in the window, in physical pixels. */
  rect(): Rect;
  /** The recording ended for good (a refused call or a failed request). */
  failed(reason: string): void;
}

/** Pixel data this large or larger goes through `/tex` instead of the frame. */
export const UPLOAD_BYTES = 262144;

export const GL = {
  DEPTH_BUFFER_BIT: 0x100,
  COLOR_BUFFER_BIT: 0x4000,
  TRIANGLES: 4,
  TRIANGLE_STRIP: 5,
  ZERO: 0,
  ONE: 1,
  ONE_MINUS_SRC_COLOR: 0x301,
  FUNC_ADD: 0x8006,
  MAX: 0x8008,
  BLEND: 0xbe2,
  SCISSOR_TEST: 0xc11,
  DEPTH_TEST: 0xb71,
  CULL_FACE: 0xb44,
  DITHER: 0xbd0,
  NO_ERROR: 0,
  UNPACK_ALIGNMENT: 0xcf5,
  PACK_ALIGNMENT: 0xd05,
  UNPACK_ROW_LENGTH: 0xcf2,
  UNPACK_SKIP_ROWS: 0xcf3,
  UNPACK_SKIP_PIXELS: 0xcf4,
  UNPACK_IMAGE_HEIGHT: 0x806e,
  UNPACK_SKIP_IMAGES: 0x806d,
  UNPACK_FLIP_Y_WEBGL: 0x9240,
  UNPACK_PREMULTIPLY_ALPHA_WEBGL: 0x9241,
  UNPACK_COLORSPACE_CONVERSION_WEBGL: 0x9243,
  MAX_TEXTURE_SIZE: 0xd33,
  MAX_3D_TEXTURE_SIZE: 0x8073,
  MAX_ARRAY_TEXTURE_LAYERS: 0x88ff,
  MAX_TEXTURE_IMAGE_UNITS: 0x8872,
  MAX_COMBINED_TEXTURE_IMAGE_UNITS: 0x8b4d,
  MAX_RENDERBUFFER_SIZE: 0x84e8,
  MAX_VIEWPORT_DIMS: 0xd3a,
  BYTE: 0x1400,
  UNSIGNED_BYTE: 0x1401,
  FLOAT: 0x1406,
  HALF_FLOAT: 0x140b,
  RED: 0x1903,
  RG: 0x8227,
  RGB: 0x1907,
  RGBA: 0x1908,
  R8: 0x8229,
  RG8: 0x822b,
  R16F: 0x822d,
  R32F: 0x822e,
  RG16F: 0x822f,
  RG32F: 0x8230,
  RGB8: 0x8051,
  RGBA8: 0x8058,
  RGBA32F: 0x8814,
  RGB32F: 0x8815,
  RGBA16F: 0x881a,
  RGB16F: 0x881b,
  TEXTURE_2D: 0xde1,
  TEXTURE_3D: 0x806f,
  TEXTURE_2D_ARRAY: 0x8c1a,
  TEXTURE0: 0x84c0,
  TEXTURE_MAG_FILTER: 0x2800,
  TEXTURE_MIN_FILTER: 0x2801,
  TEXTURE_WRAP_S: 0x2802,
  TEXTURE_WRAP_T: 0x2803,
  TEXTURE_WRAP_R: 0x8072,
  NEAREST: 0x2600,
  LINEAR: 0x2601,
  NEAREST_MIPMAP_NEAREST: 0x2700,
  LINEAR_MIPMAP_NEAREST: 0x2701,
  NEAREST_MIPMAP_LINEAR: 0x2702,
  LINEAR_MIPMAP_LINEAR: 0x2703,
  REPEAT: 0x2901,
  CLAMP_TO_EDGE: 0x812f,
  MIRRORED_REPEAT: 0x8370,
  FRAMEBUFFER: 0x8d40,
  READ_FRAMEBUFFER: 0x8ca8,
  DRAW_FRAMEBUFFER: 0x8ca9,
  COLOR_ATTACHMENT0: 0x8ce0,
  FRAMEBUFFER_COMPLETE: 0x8cd5,
  ARRAY_BUFFER: 0x8892,
  ELEMENT_ARRAY_BUFFER: 0x8893,
  PIXEL_PACK_BUFFER: 0x88eb,
  PIXEL_UNPACK_BUFFER: 0x88ec,
  STREAM_DRAW: 0x88e0,
  STREAM_READ: 0x88e1,
  STATIC_DRAW: 0x88e4,
  DYNAMIC_DRAW: 0x88e8,
  FRAGMENT_SHADER: 0x8b30,
  VERTEX_SHADER: 0x8b31,
  COMPILE_STATUS: 0x8b81,
  LINK_STATUS: 0x8b82,
  DELETE_STATUS: 0x8b80,
  COMPLETION_STATUS_KHR: 0x91b1,
  SYNC_GPU_COMMANDS_COMPLETE: 0x9117,
  ALREADY_SIGNALED: 0x911a,
  TIMEOUT_EXPIRED: 0x911b,
  CONDITION_SATISFIED: 0x911c,
  WAIT_FAILED: 0x911d,
  SYNC_STATUS: 0x9114,
  SIGNALED: 0x9119,
} as const;

const TARGET_OF_KIND: Record<string, number> = { sampler2D: GL.TEXTURE_2D, sampler2DArray: GL.TEXTURE_2D_ARRAY, sampler3D: GL.TEXTURE_3D };

/** Every WebGL object of the recorder: the id the engine knows it by. */
export class GlObject {
  constructor(readonly id: number) {}
}

class Shader extends GlObject {
  type = 0;
  source = "";
}

interface Uniform {
  /** Element count of the declaration (1 for a non-array). */
  size: number;
}

class Program extends GlObject {
  shaders: Shader[] = [];
  fs = -1;
  declared = new Map<string, Uniform>();
  /** The values of every element the page has set, by "base[index]", in the order they appeared. */
  values = new Map<string, number[]>();
  /** The unames list last sent ("" before the first). */
  sent = "";
}

class Buffer extends GlObject {
  data = new Uint8Array(0);
}

class Framebuffer extends GlObject {
  /** The texture at colour attachment 0; 0 without one. */
  color = 0;
  layered = false;
}

export interface Location {
  prog: Program;
  base: string;
  index: number;
}

type View = ArrayBufferView & { length?: number };

function channelsOf(format: number): number {
  switch (format) {
    case GL.RGBA:
      return 4;
    case GL.RGB:
      return 3;
    case GL.RG:
      return 2;
    case GL.RED:
      return 1;
    default:
      return 0;
  }
}

function bytesOfType(type: number): number {
  return type === GL.FLOAT ? 4 : type === GL.HALF_FLOAT ? 2 : type === GL.UNSIGNED_BYTE ? 1 : 0;
}

/** The format and type pixel data of an internal format arrives in (texStorage sends none). */
function uploadOf(internal: number): { format: number; type: number } {
  switch (internal) {
    case GL.R8:
      return { format: GL.RED, type: GL.UNSIGNED_BYTE };
    case GL.RG8:
      return { format: GL.RG, type: GL.UNSIGNED_BYTE };
    case GL.R16F:
      return { format: GL.RED, type: GL.HALF_FLOAT };
    case GL.R32F:
      return { format: GL.RED, type: GL.FLOAT };
    case GL.RG16F:
      return { format: GL.RG, type: GL.HALF_FLOAT };
    case GL.RG32F:
      return { format: GL.RG, type: GL.FLOAT };
    case GL.RGBA16F:
      return { format: GL.RGBA, type: GL.HALF_FLOAT };
    case GL.RGB16F:
      return { format: GL.RGB, type: GL.HALF_FLOAT };
    case GL.RGBA32F:
      return { format: GL.RGBA, type: GL.FLOAT };
    case GL.RGB32F:
      return { format: GL.RGB, type: GL.FLOAT };
    default:
      return { format: GL.RGBA, type: GL.UNSIGNED_BYTE };
  }
}

/** The uniforms a fragment text declares, by name (the text's own uses decide nothing more). */
function declaredUniforms(src: string): Map<string, Uniform> {
  const out = new Map<string, Uniform>();
  const text = src.replace(/\/\*[\s\S]*?\*\//g, " ").replace(/\/\/[^\n]*/g, "");
  for (const m of text.matchAll(/(?<!\w)uniform\s+(?:(?:highp|mediump|lowp)\s+)?\w+\s+(\w+)\s*(?:\[\s*(\d+)\s*\])?\s*;/g)) {
    const name = m[1];
    // Declared but never read: the compiler drops it and WebGL has no location for it.
    const used = new RegExp(String.raw`(?<![\w.])${name}(?!\w)`, "g");
    if ((text.match(used)?.length ?? 0) < 2) continue;
    out.set(name, { size: m[2] === undefined ? 1 : Number(m[2]) });
  }
  return out;
}

function asBytes(data: View, srcOffset = 0): Uint8Array {
  const per = (data as unknown as { BYTES_PER_ELEMENT?: number }).BYTES_PER_ELEMENT ?? 1;
  return new Uint8Array(data.buffer, data.byteOffset + srcOffset * per, data.byteLength - srcOffset * per);
}

/**
 * The recording context. Method names and arguments are WebGL2's, for the calls the develop
 * renderer makes; `asContext` gives the object to hand to it.
 */
export class Recorder {
  readonly canvas: { width: number; height: number };
  private nextId = 1;
  private ops: Op[] = [];
  private bin = new BinaryArea();
  private scheduled = false;
  private dead: string | null = null;
  private readonly sources = new Map<string, number>();
  private readonly textures = new Map<number, { target: number }>();
  private readonly units: Map<number, number>[] = Array.from({ length: 16 }, () => new Map());
  private active = 0;
  private program: Program | null = null;
  private drawFb: Framebuffer | null = null;
  private readFb: Framebuffer | null = null;
  private readonly buffers = new Map<number, Buffer | null>();
  private viewportBox: Rect = [0, 0, 0, 0];
  private scissorBox: Rect = [0, 0, 0, 0];
  private readonly enabled = new Set<number>();
  private readonly attribs = new Set<number>();
  private clearRgba: [number, number, number, number] = [0, 0, 0, 0];
  private readonly unpack = new Map<number, number>([[GL.UNPACK_ALIGNMENT, 4]]);
  private readonly schedule: (f: () => void) => void;

  constructor(
    canvas: { width: number; height: number },
    private readonly sink: FrameSink,
    opts: { schedule?: (f: () => void) => void; now?: () => number; release?: () => void } = {},
  ) {
    this.release = opts.release ?? (() => undefined);
    this.canvas = canvas;
    this.schedule = opts.schedule ?? ((f) => queueMicrotask(f));
    this.now = opts.now ?? Date.now;
    this.viewportBox = [0, 0, canvas.width, canvas.height];
    this.scissorBox = [0, 0, canvas.width, canvas.height];
  }

  private readonly now: () => number;
  private readonly release: () => void;

  /** Why the recording ended, or null while it runs. */
  get failure(): string | null {
    return this.dead;
  }

  get drawingBufferWidth(): number {
    return this.canvas.width;
  }

  get drawingBufferHeight(): number {
    return this.canvas.height;
  }

  // ---- frames ---------------------------------------------------------------------------

  /** Ends the recording: nothing more is sent, and the sink hears why (once). */
  fail(reason: string): void {
    if (this.dead !== null) return;
    this.dead = reason;
    this.ops = [];
    this.bin = new BinaryArea();
    this.sink.failed(reason);
  }

  private push(op: Op): void {
    if (this.dead !== null) return;
    this.ops.push(op);
    if (!this.scheduled) {
      this.scheduled = true;
      this.schedule(() => {
        this.scheduled = false;
        this.send();
      });
    }
  }

  /** Sends the ops recorded so far as one frame (none: nothing is sent); read-back bytes with `wait`. */
  send(wait = false): Uint8Array | null {
    if (this.dead !== null || (this.ops.length === 0 && !wait)) return null;
    const body = encodeFrame({ rect: this.sink.rect(), t: this.now(), ops: this.ops }, this.bin.bytes());
    this.ops = [];
    this.bin = new BinaryArea();
    const reply = this.sink.frame(body, wait);
    if (reply === null) this.fail("the engine refused a frame");
    return reply;
  }

  /** A texture op with its pixel data: in the frame, or, when large, through the sink after the ops so far. */
  private pushData(op: Op, bytes: Uint8Array | null): void {
    if (this.dead !== null) return;
    if (bytes === null) {
      this.push(op);
      return;
    }
    if (bytes.length >= UPLOAD_BYTES) {
      this.send();
      if (this.dead === null && !this.sink.upload(op, bytes)) this.fail("the engine refused an upload");
      return;
    }
    this.push({ ...op, bytes: this.bin.add(bytes) });
  }

  // ---- objects ----------------------------------------------------------------------------

  private make<T extends GlObject>(Kind: new (id: number) => T): T {
    return new Kind(this.nextId++);
  }

  createTexture(): GlObject {
    const t = this.make(GlObject);
    this.textures.set(t.id, { target: GL.TEXTURE_2D });
    return t;
  }
  createFramebuffer(): Framebuffer {
    return this.make(Framebuffer);
  }
  createBuffer(): Buffer {
    return this.make(Buffer);
  }
  createShader(type: number): Shader {
    const s = this.make(Shader);
    s.type = type;
    return s;
  }
  createProgram(): Program {
    return this.make(Program);
  }
  createVertexArray(): GlObject {
    return this.make(GlObject);
  }
  fenceSync(): GlObject {
    return this.make(GlObject);
  }

  deleteTexture(t: GlObject | null): void {
    if (!t || !this.textures.delete(t.id)) return;
    for (const u of this.units) for (const [k, v] of u) if (v === t.id) u.delete(k);
    this.push({ op: "del", tex: t.id });
  }
  deleteFramebuffer(f: Framebuffer | null): void {
    if (f && this.drawFb === f) this.drawFb = null;
    if (f && this.readFb === f) this.readFb = null;
  }
  deleteBuffer(): void {}
  deleteShader(): void {}
  deleteProgram(p: Program | null): void {
    if (p && this.program === p) this.program = null;
  }
  deleteVertexArray(): void {}
  deleteSync(): void {}

  // ---- programs -------------------------------------------------------------------------

  shaderSource(s: Shader, src: string): void {
    s.source = src;
  }
  compileShader(): void {}
  attachShader(p: Program, s: Shader): void {
    p.shaders.push(s);
  }
  linkProgram(p: Program): void {
    // The fragment text is the attached one without gl_Position.
    const fs = p.shaders.find((s) => !s.source.includes("gl_Position"));
    const text = fs?.source ?? "";
    let index = this.sources.get(text);
    if (index === undefined) {
      index = this.sources.size;
      this.sources.set(text, index);
      this.push({ op: "sources", list: [text] });
    }
    p.fs = index;
    p.declared = declaredUniforms(text);
  }
  getProgramParameter(_p: Program, pname: number): unknown {
    return pname === GL.LINK_STATUS || pname === GL.COMPLETION_STATUS_KHR ? true : pname === GL.DELETE_STATUS ? false : null;
  }
  getShaderParameter(_s: Shader, pname: number): unknown {
    return pname === GL.COMPILE_STATUS ? true : null;
  }
  getProgramInfoLog(): string {
    return "";
  }
  getShaderInfoLog(): string {
    return "";
  }
  useProgram(p: Program | null): void {
    this.program = p;
  }

  getUniformLocation(p: Program, name: string): Location | null {
    const m = /^(\w+)(?:\[(\d+)\])?$/.exec(name);
    if (!m) return null;
    const u = p.declared.get(m[1]);
    const index = m[2] === undefined ? 0 : Number(m[2]);
    if (!u || index >= u.size) return null;
    return { prog: p, base: m[1], index };
  }

  /** Stores `per` values an element from `data`, into as many elements as the array has left. */
  private setUniform(loc: Location | null, per: number, data: ArrayLike<number>): void {
    if (!loc || this.dead !== null) return;
    const size = loc.prog.declared.get(loc.base)?.size ?? 1;
    const n = Math.min(Math.floor(data.length / per), size - loc.index);
    for (let e = 0; e < n; e++) {
      const v: number[] = [];
      for (let k = 0; k < per; k++) v.push(Number(data[e * per + k]));
      loc.prog.values.set(`${loc.base}[${loc.index + e}]`, v);
    }
  }

  uniform1f(l: Location | null, a: number): void {
    this.setUniform(l, 1, [a]);
  }
  uniform2f(l: Location | null, a: number, b: number): void {
    this.setUniform(l, 2, [a, b]);
  }
  uniform3f(l: Location | null, a: number, b: number, c: number): void {
    this.setUniform(l, 3, [a, b, c]);
  }
  uniform4f(l: Location | null, a: number, b: number, c: number, d: number): void {
    this.setUniform(l, 4, [a, b, c, d]);
  }
  uniform1i(l: Location | null, a: number): void {
    this.setUniform(l, 1, [a]);
  }
  uniform2i(l: Location | null, a: number, b: number): void {
    this.setUniform(l, 2, [a, b]);
  }
  uniform3i(l: Location | null, a: number, b: number, c: number): void {
    this.setUniform(l, 3, [a, b, c]);
  }
  uniform4i(l: Location | null, a: number, b: number, c: number, d: number): void {
    this.setUniform(l, 4, [a, b, c, d]);
  }
  uniform1fv(l: Location | null, v: ArrayLike<number>): void {
    this.setUniform(l, 1, v);
  }
  uniform2fv(l: Location | null, v: ArrayLike<number>): void {
    this.setUniform(l, 2, v);
  }
  uniform3fv(l: Location | null, v: ArrayLike<number>): void {
    this.setUniform(l, 3, v);
  }
  uniform4fv(l: Location | null, v: ArrayLike<number>): void {
    this.setUniform(l, 4, v);
  }
  uniform1iv(l: Location | null, v: ArrayLike<number>): void {
    this.setUniform(l, 1, v);
  }
  uniformMatrix3fv(l: Location | null, transpose: boolean, v: ArrayLike<number>): void {
    if (!transpose) {
      this.setUniform(l, 9, v);
      return;
    }
    // Sent in column order, as GL stores it.
    const cols: number[] = [];
    for (let e = 0; e + 9 <= v.length; e += 9) for (let c = 0; c < 3; c++) for (let r = 0; r < 3; r++) cols.push(Number(v[e + r * 3 + c]));
    this.setUniform(l, 9, cols);
  }
  uniformMatrix2fv(): void {
    this.fail("uniformMatrix2fv is not replayed by the engine");
  }
  uniformMatrix4fv(): void {
    this.fail("uniformMatrix4fv is not replayed by the engine");
  }

  // ---- state ----------------------------------------------------------------------------

  activeTexture(unit: number): void {
    this.active = unit - GL.TEXTURE0;
    if (this.active < 0 || this.active >= this.units.length) this.fail(`texture unit ${this.active}`);
  }
  bindTexture(target: number, t: GlObject | null): void {
    const u = this.units[this.active];
    if (!u) return;
    if (t) {
      u.set(target, t.id);
      const rec = this.textures.get(t.id);
      if (rec) rec.target = target;
    } else u.delete(target);
  }
  bindFramebuffer(target: number, f: Framebuffer | null): void {
    if (target === GL.FRAMEBUFFER || target === GL.DRAW_FRAMEBUFFER) this.drawFb = f;
    if (target === GL.FRAMEBUFFER || target === GL.READ_FRAMEBUFFER) this.readFb = f;
  }
  framebufferTexture2D(target: number, _attachment: number, _textarget: number, t: GlObject | null, level: number): void {
    const f = target === GL.READ_FRAMEBUFFER ? this.readFb : this.drawFb;
    if (!f) return;
    if (level !== 0) this.fail("a framebuffer on a level above 0");
    f.color = t?.id ?? 0;
    f.layered = false;
  }
  framebufferTextureLayer(target: number, _attachment: number, t: GlObject | null): void {
    const f = target === GL.READ_FRAMEBUFFER ? this.readFb : this.drawFb;
    if (!f) return;
    f.color = t?.id ?? 0;
    f.layered = true;
  }
  checkFramebufferStatus(): number {
    return GL.FRAMEBUFFER_COMPLETE;
  }
  bindBuffer(target: number, b: Buffer | null): void {
    this.buffers.set(target, b);
  }
  bufferData(target: number, sizeOrData: number | View, _usage?: number): void {
    const b = this.buffers.get(target);
    if (!b) return;
    b.data = typeof sizeOrData === "number" ? new Uint8Array(sizeOrData) : asBytes(sizeOrData).slice();
  }
  getBufferSubData(target: number, offset: number, dst: View): void {
    const b = this.buffers.get(target);
    if (!b) return;
    const out = asBytes(dst);
    out.set(b.data.subarray(offset, offset + out.length));
  }
  bindVertexArray(): void {}
  enableVertexAttribArray(i: number): void {
    this.attribs.add(i);
  }
  disableVertexAttribArray(i: number): void {
    this.attribs.delete(i);
  }
  vertexAttribPointer(): void {}
  vertexAttribDivisor(): void {}
  enable(cap: number): void {
    this.enabled.add(cap);
  }
  disable(cap: number): void {
    this.enabled.delete(cap);
  }
  isEnabled(cap: number): boolean {
    return this.enabled.has(cap);
  }
  blendFunc(): void {}
  blendEquation(): void {}
  viewport(x: number, y: number, w: number, h: number): void {
    this.viewportBox = [x, y, w, h];
  }
  scissor(x: number, y: number, w: number, h: number): void {
    this.scissorBox = [x, y, w, h];
  }
  clearColor(r: number, g: number, b: number, a: number): void {
    this.clearRgba = [r, g, b, a];
  }
  pixelStorei(pname: number, value: number | boolean): void {
    const v = Number(value);
    if ((pname === GL.UNPACK_FLIP_Y_WEBGL || pname === GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL) && v) this.fail("flipped or premultiplied uploads are not replayed by the engine");
    this.unpack.set(pname, v);
  }
  flush(): void {}
  finish(): void {}
  clientWaitSync(): number {
    // Every op before a fence has been handed over by the time the page asks.
    return GL.ALREADY_SIGNALED;
  }
  getSyncParameter(_s: GlObject, pname: number): number | null {
    return pname === GL.SYNC_STATUS ? GL.SIGNALED : null;
  }
  getError(): number {
    return GL.NO_ERROR;
  }
  isContextLost(): boolean {
    return false;
  }
  getExtension(name: string): object | null {
    // The renderer gives its context back through this when it is disposed.
    if (name === "WEBGL_lose_context") return { loseContext: () => this.release(), restoreContext: () => undefined };
    // Float targets and their filtering are the engine's own; parallel compiling is not needed.
    return name === "EXT_color_buffer_float" || name === "OES_texture_float_linear" ? {} : null;
  }
  getSupportedExtensions(): string[] {
    return ["EXT_color_buffer_float", "OES_texture_float_linear"];
  }
  getContextAttributes(): object {
    return { alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false, preserveDrawingBuffer: false };
  }
  getParameter(pname: number): unknown {
    switch (pname) {
      case GL.MAX_TEXTURE_SIZE:
      case GL.MAX_RENDERBUFFER_SIZE:
        return 8192;
      case GL.MAX_3D_TEXTURE_SIZE:
        return 2048;
      case GL.MAX_ARRAY_TEXTURE_LAYERS:
        return 256;
      case GL.MAX_TEXTURE_IMAGE_UNITS:
      case GL.MAX_COMBINED_TEXTURE_IMAGE_UNITS:
        return 16;
      case GL.MAX_VIEWPORT_DIMS:
        return new Int32Array([8192, 8192]);
      default:
        return this.unpack.get(pname) ?? null;
    }
  }

  // ---- textures ---------------------------------------------------------------------------

  private bound(target: number): number {
    return this.units[this.active]?.get(target) ?? 0;
  }

  private dimOf(target: number): number | string {
    return target === GL.TEXTURE_3D ? 3 : target === GL.TEXTURE_2D_ARRAY ? "array" : 2;
  }

  /** Tightly packed pixel data, the unpack settings applied; null for no data or a refused layout. */
  private packed(w: number, h: number, d: number, format: number, type: number, data: View | null | undefined, srcOffset = 0): Uint8Array | null {
    if (data === null || data === undefined) return null;
    if (!ArrayBuffer.isView(data)) {
      this.fail("uploads from images are not replayed by the engine");
      return null;
    }
    const px = channelsOf(format) * bytesOfType(type);
    if (px === 0) {
      this.fail(`pixel format ${format}/${type} is not replayed by the engine`);
      return null;
    }
    const src = asBytes(data, srcOffset);
    const align = this.unpack.get(GL.UNPACK_ALIGNMENT) ?? 4;
    const rowLen = this.unpack.get(GL.UNPACK_ROW_LENGTH) || w;
    const imageH = this.unpack.get(GL.UNPACK_IMAGE_HEIGHT) || h;
    const skipPx = this.unpack.get(GL.UNPACK_SKIP_PIXELS) ?? 0;
    const skipRows = this.unpack.get(GL.UNPACK_SKIP_ROWS) ?? 0;
    const skipImages = this.unpack.get(GL.UNPACK_SKIP_IMAGES) ?? 0;
    const stride = Math.ceil((rowLen * px) / align) * align;
    const tight = w * px;
    if (stride === tight && skipPx === 0 && skipRows === 0 && skipImages === 0 && imageH === h) return src.subarray(0, tight * h * d);
    const out = new Uint8Array(tight * h * d);
    for (let z = 0; z < d; z++)
      for (let y = 0; y < h; y++) {
        const from = ((skipImages + z) * imageH + skipRows + y) * stride + skipPx * px;
        out.set(src.subarray(from, from + tight), (z * h + y) * tight);
      }
    return out;
  }

  texStorage2D(target: number, _levels: number, internal: number, w: number, h: number): void {
    this.texStorage3D(target, _levels, internal, w, h, 1);
  }
  texStorage3D(target: number, _levels: number, internal: number, w: number, h: number, d: number): void {
    const tex = this.bound(target);
    if (!tex) return;
    this.push({ op: "tex", tex, dim: this.dimOf(target), level: 0, w, h, d, internal, ...uploadOf(internal) });
  }
  texImage2D(target: number, level: number, internal: number, w: number, h: number, _border: number, format: number, type: number, data?: View | null, srcOffset?: number): void {
    if (arguments.length < 8) {
      this.fail("uploads from images are not replayed by the engine");
      return;
    }
    const tex = this.bound(target);
    if (!tex) return;
    const bytes = this.packed(w, h, 1, format, type, data, srcOffset);
    this.pushData({ op: "tex", tex, dim: 2, level, w, h, d: 1, internal, format, type }, bytes);
  }
  texImage3D(target: number, level: number, internal: number, w: number, h: number, d: number, _border: number, format: number, type: number, data?: View | null, srcOffset?: number): void {
    const tex = this.bound(target);
    if (!tex) return;
    const bytes = this.packed(w, h, d, format, type, data, srcOffset);
    this.pushData({ op: "tex", tex, dim: this.dimOf(target), level, w, h, d, internal, format, type }, bytes);
  }
  texSubImage2D(target: number, level: number, x: number, y: number, w: number, h: number, format: number, type: number, data?: View | null, srcOffset?: number): void {
    const tex = this.bound(target);
    if (!tex) return;
    const bytes = this.packed(w, h, 1, format, type, data, srcOffset);
    if (bytes === null) {
      if (this.dead === null) this.fail("sub-image uploads from buffers are not replayed by the engine");
      return;
    }
    this.pushData({ op: "sub", tex, level, x, y, z: 0, w, h, d: 1, format, type }, bytes);
  }
  texSubImage3D(target: number, level: number, x: number, y: number, z: number, w: number, h: number, d: number, format: number, type: number, data?: View | null, srcOffset?: number): void {
    const tex = this.bound(target);
    if (!tex) return;
    const bytes = this.packed(w, h, d, format, type, data, srcOffset);
    if (bytes === null) {
      if (this.dead === null) this.fail("sub-image uploads from buffers are not replayed by the engine");
      return;
    }
    this.pushData({ op: "sub", tex, level, x, y, z, w, h, d, format, type }, bytes);
  }
  texParameteri(target: number, pname: number, value: number): void {
    const tex = this.bound(target);
    if (tex) this.push({ op: "param", tex, pname, value });
  }
  texParameterf(target: number, pname: number, value: number): void {
    this.texParameteri(target, pname, value);
  }
  generateMipmap(target: number): void {
    const tex = this.bound(target);
    if (tex) this.push({ op: "mip", tex });
  }

  // ---- drawing ----------------------------------------------------------------------------

  private targetOf(f: Framebuffer | null): number | null {
    if (!f) return 0;
    if (f.layered) {
      this.fail("drawing into a texture layer is not replayed by the engine");
      return null;
    }
    return f.color;
  }

  clear(mask: number): void {
    if (!(mask & GL.COLOR_BUFFER_BIT)) return;
    if (this.enabled.has(GL.SCISSOR_TEST)) {
      this.fail("scissored clears are not replayed by the engine");
      return;
    }
    const target = this.targetOf(this.drawFb);
    if (target !== null) this.push({ op: "clear", target, color: [...this.clearRgba] });
  }

  drawArrays(mode: number, first: number, count: number): void {
    const p = this.program;
    if (this.dead !== null || !p) return;
    if (mode !== GL.TRIANGLES || first !== 0 || count !== 3 || this.attribs.size > 0) {
      this.fail("draws other than the full-screen triangle are not replayed by the engine");
      return;
    }
    if (this.enabled.has(GL.BLEND)) {
      this.fail("blended draws are not replayed by the engine");
      return;
    }
    const target = this.targetOf(this.drawFb);
    if (target === null) return;
    const names = [...p.values].map(([name, v]) => [name, v.length] as [string, number]);
    const key = JSON.stringify(names);
    if (key !== p.sent) {
      this.push({ op: "unames", p: p.id, names });
      p.sent = key;
    }
    const floats = new Float32Array([...p.values.values()].flat());
    const units: Record<string, Record<string, number>> = {};
    this.units.forEach((u, i) => {
      if (u.size === 0) return;
      const row: Record<string, number> = {};
      for (const [t, id] of u) if (Object.values(TARGET_OF_KIND).includes(t)) row[String(t)] = id;
      units[String(i)] = row;
    });
    const op: Op = { op: "draw", fs: p.fs, prog: p.id, u: this.bin.add(new Uint8Array(floats.buffer)), units, target, viewport: [...this.viewportBox] };
    if (this.enabled.has(GL.SCISSOR_TEST)) op.scissor = [...this.scissorBox];
    this.push(op);
  }
  drawArraysInstanced(): void {
    this.fail("instanced draws are not replayed by the engine");
  }
  drawElements(): void {
    this.fail("indexed draws are not replayed by the engine");
  }

  blitFramebuffer(sx0: number, sy0: number, sx1: number, sy1: number, dx0: number, dy0: number, dx1: number, dy1: number, mask: number, filter: number): void {
    if (!(mask & GL.COLOR_BUFFER_BIT)) return;
    const source = this.targetOf(this.readFb);
    const target = this.targetOf(this.drawFb);
    if (source === null || target === null) return;
    const op: Op = { op: "blit", source, target, src: [sx0, sy0, sx1, sy1], dst: [dx0, dy0, dx1, dy1], filter };
    if (this.enabled.has(GL.SCISSOR_TEST)) op.scissor = [...this.scissorBox];
    this.push(op);
  }

  /** A read-back: recorded, then the frame goes out at once and waits for the engine's bytes. */
  readPixels(x: number, y: number, w: number, h: number, format: number, type: number, dst: View | number, dstOffset = 0): void {
    if (this.dead !== null) return;
    if (format !== GL.RGBA || (type !== GL.FLOAT && type !== GL.UNSIGNED_BYTE)) {
      this.fail(`reading ${format}/${type} is not replayed by the engine`);
      return;
    }
    const source = this.targetOf(this.readFb);
    if (source === null) return;
    this.ops.push({ op: "read", source, x, y, w, h, format, type });
    const reply = this.send(true);
    if (reply === null) return;
    const want = w * h * (type === GL.FLOAT ? 16 : 4);
    if (reply.length !== want) {
      this.fail(`the engine answered a read of ${want} bytes with ${reply.length}`);
      return;
    }
    if (typeof dst === "number") {
      const b = this.buffers.get(GL.PIXEL_PACK_BUFFER);
      if (b) b.data.set(reply.subarray(0, Math.max(0, b.data.length - dst)), dst);
      return;
    }
    const out = asBytes(dst, dstOffset);
    out.set(reply.subarray(0, out.length));
  }
}

/**
 * The recorder as a WebGL2 context: its methods, the GL constants, and for any call it lacks a
 * function that ends the recording (so an unforeseen call falls back instead of throwing).
 */
export function asContext(r: Recorder): WebGL2RenderingContext {
  return new Proxy(r, {
    get(target, prop, receiver) {
      if (typeof prop === "string" && prop in GL) return GL[prop as keyof typeof GL];
      const v: unknown = Reflect.get(target, prop, receiver);
      if (typeof v === "function") return (v as (...a: unknown[]) => unknown).bind(target);
      if (v !== undefined || typeof prop !== "string") return v;
      if (/^[A-Z][A-Z0-9_]*$/.test(prop)) return (globalThis as unknown as { WebGL2RenderingContext?: Record<string, unknown> }).WebGL2RenderingContext?.[prop];
      return () => {
        target.fail(`${prop} is not replayed by the engine`);
        return null;
      };
    },
  }) as unknown as WebGL2RenderingContext;
}
