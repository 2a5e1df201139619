// Spot removal and AI-eraser fills, in source space before geometry, so crop and rotation keep
// them in place: the tone pass reads the working image through `fetchWork`, which puts the
// spots and fills over it.
//
// Clone copies the source patch. Heal copies it and adds a membrane: the difference between
// the destination's and the source's colour along the spot's rim (RING_K points, each the mean
// of a small band, from the `spots` pass), carried inside by the disc's Poisson kernel. A
// harmonic fill of the rim differences is exactly what a seamless (Poisson) clone adds, and for
// a disc it needs no iterations: the patch's low frequencies become the destination's and its
// detail stays. Both are feathered at the rim and mixed by the spot's opacity.
//
// Fills come with their pixels: a rectangle of the source (fractions) and an RGBA bitmap of
// working-space colour (linear Rec. 2020, sRGB-curve encoded, 8 bits) whose alpha is its
// coverage; they go over the picture after the spots, in list order.

import type { JsonValue } from "../../core/types";
import { floatTable, GpuError, bindScratch, type GL, type Program } from "./gl";
import { PORTRAIT_MASKS, portraitLayers, type PortraitMaps } from "./ops/portraitMasks";

/** Array layers the portrait masks take in the fills' array: four kinds a layer, one per channel. */
export const PORTRAIT_LAYERS = Math.ceil(PORTRAIT_MASKS.length / 4);

export const MAX_SPOTS = 64;
export const RING_K = 24;
export const MAX_FILLS = 8;

/** A heal or clone spot: its centre and its source's, fractions of the source picture. */
export interface Spot {
  x: number;
  y: number;
  sx: number;
  sy: number;
  /** Radius as a fraction of the picture's width. */
  r: number;
  feather: number;
  opacity: number;
  mode: "heal" | "clone";
}

export interface Fill {
  /** The covered rectangle, fractions of the source (left, top, width, height). */
  x: number;
  y: number;
  w: number;
  h: number;
  /** Its pixels: width, height and RGBA bytes, top row first. */
  pw: number;
  ph: number;
  px: Uint8Array;
}

const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The record's spots that can be drawn (a radius above zero), at most MAX_SPOTS. */
export function spotsOf(list: readonly JsonValue[] | undefined): Spot[] {
  const out: Spot[] = [];
  for (const s of Array.isArray(list) ? list : []) {
    if (!isObj(s)) continue;
    const r = num(s.r, 0);
    if (!(r > 0) || ![s.x, s.y, s.sx, s.sy].every((v) => typeof v === "number" && Number.isFinite(v))) continue;
    out.push({
      x: s.x as number,
      y: s.y as number,
      sx: s.sx as number,
      sy: s.sy as number,
      r,
      feather: Math.min(1, Math.max(0, num(s.feather, 0.5))),
      opacity: Math.min(1, Math.max(0, num(s.opacity, 1))),
      mode: s.mode === "clone" ? "clone" : "heal",
    });
    if (out.length === MAX_SPOTS) break;
  }
  return out;
}

/** A fill blob as `load_fill` returns it: u32 LE width, u32 LE height, RGBA bytes, top row first. */
export function parseFillBlob(input: ArrayBuffer | Uint8Array): { w: number; h: number; px: Uint8Array } | null {
  const b = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (b.length < 8) return null;
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const w = dv.getUint32(0, true);
  const h = dv.getUint32(4, true);
  if (!w || !h || w > 8192 || h > 8192 || b.length !== 8 + w * h * 4) return null;
  return { w, h, px: b.subarray(8) };
}

/**
 * The fills the renderer can draw from `useFills` entries: a `fills` record entry {x, y, w, h}
 * with its blob as `data` (the `load_fill` reply) or already read as {pw, ph, px}.
 */
export function fillsOf(list: readonly unknown[] | null | undefined): Fill[] {
  const out: Fill[] = [];
  for (const f of Array.isArray(list) ? list : []) {
    if (!isObj(f)) continue;
    const rect = [f.x, f.y, f.w, f.h];
    if (!rect.every((v) => typeof v === "number" && Number.isFinite(v)) || !((f.w as number) > 0 && (f.h as number) > 0)) continue;
    let pix: { w: number; h: number; px: Uint8Array } | null = null;
    if (f.data instanceof ArrayBuffer || f.data instanceof Uint8Array) pix = parseFillBlob(f.data);
    else if (f.px instanceof Uint8Array && typeof f.pw === "number" && typeof f.ph === "number" && f.px.length === f.pw * f.ph * 4) pix = { w: f.pw, h: f.ph, px: f.px };
    if (!pix) continue;
    out.push({ x: f.x as number, y: f.y as number, w: f.w as number, h: f.h as number, pw: pix.w, ph: pix.h, px: pix.px });
    if (out.length === MAX_FILLS) break;
  }
  return out;
}

/** Two texels a spot: (x, y, sx, sy) and (radius, feather, opacity, heal). */
export function spotRows(spots: readonly Spot[]): Float32Array {
  const out = new Float32Array(Math.max(1, spots.length) * 8);
  spots.forEach((s, i) => out.set([s.x, s.y, s.sx, s.sy, s.r, s.feather, s.opacity, s.mode === "heal" ? 1 : 0], i * 8));
  return out;
}

/**
 * The disc's discrete Poisson kernel: the weights of the RING_K rim points at q (the position
 * relative to the centre, in radii, inside the unit disc). They sum to one; a linear function
 * on the rim is reproduced inside (the kernel is exact for harmonic functions).
 */
export function ringWeights(qx: number, qy: number): number[] {
  const r2 = qx * qx + qy * qy;
  const w: number[] = [];
  for (let k = 0; k < RING_K; k++) {
    const t = (2 * Math.PI * k) / RING_K;
    const d2 = Math.max((qx - Math.cos(t)) ** 2 + (qy - Math.sin(t)) ** 2, 1e-4);
    w.push(Math.max(1 - r2, 0) / d2 + 1e-9);
  }
  const sum = w.reduce((a, b) => a + b, 0);
  return w.map((v) => v / sum);
}

/**
 * Sampling of the working image with the spots and fills over it, for the tone programs:
 * `fetchBase(uv)` is the plain sample and `fetchExact(uv)` a sample at an explicit level (the
 * shifted reads happen in divergent branches, where implicit derivatives are undefined).
 */
export const RETOUCH_GLSL = `
uniform int uSpotN;
uniform highp sampler2D uSpotParam;
uniform highp sampler2D uSpotRing;
uniform int uFillN;
uniform vec4 uFillRect[${MAX_FILLS}];
uniform vec2 uFillScale[${MAX_FILLS}];
uniform highp sampler2DArray uFills;
// The portrait masks share the fills' array (the tone pass has no sampler unit to spare):
// layers uPortraitLayer.. hold them, four kinds a layer; -1 when the photo has no skin map.
uniform int uPortraitLayer;
vec3 spotsOver(vec2 uv, vec3 c) {
  float aspect = uFull.x / uFull.y;
  for (int j = 0; j < ${MAX_SPOTS}; j++) {
    if (j >= uSpotN) break;
    vec4 pos = texelFetch(uSpotParam, ivec2(0, j), 0);
    vec4 sh = texelFetch(uSpotParam, ivec2(1, j), 0);
    // Offsets in radii, the radius a fraction of the width.
    vec2 q = vec2(uv.x - pos.x, (uv.y - pos.y) / aspect) / sh.x;
    float d = length(q);
    if (d >= 1.0) continue;
    vec3 v = fetchExact(uv + pos.zw - pos.xy);
    if (sh.w > 0.5) {
      float r2 = d * d;
      vec3 sum = vec3(0.0);
      float wsum = 0.0;
      for (int k = 0; k < ${RING_K}; k++) {
        float t = 6.28318530718 * float(k) / ${RING_K}.0;
        vec2 e = q - vec2(cos(t), sin(t));
        float w = max(1.0 - r2, 0.0) / max(dot(e, e), 1e-4) + 1e-9;
        sum += w * texelFetch(uSpotRing, ivec2(k, j), 0).rgb;
        wsum += w;
      }
      v += sum / wsum;
    }
    float a = sh.z * (1.0 - smoothstep(1.0 - max(sh.y, 1e-3), 1.0, d));
    c = mix(c, v, a);
  }
  return c;
}
vec3 fillsOver(vec2 uv, vec3 c) {
  for (int j = 0; j < ${MAX_FILLS}; j++) {
    if (j >= uFillN) break;
    vec4 r = uFillRect[j];
    vec2 t = (uv - r.xy) / r.zw;
    if (any(lessThan(t, vec2(0.0))) || any(greaterThan(t, vec2(1.0)))) continue;
    vec4 f = textureLod(uFills, vec3(t * uFillScale[j], float(j)), 0.0);
    c = mix(c, srgbDec(f.rgb), f.a);
  }
  return c;
}
vec3 fetchWork(vec2 uv) {
  vec3 c = fetchBase(uv);
  if (uSpotN > 0) c = spotsOver(uv, c);
  if (uFillN > 0) c = fillsOver(uv, c);
  return c;
}`;

/**
 * The rim pass: texel (k, j) is the mean colour of a small band around rim point k of spot j
 * at the destination minus the same at the source, read through the camera stage.
 */
export const SPOT_RING_FS_BODY = `
uniform highp sampler2D uSpotParam;
uniform vec2 uFull;
out vec4 outColor;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 pos = texelFetch(uSpotParam, ivec2(0, p.y), 0);
  vec4 sh = texelFetch(uSpotParam, ivec2(1, p.y), 0);
  float aspect = uFull.x / uFull.y;
  float t0 = 6.28318530718 * float(p.x) / ${RING_K}.0;
  vec3 diff = vec3(0.0);
  for (int a = -1; a <= 1; a++) {
    for (int b = 0; b < 2; b++) {
      float t = t0 + float(a) * 3.14159265 / ${RING_K}.0;
      vec2 o = vec2(cos(t), sin(t) * aspect) * sh.x * (1.0 + 0.06 * float(b));
      diff += sourceAt(pos.xy + o) - sourceAt(pos.zw + o);
    }
  }
  outColor = vec4(diff / 6.0, 1.0);
}`;

/** The GPU side: the spot table and rims, the fills' array; rebuilt when their inputs change. */
export class Retouch {
  spotParam: WebGLTexture | null = null;
  ring: { tex: WebGLTexture; fbo: WebGLFramebuffer } | null = null;
  fillTex: WebGLTexture | null = null;
  spots: Spot[] = [];
  fills: Fill[] = [];
  private fillDims = [1, 1];
  private spotKey = "";
  private ringKey = "";
  private fillList: readonly unknown[] | null = null;
  private fillRev = 0;
  private portrait: PortraitMaps | null = null;
  private portraitLayer = -1;

  constructor(private readonly gl: GL) {}

  /** The spot table; true when the rims must be drawn again (`ringKey` is what they depend on). */
  setSpots(list: readonly JsonValue[] | undefined, ringKey: string): boolean {
    const k = JSON.stringify(list ?? []);
    if (k !== this.spotKey) {
      this.spots = spotsOf(list);
      this.spotParam = floatTable(this.gl, this.spotParam, 2, spotRows(this.spots), Math.max(1, this.spots.length));
      this.spotKey = k;
      this.ringKey = "";
    }
    if (!this.spots.some((s) => s.mode === "heal")) return false;
    const rk = `${ringKey}|${k}`;
    if (rk === this.ringKey && this.ring) return false;
    this.ringKey = rk;
    return true;
  }

  /** The rim target (RING_K x spots, RGBA32F), sized to the spots. */
  ringTarget(): { tex: WebGLTexture; fbo: WebGLFramebuffer } {
    const gl = this.gl;
    if (this.ring) {
      gl.deleteTexture(this.ring.tex);
      gl.deleteFramebuffer(this.ring.fbo);
    }
    const tex = gl.createTexture();
    const fbo = gl.createFramebuffer();
    if (!tex || !fbo) throw new GpuError("GPU context lost");
    bindScratch(gl, gl.TEXTURE_2D, tex);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA32F, RING_K, Math.max(1, this.spots.length));
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.bindFramebuffer(gl.FRAMEBUFFER, fbo);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    this.ring = { tex, fbo };
    return this.ring;
  }

  /**
   * The fills and the portrait masks, in one RGBA8 array: the fills in the corners of their
   * layers, then the masks scaled to the whole layer and mip-mapped (the portrait operators read
   * coarser levels as the mask seen from further away).
   */
  setFills(list: readonly unknown[] | null, portrait: PortraitMaps | null = null): void {
    if (list === this.fillList && portrait === this.portrait) return;
    this.fillList = list;
    this.portrait = portrait;
    this.fillRev++;
    const gl = this.gl;
    this.fills = fillsOf(list);
    if (this.fillTex) gl.deleteTexture(this.fillTex);
    this.fillTex = null;
    const maps = portrait ? Object.values(portrait).filter((m) => !!m) : [];
    if (!this.fills.length && !maps.length) return;
    const w = Math.max(1, ...this.fills.map((f) => f.pw), ...maps.map((m) => m.w));
    const h = Math.max(1, ...this.fills.map((f) => f.ph), ...maps.map((m) => m.h));
    const depth = this.fills.length + (maps.length ? PORTRAIT_LAYERS : 0);
    const levels = maps.length ? Math.floor(Math.log2(Math.max(w, h))) + 1 : 1;
    const t = gl.createTexture();
    if (!t) throw new GpuError("GPU context lost");
    bindScratch(gl, gl.TEXTURE_2D_ARRAY, t);
    gl.texStorage3D(gl.TEXTURE_2D_ARRAY, levels, gl.RGBA8, w, h, depth);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    this.fills.forEach((f, i) => gl.texSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, i, f.pw, f.ph, 1, gl.RGBA, gl.UNSIGNED_BYTE, f.px));
    this.portraitLayer = -1;
    if (maps.length && portrait) {
      const grey = portraitLayers(portrait, w, h);
      const n = w * h;
      for (let l = 0; l < PORTRAIT_LAYERS; l++) {
        const px = new Uint8Array(n * 4);
        for (let c = 0; c < 4; c++) {
          const k = l * 4 + c;
          if (k >= PORTRAIT_MASKS.length) break;
          for (let i = 0; i < n; i++) px[i * 4 + c] = grey[k * n + i];
        }
        gl.texSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, this.fills.length + l, w, h, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      }
      gl.generateMipmap(gl.TEXTURE_2D_ARRAY);
      this.portraitLayer = this.fills.length;
    }
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_MIN_FILTER, maps.length ? gl.LINEAR_MIPMAP_LINEAR : gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D_ARRAY, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    this.fillTex = t;
    this.fillDims = [w, h];
  }

  /** Binds the tone program's retouch inputs. */
  bind(p: Program): void {
    p.i("uSpotN", this.spots.length);
    p.tex("uSpotParam", this.spotParam);
    p.tex("uSpotRing", this.ring?.tex ?? null);
    p.i("uFillN", this.fillTex ? this.fills.length : 0);
    const rect: number[] = [];
    const scale: number[] = [];
    for (let i = 0; i < MAX_FILLS; i++) {
      const f = this.fills[i];
      rect.push(f?.x ?? 0, f?.y ?? 0, f?.w ?? 1, f?.h ?? 1);
      // A fill's patch sits in the corner of a layer sized to the largest one; half a texel in.
      scale.push(f ? f.pw / this.fillDims[0] : 1, f ? f.ph / this.fillDims[1] : 1);
    }
    p.v4v("uFillRect", rect);
    p.gl.uniform2fv(p.loc("uFillScale"), scale);
    p.tex("uFills", this.fillTex, p.gl.TEXTURE_2D_ARRAY);
    p.i("uPortraitLayer", this.fillTex ? this.portraitLayer : -1);
  }

  /** What the tone caches must hold in their keys. */
  key(): string {
    return `${this.spotKey}|${this.ringKey}|${this.fillRev}`;
  }

  release(live: boolean): void {
    const gl = this.gl;
    if (live) {
      for (const t of [this.spotParam, this.fillTex, this.ring?.tex]) if (t) gl.deleteTexture(t);
      if (this.ring) gl.deleteFramebuffer(this.ring.fbo);
    }
    this.spotParam = this.fillTex = null;
    this.ring = null;
    this.spots = [];
    this.fills = [];
    this.spotKey = this.ringKey = "";
    this.fillList = null;
    this.portrait = null;
    this.portraitLayer = -1;
  }
}
