// Thin WebGL2 helpers: programs with cached uniform locations, float textures and render
// targets. Nothing here knows about photos.

export type GL = WebGL2RenderingContext;

export class GpuError extends Error {}

/** Row-major 3 x 3 -> GLSL `mat3(...)` literal (GLSL fills columns). */
export function glslMat3(m: readonly number[]): string {
  const f = (v: number) => {
    const s = v.toPrecision(9);
    return /[.e]/.test(s) ? s : `${s}.0`;
  };
  return `mat3(${[m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]].map(f).join(", ")})`;
}

export const FULLSCREEN_VS = `#version 300 es
void main() {
  // One triangle that covers the whole target; no vertex buffer needed.
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

export class Program {
  readonly program: WebGLProgram;
  private readonly locs = new Map<string, WebGLUniformLocation | null>();
  private units = 0;

  constructor(readonly gl: GL, readonly name: string, private readonly vs: WebGLShader, private readonly fs: WebGLShader) {
    const p = gl.createProgram();
    if (!p) throw new GpuError(`cannot create program ${name}`);
    gl.attachShader(p, vs);
    gl.attachShader(p, fs);
    gl.linkProgram(p);
    this.program = p;
  }

  /** Whether linking finished (always true without KHR_parallel_shader_compile). */
  done(ext: unknown): boolean {
    if (!ext) return true;
    return Boolean(this.gl.getProgramParameter(this.program, 0x91b1 /* COMPLETION_STATUS_KHR */));
  }

  /** Throws the compiler's log when the program did not link. */
  check(): void {
    const gl = this.gl;
    if (gl.getProgramParameter(this.program, gl.LINK_STATUS)) return;
    if (gl.isContextLost()) throw new GpuError("GPU context lost");
    const log = gl.getShaderInfoLog(this.fs) || gl.getShaderInfoLog(this.vs) || gl.getProgramInfoLog(this.program);
    throw new GpuError(`program ${this.name} failed: ${log}`);
  }

  use(): this {
    this.gl.useProgram(this.program);
    this.units = 0;
    return this;
  }

  loc(name: string): WebGLUniformLocation | null {
    let l = this.locs.get(name);
    if (l === undefined) {
      l = this.gl.getUniformLocation(this.program, name);
      this.locs.set(name, l);
    }
    return l;
  }

  f(name: string, v: number): void {
    this.gl.uniform1f(this.loc(name), v);
  }
  i(name: string, v: number): void {
    this.gl.uniform1i(this.loc(name), v);
  }
  v2(name: string, a: number, b: number): void {
    this.gl.uniform2f(this.loc(name), a, b);
  }
  v3(name: string, v: readonly number[]): void {
    this.gl.uniform3f(this.loc(name), v[0], v[1], v[2]);
  }
  v4(name: string, v: readonly number[]): void {
    this.gl.uniform4f(this.loc(name), v[0], v[1], v[2], v[3]);
  }
  fv(name: string, v: Float32Array | number[]): void {
    this.gl.uniform1fv(this.loc(name), v);
  }
  v3v(name: string, v: Float32Array | number[]): void {
    this.gl.uniform3fv(this.loc(name), v);
  }
  v4v(name: string, v: Float32Array | number[]): void {
    this.gl.uniform4fv(this.loc(name), v);
  }
  /** Row-major 3 x 3. */
  m3(name: string, m: readonly number[]): void {
    this.gl.uniformMatrix3fv(this.loc(name), true, m as number[]);
  }
  /** Binds a sampler's texture; a sampler the program does not use takes no unit. */
  tex(name: string, t: WebGLTexture | null, target: number = this.gl.TEXTURE_2D): void {
    const gl = this.gl;
    const loc = this.loc(name);
    if (loc === null) return;
    const unit = this.units++;
    // The scratch unit is never a sampler's: a table made during a pass must not replace an input.
    if (unit >= SCRATCH_UNIT) throw new GpuError(`program ${this.name} binds more than ${SCRATCH_UNIT} samplers`);
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(target, t);
    gl.uniform1i(loc, unit);
  }
}

export function compileShader(gl: GL, type: number, src: string): WebGLShader {
  const s = gl.createShader(type);
  if (!s) throw new GpuError("cannot create shader");
  gl.shaderSource(s, src);
  gl.compileShader(s);
  return s;
}

export interface Target {
  tex: WebGLTexture;
  fbo: WebGLFramebuffer;
  w: number;
  h: number;
  format: number;
}

/**
 * Texture unit used to create and fill textures, never given to a sampler, so making a table in
 * the middle of binding a pass's inputs cannot replace one of them.
 */
export const SCRATCH_UNIT = 15;

export function bindScratch(gl: GL, target: number, tex: WebGLTexture | null): void {
  gl.activeTexture(gl.TEXTURE0 + SCRATCH_UNIT);
  gl.bindTexture(target, tex);
}

function texParams(gl: GL, filter: number, mip = false): void {
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, mip ? gl.LINEAR_MIPMAP_LINEAR : filter);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
}

/**
 * A render target (RGBA16F, RGBA32F or RGBA8), optionally with a mip chain. RGBA32F samples
 * with nearest filtering unless `linear` says the context can filter it.
 */
export function createTarget(gl: GL, w: number, h: number, format: number, mip = false, linear = format !== gl.RGBA32F): Target {
  const tex = gl.createTexture();
  const fbo = gl.createFramebuffer();
  if (!tex || !fbo) throw new GpuError("GPU context lost");
  bindScratch(gl, gl.TEXTURE_2D, tex);
  const levels = mip ? Math.floor(Math.log2(Math.max(w, h))) + 1 : 1;
  gl.texStorage2D(gl.TEXTURE_2D, levels, format, w, h);
  texParams(gl, linear ? gl.LINEAR : gl.NEAREST, mip);
  gl.bindFramebuffer(gl.FRAMEBUFFER, fbo);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
  const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  if (status !== gl.FRAMEBUFFER_COMPLETE) {
    gl.deleteTexture(tex);
    gl.deleteFramebuffer(fbo);
    throw new GpuError(gl.isContextLost() ? "GPU context lost" : `float render target unavailable (${status})`);
  }
  return { tex, fbo, w, h, format };
}

/**
 * `t` when it has the size (or, with `grow`, at least the size), otherwise a new target of the
 * format in its place (grown targets keep the larger of the old and new sides).
 */
export function sizedTarget(gl: GL, t: Target | null, w: number, h: number, format: number, grow = false): Target {
  if (t && (grow ? t.w >= w && t.h >= h : t.w === w && t.h === h)) return t;
  const nw = grow ? Math.max(w, t?.w ?? 0) : w;
  const nh = grow ? Math.max(h, t?.h ?? 0) : h;
  deleteTarget(gl, t);
  return createTarget(gl, nw, nh, format);
}

export function deleteTarget(gl: GL, t: Target | null): void {
  if (!t) return;
  gl.deleteTexture(t.tex);
  gl.deleteFramebuffer(t.fbo);
}

/** An RGB16F texture straight from RGB half-float samples (3 a pixel, top row first). */
export function rgbHalfTexture(gl: GL, w: number, h: number, data: Uint16Array): WebGLTexture {
  const tex = gl.createTexture();
  if (!tex) throw new GpuError("GPU context lost");
  bindScratch(gl, gl.TEXTURE_2D, tex);
  // Rows of 6-byte pixels need not end on a 4-byte boundary.
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGB16F, w, h);
  gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, gl.RGB, gl.HALF_FLOAT, data);
  texParams(gl, gl.NEAREST);
  return tex;
}

/** A linearly filtered, edge-clamped 2D texture from tightly packed pixels (tables and bitmaps). */
export function imageTexture(gl: GL, internal: number, w: number, h: number, format: number, type: number, data: ArrayBufferView): WebGLTexture {
  const t = gl.createTexture();
  if (!t) throw new GpuError("GPU context lost");
  bindScratch(gl, gl.TEXTURE_2D, t);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  gl.texImage2D(gl.TEXTURE_2D, 0, internal, w, h, 0, format, type, data);
  texParams(gl, gl.LINEAR);
  return t;
}

/** An RGBA32F table of `rows` rows of w entries, read with texelFetch. */
export function floatTable(gl: GL, tex: WebGLTexture | null, w: number, data: Float32Array, rows = 1): WebGLTexture {
  const t = tex ?? gl.createTexture();
  if (!t) throw new GpuError("GPU context lost");
  bindScratch(gl, gl.TEXTURE_2D, t);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA32F, w, rows, 0, gl.RGBA, gl.FLOAT, data);
  texParams(gl, gl.NEAREST);
  return t;
}

/** Draws the full-screen triangle into `target` (or the canvas with null). */
export function drawTo(gl: GL, target: Target | null, w: number, h: number, x = 0, y = 0): void {
  gl.bindFramebuffer(gl.FRAMEBUFFER, target ? target.fbo : null);
  gl.viewport(x, y, w, h);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
}

const POLL_MS = 2;
/**
 * How long a read waits for its fence before it reads anyway. A browser may leave the fence of an
 * off-screen context unsignalled for minutes while the page never waits on that context (seen on
 * a loaded software GPU); the stalling read makes the GPU finish the work it has.
 */
export const FENCE_GRACE_MS = 8000;

/**
 * Reads w x h pixels of the bound read framebuffer into `dst` without stalling the pipeline:
 * the copy goes to a pixel buffer, a fence marks it, and `dst` is filled once the GPU has passed
 * the fence. Resolves false when the context was lost before that.
 */
export function readPixelsAsync(gl: GL, x: number, y: number, w: number, h: number, format: number, type: number, dst: Float32Array | Uint8Array): Promise<boolean> {
  const buf = gl.createBuffer();
  if (!buf) return Promise.resolve(false);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buf);
  gl.bufferData(gl.PIXEL_PACK_BUFFER, dst.byteLength, gl.STREAM_READ);
  gl.readPixels(x, y, w, h, format, type, 0);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
  const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl.flush();
  const free = () => {
    if (gl.isContextLost()) return;
    if (sync) gl.deleteSync(sync);
    gl.deleteBuffer(buf);
  };
  return new Promise<boolean>((resolve) => {
    const until = Date.now() + FENCE_GRACE_MS;
    const poll = () => {
      if (gl.isContextLost() || !sync) {
        free();
        resolve(false);
        return;
      }
      const status = gl.clientWaitSync(sync, 0, 0);
      if (status === gl.TIMEOUT_EXPIRED && Date.now() < until) {
        setTimeout(poll, POLL_MS);
        return;
      }
      if (status === gl.WAIT_FAILED) {
        free();
        resolve(false);
        return;
      }
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buf);
      gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, dst);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
      free();
      resolve(!gl.isContextLost());
    };
    // A fence is never signalled before the page returns to its event loop.
    setTimeout(poll, 0);
  });
}
