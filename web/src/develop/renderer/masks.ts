// Layer masks, rasterised on the GPU in source space: one layer of a 2D array texture per
// develop layer, long edge MASK_EDGE, so crop, rotation and zoom never move or refine them.
// A mask is its shape (full, a linear or radial gradient computed per texel, or an AI bitmap)
// with its brush strokes painted on top (each stroke a run of soft discs drawn with MAX
// blending, so a stroke's strength is its flow however densely its dabs overlap, then added or
// erased as a whole), then feathered (`blur`) and, for AI masks, its edge moved. Each layer is
// kept until its own mask fields change, so painting one layer redraws only that layer.
// `refineEdges` (and `ai.refine` for AI masks) then snap the mask to the photo's own edges: a
// guided filter of the mask with the source's lightness as the guide. The
// colour and luminance ranges, the fade line and the inversion are applied per pixel by the
// layer operator, at full resolution.

import { MAX_LAYERS, type Adjust, type BrushStroke, type Layer, type LayerMask } from "../adjust";
import { GpuError, Program, compileShader, createTarget, deleteTarget, FULLSCREEN_VS, bindScratch, imageTexture, type GL, type Target } from "./gl";

export const MASK_EDGE = 1024;
/** Dab spacing along a stroke, as a fraction of the brush radius. */
const DAB_SPACING = 0.2;
/** Feather (`blur` 100) as a Gaussian sigma, a fraction of the mask's long edge. */
const BLUR_SIGMA = 0.02;
/**
 * Edge refinement as a guided filter: the box radius (a fraction of the mask's long edge, at
 * least 2 texels) and the regularisation on the guide's encoded lightness. Hair and fur
 * (`ai.refine`) take a smaller window and follow finer steps of the guide.
 */
export const REFINE = { edges: { radius: 0.015, eps: 2e-3 }, hair: { radius: 0.006, eps: 2e-4 } } as const;

/** How a mask is refined, or null when it is not. */
export function refineOf(mask: LayerMask): { radius: number; eps: number } | null {
  if (mask.ai) return mask.ai.refine ? REFINE.hair : null;
  return mask.refineEdges ? REFINE.edges : null;
}

/** Whether a drawn layer's mask is refined (the renderer then keeps the guide). */
export const refinesMasks = (a: Pick<Adjust, "layers">): boolean =>
  (Array.isArray(a.layers) ? a.layers.slice(0, MAX_LAYERS) : []).some((l) => l.enabled && refineOf(l.mask) !== null);

/** The source's lightness for edge refinement: the `local` reduction (log2 luminance in red) and what it was made from. */
export interface MaskGuide {
  tex: WebGLTexture;
  w: number;
  h: number;
  key: string;
}

/** A grey mask bitmap as `load_mask` returns it: u32 LE width, u32 LE height, grey bytes, top row first. */
export interface MaskBitmap {
  w: number;
  h: number;
  data: Uint8Array;
}

export function parseMaskBitmap(input: ArrayBuffer | Uint8Array): MaskBitmap | null {
  const b = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (b.length < 8) return null;
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const w = dv.getUint32(0, true);
  const h = dv.getUint32(4, true);
  if (!w || !h || w > 16384 || h > 16384 || b.length !== 8 + w * h) return null;
  return { w, h, data: b.subarray(8) };
}

export type PressureMode = "size" | "flow" | "both" | "off";

/** A stroke as recorded, with the optional pen pressures (one per point, 0..1) and what they drive (`pressureUse`). */
type StrokeIn = BrushStroke & { pressure?: number[] };

/**
 * The dabs of a stroke on a mw x mh mask: x, y (mask pixels, top row first), radius (mask
 * pixels), hardness, flow, five floats each. `size` is the brush diameter as a fraction of the
 * long edge; pressure scales the radius ("size"), the flow ("flow") or both ("both", the default
 * where pressures were recorded).
 */
export function strokeDabs(stroke: StrokeIn, mw: number, mh: number): Float32Array {
  const pts = Array.isArray(stroke.pts) ? stroke.pts : [];
  const n = Math.floor(pts.length / 2);
  const long = Math.max(mw, mh);
  const r0 = (Math.max(0, Number(stroke.size) || 0) * long) / 2;
  const hard = Math.min(1, Math.max(0, Number.isFinite(stroke.hardness) ? stroke.hardness : 0.3));
  const flow = Math.min(1, Math.max(0, Number.isFinite(stroke.flow) ? stroke.flow : 1));
  const pr = Array.isArray(stroke.pressure) && stroke.pressure.length === n ? stroke.pressure : null;
  const use = stroke.pressureUse;
  const mode: PressureMode = pr ? (use === "flow" || use === "both" || use === "off" ? use : "size") : "off";
  const p = (i: number) => (pr ? Math.min(1, Math.max(0, Number(pr[i]) || 0)) : 1);
  const out: number[] = [];
  const push = (x: number, y: number, pres: number) => {
    const r = mode === "size" || mode === "both" ? r0 * pres : r0;
    const f = mode === "flow" || mode === "both" ? flow * pres : flow;
    if (r > 0 && f > 0) out.push(x, y, r, hard, f);
  };
  if (n === 0 || r0 <= 0) return new Float32Array(0);
  const X = (i: number) => Number(pts[i * 2]) * mw;
  const Y = (i: number) => Number(pts[i * 2 + 1]) * mh;
  push(X(0), Y(0), p(0));
  for (let i = 1; i < n; i++) {
    const x0 = X(i - 1);
    const y0 = Y(i - 1);
    const len = Math.hypot(X(i) - x0, Y(i) - y0);
    const step = Math.max(0.5, DAB_SPACING * r0 * Math.min(p(i - 1), p(i)) || 0.5);
    const k = Math.max(1, Math.ceil(len / step));
    for (let j = 1; j <= k; j++) {
      const t = j / k;
      push(x0 + (X(i) - x0) * t, y0 + (Y(i) - y0) * t, p(i - 1) + (p(i) - p(i - 1)) * t);
    }
  }
  return new Float32Array(out);
}

/** What a layer's mask texture depends on: its mask fields and the AI bitmap it uses. */
export function maskKey(mask: LayerMask, ai: MaskBitmap | null | undefined, guide: MaskGuide | null = null): string {
  const { luma: _l, color: _c, invert: _i, limit: _f, ...shape } = mask;
  return JSON.stringify(shape) + (ai ? `|${ai.w}x${ai.h}` : "") + (refineOf(mask) && guide ? `|${guide.key}` : "");
}

const DAB_VS = `#version 300 es
layout(location = 0) in vec4 aDab;   // x, y, radius (mask pixels), hardness
layout(location = 1) in float aFlow;
uniform vec2 uSize;
out vec2 vOff;
out float vR;
out float vHard;
out float vFlow;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)) * 2.0 - 1.0;
  float r = aDab.z + 1.0;
  vOff = corner * r;
  vR = aDab.z;
  vHard = aDab.w;
  vFlow = aFlow;
  gl_Position = vec4((aDab.xy + vOff) / uSize * 2.0 - 1.0, 0.0, 1.0);
}`;

const DAB_FS = `#version 300 es
precision highp float;
in vec2 vOff;
in float vR;
in float vHard;
in float vFlow;
out vec4 outColor;
void main() {
  float d = length(vOff);
  float lo = vR * vHard;
  float hi = vR;
  // A hard brush still gets one pixel of edge, or its outline would alias.
  if (hi - lo < 1.0) { lo = hi - 0.5; hi = hi + 0.5; }
  outColor = vec4(vFlow * (1.0 - smoothstep(lo, hi, d)));
}`;

/**
 * The full-screen mask passes: mode 0 a constant, 1 the linear gradient, 2 the radial one,
 * 3 the AI bitmap, 4 a copy of uSrc (the stroke composite: blending does the rest), 5 a
 * Gaussian along uDir with the AI edge shift (uEdge) after it. The guided filter: 6 the guide
 * I and the mask m (uSrc) as (I, m, I m, I I); 7 a box mean of uSrc along uDir; 8 the coefficients
 * (a, b) of m = a I + b from those means (regularised by uEps), box-averaged along uDir; 9 the
 * refined mask a I + b from the averaged coefficients (uSrc) and the guide.
 */
const MASK_FS = `#version 300 es
precision highp float;
precision highp sampler2D;
uniform int uMode;
uniform vec2 uSize;
uniform float uConst;
uniform vec4 uAB;      // gradient points a, b (fractions of the source)
uniform vec4 uRad;     // radii (fractions of width and height), angle (radians), feather
uniform sampler2D uSrc;
uniform vec2 uDir;
uniform float uSigma;
uniform float uEdge;
uniform sampler2D uGuide;  // 6, 9: the source reduction, log2 luminance in red
uniform int uRadius;
uniform float uEps;
out vec4 outColor;
float guideAt(vec2 q) {
  ivec2 gs = textureSize(uGuide, 0);
  vec3 I = texelFetch(uGuide, clamp(ivec2(q / uSize * vec2(gs)), ivec2(0), gs - 1), 0).rgb;
  float y = clamp(exp2(I.r), 0.0, 1.0);
  return y <= 0.0031308 ? 12.92 * y : 1.055 * pow(y, 1.0 / 2.4) - 0.055;
}
vec4 coefOf(vec4 s) {
  float v = max(s.w - s.x * s.x, 0.0);
  float a = (s.z - s.x * s.y) / (v + uEps);
  return vec4(a, s.y - a * s.x, 0.0, 1.0);
}
void main() {
  vec2 q = gl_FragCoord.xy;
  vec2 uv = q / uSize;
  float m = 0.0;
  if (uMode >= 6) {
    if (uMode == 6) {
      float I = guideAt(q);
      float k = texelFetch(uSrc, ivec2(q), 0).r;
      outColor = vec4(I, k, I * k, I * I);
    } else if (uMode == 9) {
      vec4 ab = texelFetch(uSrc, ivec2(q), 0);
      outColor = vec4(clamp(ab.x * guideAt(q) + ab.y, 0.0, 1.0));
    } else {
      ivec2 size = textureSize(uSrc, 0);
      vec4 sum = vec4(0.0);
      for (int k = -32; k <= 32; k++) {
        if (k < -uRadius || k > uRadius) continue;
        vec4 t = texelFetch(uSrc, clamp(ivec2(q) + ivec2(uDir) * k, ivec2(0), size - 1), 0);
        sum += uMode == 8 ? coefOf(t) : t;
      }
      outColor = sum / float(2 * uRadius + 1);
    }
    return;
  }
  if (uMode == 0) m = uConst;
  else if (uMode == 1) {
    // Full effect on a's side, none past b, in source pixels so the ramp is square to the line.
    vec2 a = uAB.xy * uSize;
    vec2 d = uAB.zw * uSize - a;
    float t = dot(q - a, d) / max(dot(d, d), 1e-6);
    m = 1.0 - smoothstep(0.0, 1.0, t);
  } else if (uMode == 2) {
    vec2 o = q - uAB.xy * uSize;
    float c = cos(uRad.z);
    float s = sin(uRad.z);
    vec2 r = max(uRad.xy * uSize, vec2(1e-3));
    vec2 e = vec2(c * o.x + s * o.y, -s * o.x + c * o.y) / r;
    float f = clamp(uRad.w, 0.0, 1.0);
    m = 1.0 - smoothstep(1.0 - f - 1e-4, 1.0, length(e));
  } else if (uMode == 3) m = texture(uSrc, uv).r;
  else if (uMode == 4) m = texelFetch(uSrc, ivec2(q), 0).r;
  else {
    ivec2 size = textureSize(uSrc, 0);
    if (uSigma <= 0.0) m = texelFetch(uSrc, ivec2(q), 0).r;
    else {
      int r = int(ceil(uSigma * 3.0));
      float sum = 0.0;
      float wsum = 0.0;
      for (int k = -64; k <= 64; k++) {
        if (k < -r || k > r) continue;
        float w = exp(-0.5 * float(k * k) / (uSigma * uSigma));
        sum += w * texelFetch(uSrc, clamp(ivec2(q) + ivec2(uDir) * k, ivec2(0), size - 1), 0).r;
        wsum += w;
      }
      m = sum / wsum;
    }
    // The AI edge: positive grows the mask into its soft border, negative shrinks it.
    if (uEdge > 0.0) m = 1.0 - pow(1.0 - clamp(m, 0.0, 1.0), 1.0 + 4.0 * uEdge);
    else if (uEdge < 0.0) m = pow(clamp(m, 0.0, 1.0), 1.0 - 4.0 * uEdge);
  }
  outColor = vec4(m);
}`;

/** The mask array of a renderer's layers. */
export class LayerMasks {
  /** R16F array, one layer per develop layer (its index), MASK_EDGE long edge. */
  tex: WebGLTexture | null = null;
  w = 0;
  h = 0;
  private depth = 0;
  private keys: string[] = [];
  private a: Target | null = null;
  private b: Target | null = null;
  private s: Target | null = null;
  /** RGBA32F scratch of the guided filter, made while a layer is refined. */
  private ga: Target | null = null;
  private gb: Target | null = null;
  private fbo: WebGLFramebuffer | null = null;
  private maskP: Program | null = null;
  private dabP: Program | null = null;
  private dabVs: WebGLShader | null = null;
  private vao: WebGLVertexArrayObject | null = null;
  private buf: WebGLBuffer | null = null;
  private aiTex = new Map<MaskBitmap, WebGLTexture>();
  /** Layers drawn, by count: a stroke on one layer must not redraw the others. */
  drawn = 0;

  constructor(private readonly gl: GL) {}

  private program(which: "mask" | "dab"): Program {
    const gl = this.gl;
    if (which === "mask") {
      this.maskP ??= new Program(gl, "mask", compileShader(gl, gl.VERTEX_SHADER, FULLSCREEN_VS), compileShader(gl, gl.FRAGMENT_SHADER, MASK_FS));
      this.maskP.check();
      return this.maskP;
    }
    this.dabVs ??= compileShader(gl, gl.VERTEX_SHADER, DAB_VS);
    this.dabP ??= new Program(gl, "dab", this.dabVs, compileShader(gl, gl.FRAGMENT_SHADER, DAB_FS));
    this.dabP.check();
    return this.dabP;
  }

  /**
   * Brings the array up to date for `layers` on a source of srcW x srcH; `ai(layer)` gives
   * the loaded AI bitmap of a layer (undefined while none is loaded). `restoreVao` is bound
   * again before returning.
   */
  ensure(layers: readonly Layer[], srcW: number, srcH: number, ai: (l: Layer) => MaskBitmap | undefined, restoreVao: () => void, guide: MaskGuide | null = null): void {
    const gl = this.gl;
    const s = Math.min(1, MASK_EDGE / Math.max(srcW, srcH));
    const w = Math.max(1, Math.round(srcW * s));
    const h = Math.max(1, Math.round(srcH * s));
    const n = layers.length;
    if (!n) return;
    if (!this.tex || this.w !== w || this.h !== h || this.depth < n) {
      if (this.tex) gl.deleteTexture(this.tex);
      const t = gl.createTexture();
      if (!t) throw new GpuError("GPU context lost");
      bindScratch(gl, gl.TEXTURE_2D_ARRAY, t);
      const depth = Math.max(n, 4);
      gl.texStorage3D(gl.TEXTURE_2D_ARRAY, 1, gl.R16F, w, h, depth);
      gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      this.tex = t;
      this.w = w;
      this.h = h;
      this.depth = depth;
      this.keys = [];
      for (const x of [this.a, this.b, this.s, this.ga, this.gb]) deleteTarget(gl, x);
      this.ga = this.gb = null;
      this.a = createTarget(gl, w, h, gl.R16F);
      this.b = createTarget(gl, w, h, gl.R16F);
      this.s = createTarget(gl, w, h, gl.R16F);
    }
    let touched = false;
    for (let i = 0; i < n; i++) {
      const l = layers[i];
      if (!l.enabled) continue;
      const bm = l.mask.ai ? ai(l) : undefined;
      const k = maskKey(l.mask, bm, guide);
      if (this.keys[i] === k) continue;
      this.drawLayer(i, l.mask, bm, guide);
      this.keys[i] = k;
      touched = true;
    }
    if (touched) restoreVao();
  }

  private aiTexture(bm: MaskBitmap): WebGLTexture {
    let t = this.aiTex.get(bm);
    if (t) return t;
    const gl = this.gl;
    // One bitmap at a time is enough: a layer's AI mask changes rarely.
    for (const old of this.aiTex.values()) gl.deleteTexture(old);
    this.aiTex.clear();
    t = imageTexture(gl, gl.R8, bm.w, bm.h, gl.RED, gl.UNSIGNED_BYTE, bm.data);
    this.aiTex.set(bm, t);
    return t;
  }

  /**
   * The mask program in use with its guide sampler on an empty unit: a sampler left on a unit
   * that now holds the pass's target would make the draw a refused feedback loop.
   */
  private maskPass(): Program {
    const p = this.program("mask").use();
    p.tex("uGuide", null);
    return p;
  }

  private pass(target: WebGLFramebuffer | null): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, target);
    gl.viewport(0, 0, this.w, this.h);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  private drawLayer(index: number, mask: LayerMask, bm: MaskBitmap | undefined, guide: MaskGuide | null): void {
    const gl = this.gl;
    const { w, h } = this;
    this.vao ??= gl.createVertexArray();
    gl.bindVertexArray(this.vao);
    gl.disable(gl.BLEND);
    // The shape.
    const p = this.maskPass();
    p.v2("uSize", w, h);
    p.f("uEdge", 0);
    // uSrc must never name the target being drawn (the draw would be refused as a feedback loop).
    p.tex("uSrc", bm && mask.ai ? this.aiTexture(bm) : null);
    if (mask.ai) {
      p.i("uMode", bm ? 3 : 0);
      p.f("uConst", 0);
    } else if (mask.type === "linear" || mask.type === "radial") {
      p.i("uMode", mask.type === "linear" ? 1 : 2);
      p.v4("uAB", [mask.a.x, mask.a.y, mask.b.x, mask.b.y]);
      p.v4("uRad", [mask.r.x, mask.r.y, ((Number(mask.angle) || 0) * Math.PI) / 180, Number.isFinite(mask.feather) ? mask.feather : 0.5]);
    } else {
      p.i("uMode", 0);
      p.f("uConst", mask.type === "full" ? 1 : 0);
    }
    this.pass(this.a!.fbo);
    // The strokes.
    const strokes = Array.isArray(mask.strokes) ? mask.strokes : [];
    for (const st of strokes) {
      const dabs = strokeDabs(st, w, h);
      if (!dabs.length) continue;
      gl.bindFramebuffer(gl.FRAMEBUFFER, this.s!.fbo);
      gl.viewport(0, 0, w, h);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const d = this.program("dab").use();
      d.v2("uSize", w, h);
      this.buf ??= gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, this.buf);
      gl.bufferData(gl.ARRAY_BUFFER, dabs, gl.STREAM_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 4, gl.FLOAT, false, 20, 0);
      gl.vertexAttribDivisor(0, 1);
      gl.enableVertexAttribArray(1);
      gl.vertexAttribPointer(1, 1, gl.FLOAT, false, 20, 16);
      gl.vertexAttribDivisor(1, 1);
      gl.enable(gl.BLEND);
      gl.blendEquation(gl.MAX);
      gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, dabs.length / 5);
      gl.blendEquation(gl.FUNC_ADD);
      // Painting adds the stroke over what is there (a + s (1 - a)); erasing takes it away (a (1 - s)).
      gl.blendFunc(st.erase ? gl.ZERO : gl.ONE, gl.ONE_MINUS_SRC_COLOR);
      const c = this.maskPass();
      c.i("uMode", 4);
      c.v2("uSize", w, h);
      c.tex("uSrc", this.s!.tex);
      this.pass(this.a!.fbo);
      gl.disable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ZERO);
    }
    // Feather and the AI edge, into the array's layer.
    const f = this.maskPass();
    f.i("uMode", 5);
    f.v2("uSize", w, h);
    const sigma = (Math.min(100, Math.max(0, Number(mask.blur) || 0)) / 100) * BLUR_SIGMA * Math.max(w, h);
    const edge = mask.ai ? Math.min(1, Math.max(-1, (Number(mask.ai.edge) || 0) / 100)) : 0;
    this.fbo ??= gl.createFramebuffer();
    let from = this.a!;
    if (sigma > 0.3) {
      f.f("uSigma", sigma);
      f.f("uEdge", 0);
      f.v2("uDir", 1, 0);
      f.tex("uSrc", this.a!.tex);
      this.pass(this.b!.fbo);
      from = this.b!;
      f.use();
      f.v2("uDir", 0, 1);
    } else f.f("uSigma", 0);
    f.f("uEdge", edge);
    f.tex("uSrc", from.tex);
    const refine = guide ? refineOf(mask) : null;
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.fbo);
    gl.framebufferTextureLayer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, this.tex, 0, index);
    if (refine && guide) {
      const out = from === this.a ? this.b! : this.a!;
      this.pass(out.fbo);
      this.refine(out, guide, refine);
    }
    this.pass(this.fbo);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    this.drawn++;
  }

  /**
   * The guided filter of the finished mask `m` with the guide's lightness: leaves the mask
   * program in use with uMode 9, ready to draw the refined mask into the array's layer.
   */
  private refine(m: Target, guide: MaskGuide, r: { radius: number; eps: number }): void {
    const gl = this.gl;
    const { w, h } = this;
    this.ga ??= createTarget(gl, w, h, gl.RGBA32F);
    this.gb ??= createTarget(gl, w, h, gl.RGBA32F);
    const radius = Math.min(32, Math.max(2, Math.round(r.radius * Math.max(w, h))));
    const p = this.program("mask");
    const run = (mode: number, src: Target, to: Target, dx = 0, dy = 0) => {
      p.use();
      p.i("uMode", mode);
      p.v2("uSize", w, h);
      p.tex("uSrc", src.tex);
      p.tex("uGuide", guide.tex);
      p.v2("uDir", dx, dy);
      p.i("uRadius", radius);
      p.f("uEps", r.eps);
      this.pass(to.fbo);
    };
    run(6, m, this.ga);
    run(7, this.ga, this.gb, 1, 0);
    run(7, this.gb, this.ga, 0, 1);
    run(8, this.ga, this.gb, 1, 0);
    run(7, this.gb, this.ga, 0, 1);
    p.use();
    p.i("uMode", 9);
    p.v2("uSize", w, h);
    p.tex("uSrc", this.ga.tex);
    p.tex("uGuide", guide.tex);
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.fbo);
  }

  heldBytes(): number {
    return this.tex ? this.w * this.h * (this.depth + 3) * 2 + (this.ga ? this.w * this.h * 32 : 0) : 0;
  }

  /** Frees the textures (programs stay); with `live` false the context is gone and nothing is deleted. */
  release(live: boolean): void {
    const gl = this.gl;
    if (live) {
      if (this.tex) gl.deleteTexture(this.tex);
      for (const t of [this.a, this.b, this.s, this.ga, this.gb]) deleteTarget(gl, t);
      for (const t of this.aiTex.values()) gl.deleteTexture(t);
    }
    this.aiTex.clear();
    this.tex = this.a = this.b = this.s = this.ga = this.gb = null;
    this.keys = [];
    this.depth = this.w = this.h = 0;
    if (!live) {
      this.maskP = this.dabP = null;
      this.dabVs = null;
      this.vao = null;
      this.buf = null;
      this.fbo = null;
    }
  }
}

/**
 * The AI bitmaps the layers need, by mask id, through `load` (the `load_mask` command for the
 * photo); a mask that cannot be loaded or read is left out, so its layer draws its strokes alone.
 */
export async function loadLayerMasks(layers: readonly Layer[], load: (id: string) => Promise<ArrayBuffer | Uint8Array>): Promise<Map<string, MaskBitmap>> {
  const ids = [...new Set(layers.map((l) => l.mask?.ai?.id).filter((id): id is string => typeof id === "string" && id !== ""))];
  const out = new Map<string, MaskBitmap>();
  await Promise.all(
    ids.map(async (id) => {
      const bm = await load(id).then(parseMaskBitmap, () => null);
      if (bm) out.set(id, bm);
    }),
  );
  return out;
}
