// A reference replayer for the checks: applies engine frames to a WebGL2 context the way the
// native engine applies them to its GPU (the page's GLSL ES texts, the op fields, units and
// targets as the frames name them). A picture it draws equal to the renderer's own shows that
// the frames carry everything the picture depends on.

import { decodeFrame, rangeOf, type Op } from "../../src/develop/renderer/engine/frame";
import { FULLSCREEN_VS } from "../../src/develop/renderer/gl";

type GL = WebGL2RenderingContext;

interface Tex {
  t: WebGLTexture;
  target: number;
  params: Map<number, number>;
}

interface Prog {
  p: WebGLProgram;
  types: Map<string, number>;
}

const INT_TYPES = new Set([0x1404, 0x8b53, 0x8b54, 0x8b55, 0x8b56, 0x8b57, 0x8b58, 0x8b59, 0x8b5e, 0x8b5f, 0x8dc1, 0x8b62]);

export class Replay {
  readonly sources: string[] = [];
  private readonly names = new Map<number, [string, number][]>();
  private readonly tex = new Map<number, Tex>();
  private readonly progs = new Map<number, Prog>();
  private readonly fb: WebGLFramebuffer;
  private readonly readFb: WebGLFramebuffer;
  private vs: WebGLShader | null = null;
  ops = 0;

  constructor(readonly gl: GL) {
    if (!gl.getExtension("EXT_color_buffer_float")) throw new Error("no float targets");
    gl.getExtension("OES_texture_float_linear");
    this.fb = gl.createFramebuffer()!;
    this.readFb = gl.createFramebuffer()!;
  }

  /** One `/frame` body; the read-back bytes of its "read" ops. */
  frame(body: Uint8Array): Uint8Array {
    const f = decodeFrame(body);
    if (!f) throw new Error("malformed frame");
    const reads: Uint8Array[] = [];
    for (const op of f.header.ops) {
      const r = this.apply(op, "bytes" in op ? rangeOf(f.bin, op.bytes) : null, f.bin);
      if (r) reads.push(r);
    }
    const out = new Uint8Array(reads.reduce((s, r) => s + r.length, 0));
    let at = 0;
    for (const r of reads) out.set(r, (at += r.length) - r.length);
    return out;
  }

  /** One `/tex` upload. */
  upload(op: Op, bytes: Uint8Array): void {
    this.apply(op, bytes, new Uint8Array(0));
  }

  private targetOf(dim: unknown): number {
    const gl = this.gl;
    return dim === 3 || dim === "3" ? gl.TEXTURE_3D : dim === "array" ? gl.TEXTURE_2D_ARRAY : gl.TEXTURE_2D;
  }

  private view(type: number, bytes: Uint8Array): ArrayBufferView {
    const b = bytes.slice();
    return type === this.gl.FLOAT ? new Float32Array(b.buffer) : type === this.gl.HALF_FLOAT ? new Uint16Array(b.buffer) : b;
  }

  /** Binds the framebuffer of a target texture (0: the canvas) to `which`. */
  private bindTarget(which: number, id: number, fb: WebGLFramebuffer): boolean {
    const gl = this.gl;
    if (id === 0) {
      gl.bindFramebuffer(which, null);
      return true;
    }
    const t = this.tex.get(id);
    if (!t) return false;
    gl.bindFramebuffer(which, fb);
    gl.framebufferTexture2D(which, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t.t, 0);
    return true;
  }

  private program(fs: number): Prog {
    const gl = this.gl;
    let p = this.progs.get(fs);
    if (p) return p;
    const shader = (type: number, src: string) => {
      const s = gl.createShader(type)!;
      gl.shaderSource(s, src);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(`shader: ${gl.getShaderInfoLog(s)}`);
      return s;
    };
    this.vs ??= shader(gl.VERTEX_SHADER, FULLSCREEN_VS);
    const prog = gl.createProgram()!;
    gl.attachShader(prog, this.vs);
    gl.attachShader(prog, shader(gl.FRAGMENT_SHADER, this.sources[fs] ?? ""));
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(`link: ${gl.getProgramInfoLog(prog)}`);
    const types = new Map<string, number>();
    const n = gl.getProgramParameter(prog, gl.ACTIVE_UNIFORMS) as number;
    for (let i = 0; i < n; i++) {
      const u = gl.getActiveUniform(prog, i)!;
      types.set(u.name.replace(/\[0\]$/, ""), u.type);
    }
    p = { p: prog, types };
    this.progs.set(fs, p);
    return p;
  }

  private apply(op: Op, data: Uint8Array | null, bin: Uint8Array): Uint8Array | null {
    const gl = this.gl;
    this.ops++;
    const num = (k: string, d = 0) => (typeof op[k] === "number" ? (op[k] as number) : d);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    switch (op.op) {
      case "sources":
        for (const s of op.list as unknown[]) this.sources.push(typeof s === "string" ? s : "");
        return null;
      case "unames":
        this.names.set(num("p"), op.names as [string, number][]);
        return null;
      case "tex": {
        if (num("level") !== 0) return null;
        const id = num("tex");
        const old = this.tex.get(id);
        if (old) gl.deleteTexture(old.t);
        const target = this.targetOf(op.dim);
        const t: Tex = { t: gl.createTexture()!, target, params: old?.params ?? new Map() };
        this.tex.set(id, t);
        gl.bindTexture(target, t.t);
        const [w, h, d, internal, format, type] = [num("w"), num("h"), num("d", 1) || 1, num("internal"), num("format"), num("type")];
        const px = data ? this.view(type, data) : null;
        if (target === gl.TEXTURE_2D) gl.texImage2D(target, 0, internal, w, h, 0, format, type, px);
        else gl.texImage3D(target, 0, internal, w, h, d, 0, format, type, px);
        for (const [k, v] of t.params) gl.texParameteri(target, k, v);
        return null;
      }
      case "sub": {
        const t = this.tex.get(num("tex"));
        if (!t || num("level") !== 0 || !data) return null;
        gl.bindTexture(t.target, t.t);
        const px = this.view(num("type"), data);
        if (t.target === gl.TEXTURE_2D) gl.texSubImage2D(t.target, 0, num("x"), num("y"), num("w"), num("h"), num("format"), num("type"), px);
        else gl.texSubImage3D(t.target, 0, num("x"), num("y"), num("z"), num("w"), num("h"), num("d", 1) || 1, num("format"), num("type"), px);
        return null;
      }
      case "param": {
        const t = this.tex.get(num("tex"));
        if (!t) return null;
        t.params.set(num("pname"), num("value"));
        gl.bindTexture(t.target, t.t);
        gl.texParameteri(t.target, num("pname"), num("value"));
        return null;
      }
      case "mip": {
        const t = this.tex.get(num("tex"));
        if (t) {
          gl.bindTexture(t.target, t.t);
          gl.generateMipmap(t.target);
        }
        return null;
      }
      case "del": {
        const t = this.tex.get(num("tex"));
        if (t) gl.deleteTexture(t.t);
        this.tex.delete(num("tex"));
        return null;
      }
      case "clear": {
        if (!this.bindTarget(gl.FRAMEBUFFER, num("target"), this.fb)) return null;
        const c = op.color as number[];
        gl.disable(gl.SCISSOR_TEST);
        gl.clearColor(c[0], c[1], c[2], c[3]);
        gl.clear(gl.COLOR_BUFFER_BIT);
        return null;
      }
      case "draw": {
        const p = this.program(num("fs"));
        gl.useProgram(p.p);
        const floats = new Float32Array(rangeOf(bin, op.u)!.slice().buffer);
        let at = 0;
        for (const [name, count] of this.names.get(num("prog")) ?? []) {
          const v = floats.subarray(at, at + count);
          at += count;
          const base = name.replace(/\[\d+\]$/, "");
          const type = p.types.get(base);
          const loc = gl.getUniformLocation(p.p, name) ?? (name.endsWith("[0]") ? gl.getUniformLocation(p.p, base) : null);
          if (!loc || type === undefined) continue;
          if (type === gl.FLOAT_MAT3) gl.uniformMatrix3fv(loc, false, v);
          else if (INT_TYPES.has(type) || type === gl.INT_VEC2 || type === gl.INT_VEC3 || type === gl.INT_VEC4 || type === gl.BOOL) {
            const iv = Int32Array.from(v);
            [gl.uniform1iv, gl.uniform2iv, gl.uniform3iv, gl.uniform4iv][count - 1].call(gl, loc, iv);
          } else [gl.uniform1fv, gl.uniform2fv, gl.uniform3fv, gl.uniform4fv][count - 1].call(gl, loc, v);
        }
        const target = num("target");
        for (let u = 0; u < 16; u++) {
          gl.activeTexture(gl.TEXTURE0 + u);
          for (const t of [gl.TEXTURE_2D, gl.TEXTURE_2D_ARRAY, gl.TEXTURE_3D]) gl.bindTexture(t, null);
        }
        for (const [unit, row] of Object.entries(op.units as Record<string, Record<string, number>>)) {
          gl.activeTexture(gl.TEXTURE0 + Number(unit));
          for (const [t, id] of Object.entries(row)) if (id !== target) gl.bindTexture(Number(t), this.tex.get(id)?.t ?? null);
        }
        if (!this.bindTarget(gl.FRAMEBUFFER, target, this.fb)) return null;
        const vp = op.viewport as number[];
        gl.viewport(vp[0], vp[1], vp[2], vp[3]);
        if (Array.isArray(op.scissor)) {
          const s = op.scissor as number[];
          gl.enable(gl.SCISSOR_TEST);
          gl.scissor(s[0], s[1], s[2], s[3]);
        } else gl.disable(gl.SCISSOR_TEST);
        gl.drawArrays(gl.TRIANGLES, 0, 3);
        gl.disable(gl.SCISSOR_TEST);
        return null;
      }
      case "blit": {
        if (!this.bindTarget(gl.READ_FRAMEBUFFER, num("source"), this.readFb) || !this.bindTarget(gl.DRAW_FRAMEBUFFER, num("target"), this.fb)) return null;
        const [s, d] = [op.src as number[], op.dst as number[]];
        gl.blitFramebuffer(s[0], s[1], s[2], s[3], d[0], d[1], d[2], d[3], gl.COLOR_BUFFER_BIT, num("filter"));
        return null;
      }
      case "read": {
        const [w, h] = [num("w"), num("h")];
        const float = num("type") === gl.FLOAT;
        const out = float ? new Float32Array(w * h * 4) : new Uint8Array(w * h * 4);
        if (this.bindTarget(gl.READ_FRAMEBUFFER, num("source"), this.readFb)) gl.readPixels(num("x"), num("y"), w, h, gl.RGBA, float ? gl.FLOAT : gl.UNSIGNED_BYTE, out);
        return new Uint8Array(out.buffer);
      }
      default:
        throw new Error(`unknown op ${op.op}`);
    }
  }
}
