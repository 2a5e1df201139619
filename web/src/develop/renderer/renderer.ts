// The WebGL2 develop renderer: one per canvas (the viewer's, the export's, the detector's).
// It keeps three caches so a slider redraws only what it changes:
//   work   the `pre` output (linear Rec. 2020, source resolution, with mips) and the `blur`
//          mask made from it: rebuilt when the source, the white balance or highlight
//          handling changes;
//   cache  the `cache` output (geometry + tone stage at view resolution): rebuilt when a tone
//          field, the geometry or the view scale changes;
//   canvas the `cached` pass (colour stage + output), drawn on every `draw`.
// Off-screen renders (`renderPixels`, probes) run `light` straight from the work texture.

import { normalizeAdjust, type Adjust } from "../adjust";
import type { DecodedFrame } from "../../core/frame";
import type { Info, JsonValue } from "../../core/types";
import { outputGeometry } from "../geometry";
import { loadCubeLut } from "../lut";
import { asShotMul, halfToFloat, isRaw, outputMatrix, quantize, type OutputSpace, type Vec3 } from "./colour";
import {
  FULLSCREEN_VS,
  bindScratch,
  GpuError,
  Program,
  compileShader,
  createTarget,
  deleteTarget,
  drawTo,
  floatTable,
  halfTexture,
  type GL,
  type Target,
} from "./gl";
import { OPERATORS, fieldsOf, opsOf, type OpContext } from "./ops";
import { CURVE_TABLE, bakeCurves } from "./ops/curves";
import { WARM_PROGRAMS, fragmentSource, type ProgramName } from "./programs";
import { gpuStep } from "./gpuStep";

export interface RendererOptions {
  /** A renderer that draws into a visible canvas (keeps its drawing buffer for `readPixel`). */
  display?: boolean;
}

export interface Prepared {
  adjust: Adjust | Record<string, unknown>;
  info?: Info | null;
  /**
   * The camera's as-shot multipliers (R, G, B[, G2]); anything else (absent, or an as-shot
   * temperature record) means the frame's `camMul`.
   */
  asShot?: readonly number[] | Record<string, unknown> | null;
  fullW?: number;
  fullH?: number;
  /** The lens profile (used by the lens corrections of the local stage). */
  lens?: JsonValue | null;
}

export interface View {
  /** Canvas pixels per output pixel. */
  scale: number;
  /** Canvas position of the output's top-left corner. */
  offX: number;
  offY: number;
}

export interface DrawOptions {
  /** Focus overlay (drawn by the detail stage once it exists). */
  focus?: boolean;
  /** Paint clipped highlights red and clipped shadows blue. */
  clip?: boolean;
  /** Background outside the photo, RGB 0..1 or a #rrggbb text. */
  bg?: [number, number, number] | string | null;
}

export interface Histogram {
  r: number[];
  g: number[];
  b: number[];
  l: number[];
}

export type Rgb = [number, number, number];

const WORK_BLUR_EDGE = 256;
const WORK_BLUR_SIGMA = 6;
const TILE = 1024;

const key = (a: Adjust, fields: string[]) => JSON.stringify(fields.map((f) => (a as unknown as Record<string, unknown>)[f] ?? null));
const CAMERA_FIELDS = fieldsOf("camera");
/** Off-screen renders need the local stage only once an operator lives there. */
const ONE_PASS: ProgramName = opsOf("local").length ? "heavy" : "light";
const TONE_FIELDS = [...fieldsOf("tone", "local"), "crop", "rotate", "flipH", "keystone"];

function bgOf(bg: DrawOptions["bg"]): [number, number, number, number] {
  if (Array.isArray(bg)) return [bg[0], bg[1], bg[2], 1];
  if (typeof bg === "string") {
    const m = /^#?([0-9a-f]{6})$/i.exec(bg.trim());
    if (m) {
      const n = parseInt(m[1], 16);
      return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255, 1];
    }
  }
  return [0.11, 0.11, 0.11, 1];
}

/** Size with long edge `edge` (never larger than the output itself). */
export function fitLongEdge(w: number, h: number, edge: number): { w: number; h: number } {
  const s = Math.min(1, edge / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * s)), h: Math.max(1, Math.round(h * s)) };
}

interface Source {
  tex: WebGLTexture;
  w: number;
  h: number;
  data: Uint16Array;
  info: Info;
  id: number;
}

let nextSourceId = 1;

export class Renderer {
  readonly gl: GL;
  readonly display: boolean;
  /** Passes run, by program: a slider that changes no early field must not raise `pre` or `cache`. */
  readonly passes: Record<ProgramName, number> = { pre: 0, blur: 0, cache: 0, cached: 0, light: 0, heavy: 0 };
  /** Called when something loaded in the background (a LUT) needs a redraw. */
  onChange: (() => void) | null = null;

  private vs: WebGLShader | null = null;
  private readonly programs = new Map<ProgramName, Program>();
  private parallel: unknown;
  private warming: Promise<void> | null = null;
  private warmDone = false;
  private frame: DecodedFrame | null = null;
  private src: Source | null = null;
  private prep: { adjust: Adjust; info: Info | null; asShot: number[] | null; fullW: number; fullH: number; lens: JsonValue | null } | null = null;
  private work: Target | null = null;
  private workKey = "";
  private blurA: Target | null = null;
  private blurB: Target | null = null;
  private cache: Target | null = null;
  private cacheKey = "";
  private curvesTex: WebGLTexture | null = null;
  private curvesKey = "";
  private lutTex: WebGLTexture | null = null;
  private lutKey = "";
  private lutInfo: OpContext["lut"] = null;
  private out32: Target | null = null;
  private fills: JsonValue[] = [];
  private liquify: JsonValue | null = null;
  private vao: WebGLVertexArrayObject | null = null;
  private readonly resetOnRestore: () => void;

  constructor(
    readonly canvas: HTMLCanvasElement | OffscreenCanvas,
    opts: RendererOptions = {},
  ) {
    this.display = opts.display === true;
    const gl = canvas.getContext("webgl2", {
      alpha: false,
      antialias: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
      preserveDrawingBuffer: this.display,
      powerPreference: "high-performance",
    }) as GL | null;
    if (!gl) throw new GpuError("WebGL2 is not available");
    this.gl = gl;
    this.parallel = this.enableExtensions();
    this.resetOnRestore = () => this.forgetGpuState();
    const c = canvas as HTMLCanvasElement;
    c.addEventListener?.("webglcontextlost", (e: Event) => {
      e.preventDefault();
      gpuStep.log(`GPU context lost (${gpuStep.step || "idle"})`);
    });
    c.addEventListener?.("webglcontextrestored", this.resetOnRestore);
  }

  /** Extensions are part of the context: enabled again after every restore. */
  private enableExtensions(): unknown {
    const gl = this.gl;
    // Float targets are the working format; without them the pipeline cannot run.
    if (!gl.getExtension("EXT_color_buffer_float")) throw new GpuError("float render targets are not available");
    gl.getExtension("OES_texture_float_linear");
    return gl.getExtension("KHR_parallel_shader_compile");
  }

  // ---- programs ---------------------------------------------------------------------------

  /** Compiles the programs (in parallel where the driver can); resolves when all are linked. */
  warm(): Promise<void> {
    if (this.warmDone) return Promise.resolve();
    if (!this.warming) {
      this.warming = (async () => {
        const list = WARM_PROGRAMS.map((n) => this.programOf(n, false));
        if (this.parallel) {
          while (!list.every((p) => p.done(this.parallel))) {
            if (this.gl.isContextLost()) throw new GpuError("GPU context lost");
            await new Promise((r) => setTimeout(r, 8));
          }
        }
        list.forEach((p) => p.check());
        this.warmDone = true;
      })();
      this.warming.catch(() => {
        this.warming = null;
      });
    }
    return this.warming;
  }

  isWarm(): boolean {
    return this.warmDone;
  }

  private programOf(name: ProgramName, checked = true): Program {
    let p = this.programs.get(name);
    if (!p) {
      const gl = this.gl;
      if (!this.vs) this.vs = compileShader(gl, gl.VERTEX_SHADER, FULLSCREEN_VS);
      p = new Program(gl, name, this.vs, compileShader(gl, gl.FRAGMENT_SHADER, fragmentSource(name)));
      this.programs.set(name, p);
    }
    if (checked) p.check();
    return p;
  }

  private lost(): boolean {
    return this.gl.isContextLost();
  }

  private step<T>(name: string, fn: () => T): T {
    gpuStep.step = name;
    gpuStep.end = 0;
    try {
      return fn();
    } finally {
      gpuStep.end = performance.now();
    }
  }

  // ---- inputs -----------------------------------------------------------------------------

  /** Takes a decoded frame (half-float RGBA, top row first) as the source. */
  setSource(frame: DecodedFrame): void {
    this.frame = frame;
    this.uploadSource();
  }

  private uploadSource(): void {
    const gl = this.gl;
    const f = this.frame;
    if (this.src) gl.deleteTexture(this.src.tex);
    this.src = null;
    this.workKey = "";
    this.cacheKey = "";
    if (!f || this.lost()) return;
    const tex = this.step("upload", () => halfTexture(gl, f.width, f.height, f.data));
    this.src = { tex, w: f.width, h: f.height, data: f.data, info: f.info, id: nextSourceId++ };
  }

  prepare(p: Prepared): void {
    const adjust = normalizeAdjust(p.adjust);
    const info = p.info ?? this.frame?.info ?? null;
    const fullW = p.fullW ?? info?.width ?? this.frame?.width ?? 1;
    const fullH = p.fullH ?? info?.height ?? this.frame?.height ?? 1;
    this.prep = { adjust, info, asShot: Array.isArray(p.asShot) ? [...p.asShot] : null, fullW, fullH, lens: p.lens ?? null };
    const path = adjust.lut?.path;
    if (path && !loadCubeLut.peek(path)) {
      loadCubeLut(path).then(
        () => this.onChange?.(),
        () => undefined,
      );
    }
  }

  /** Retouch fills of the photo (drawn by the retouch stage). */
  useFills(fills: JsonValue[] | null | undefined): void {
    this.fills = Array.isArray(fills) ? fills : [];
  }

  /** Liquify fields of the photo (applied by the geometry warp of the retouch stage). */
  useLiquify(liquify: JsonValue | null | undefined): void {
    this.liquify = liquify ?? null;
  }

  /** Output size of the prepared photo. */
  outputSize(): { w: number; h: number } | null {
    if (!this.prep) return null;
    const g = outputGeometry(this.prep.adjust, this.prep.fullW, this.prep.fullH);
    return { w: g.outW, h: g.outH };
  }

  // ---- stages -----------------------------------------------------------------------------

  private context(a: Adjust): OpContext {
    const info = this.prep?.info ?? this.src!.info;
    return {
      info,
      raw: isRaw(info),
      mul: asShotMul(info, this.prep?.asShot),
      fullW: this.prep!.fullW,
      fullH: this.prep!.fullH,
      curves: this.curvesFor(a),
      lut: this.lutFor(a),
      blur: this.blurB?.tex ?? null,
    };
  }

  private curvesFor(a: Adjust): WebGLTexture | null {
    const k = JSON.stringify(a.curves);
    if (k !== this.curvesKey || !this.curvesTex) {
      this.curvesTex = floatTable(this.gl, this.curvesTex, CURVE_TABLE, bakeCurves(a.curves));
      this.curvesKey = k;
    }
    return this.curvesTex;
  }

  private lutFor(a: Adjust): OpContext["lut"] {
    const path = a.lut?.path;
    const table = path ? loadCubeLut.peek(path) : null;
    if (!table) return null;
    if (this.lutKey !== path || !this.lutTex) {
      const gl = this.gl;
      const n = table.size;
      const rgba = new Float32Array(n * n * n * 4);
      for (let i = 0; i < n * n * n; i++) {
        rgba.set(table.data.subarray(i * 3, i * 3 + 3), i * 4);
        rgba[i * 4 + 3] = 1;
      }
      if (this.lutTex) gl.deleteTexture(this.lutTex);
      const t = gl.createTexture()!;
      bindScratch(gl, gl.TEXTURE_3D, t);
      // Red changes fastest, then green, then blue: exactly a 3D texture's x, y, z.
      gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA16F, n, n, n, 0, gl.RGBA, gl.FLOAT, rgba);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      for (const w of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(gl.TEXTURE_3D, w, gl.CLAMP_TO_EDGE);
      this.lutTex = t;
      this.lutKey = path!;
      this.lutInfo = { tex: t, size: n, min: table.domainMin as Vec3, max: table.domainMax as Vec3 };
    }
    return this.lutInfo;
  }

  private setOps(p: Program, a: Adjust, ctx: OpContext): void {
    for (const op of OPERATORS) op.set(p, a, ctx);
  }

  private bindVao(): void {
    if (!this.vao) this.vao = this.gl.createVertexArray();
    this.gl.bindVertexArray(this.vao);
  }

  /** Runs `pre` and `blur` when the camera stage's inputs changed. */
  private ensureWork(a: Adjust): void {
    const src = this.src!;
    const info = this.prep?.info ?? src.info;
    const k = `${src.id}|${key(a, CAMERA_FIELDS)}|${JSON.stringify([info.kind, info.camMul, info.rgbCam, this.prep?.asShot])}`;
    if (k === this.workKey && this.work) return;
    const gl = this.gl;
    this.bindVao();
    if (!this.work || this.work.w !== src.w || this.work.h !== src.h) {
      deleteTarget(gl, this.work);
      this.work = createTarget(gl, src.w, src.h, gl.RGBA16F, true);
    }
    this.step("pre", () => {
      const p = this.programOf("pre").use();
      p.tex("uSrc", src.tex);
      this.setOps(p, a, this.context(a));
      drawTo(gl, this.work, src.w, src.h);
      bindScratch(gl, gl.TEXTURE_2D, this.work!.tex);
      gl.generateMipmap(gl.TEXTURE_2D);
      this.passes.pre++;
    });
    this.step("blur", () => {
      const { w, h } = fitLongEdge(src.w, src.h, WORK_BLUR_EDGE);
      if (!this.blurA || this.blurA.w !== w || this.blurA.h !== h) {
        deleteTarget(gl, this.blurA);
        deleteTarget(gl, this.blurB);
        this.blurA = createTarget(gl, w, h, gl.RGBA16F);
        this.blurB = createTarget(gl, w, h, gl.RGBA16F);
      }
      const p = this.programOf("blur").use();
      p.tex("uSrc", this.work!.tex);
      p.i("uMode", 0);
      p.f("uLod", Math.max(0, Math.log2(Math.max(src.w, src.h) / WORK_BLUR_EDGE)));
      p.v2("uTarget", w, h);
      drawTo(gl, this.blurB, w, h);
      p.i("uMode", 1);
      p.f("uSigma", WORK_BLUR_SIGMA);
      p.v2("uDir", 1, 0);
      p.tex("uSrc", this.blurB!.tex);
      drawTo(gl, this.blurA, w, h);
      p.use();
      p.tex("uSrc", this.blurA!.tex);
      p.v2("uDir", 0, 1);
      drawTo(gl, this.blurB, w, h);
      this.passes.blur++;
    });
    this.workKey = k;
    this.cacheKey = "";
  }

  private setGeometry(p: Program, a: Adjust, originX: number, originY: number, stepX: number, stepY: number, superSample: boolean): void {
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    p.tex("uSrc", this.work!.tex);
    p.m3("uGeom", g.m);
    p.v2("uFull", this.prep!.fullW, this.prep!.fullH);
    p.v2("uOrigin", originX, originY);
    p.v2("uStep", stepX, stepY);
    p.i("uSuper", superSample ? 1 : 0);
  }

  private setOutput(p: Program, space: OutputSpace): void {
    p.m3("uOutM", outputMatrix(space));
    p.i("uOutAdobe", space === "adobergb" ? 1 : 0);
  }

  private ready(): boolean {
    return Boolean(this.src && this.prep && !this.lost());
  }

  // ---- the viewer -------------------------------------------------------------------------

  /** Draws the prepared photo into the canvas at that scale and offset. */
  draw(view: View, opts: DrawOptions = {}): void {
    const gl = this.gl;
    if (this.lost()) return;
    const cw = gl.drawingBufferWidth;
    const ch = gl.drawingBufferHeight;
    const bg = bgOf(opts.bg);
    if (!this.ready()) {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, cw, ch);
      gl.clearColor(bg[0], bg[1], bg[2], 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      return;
    }
    const a = this.prep!.adjust;
    this.ensureWork(a);
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    // The cache holds the whole output at the view's scale, never finer than the source.
    const density = Math.max(this.src!.w / this.prep!.fullW, this.src!.h / this.prep!.fullH);
    const max = Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE) as number, 8192);
    let s = Math.min(view.scale > 0 ? view.scale : 1, density, 1);
    s = Math.min(s, max / g.outW, max / g.outH);
    const cwOut = Math.max(1, Math.round(g.outW * s));
    const chOut = Math.max(1, Math.round(g.outH * s));
    const k = `${this.workKey}|${key(a, TONE_FIELDS)}|${cwOut}x${chOut}|${this.prep!.fullW}x${this.prep!.fullH}`;
    this.bindVao();
    if (k !== this.cacheKey || !this.cache) {
      if (!this.cache || this.cache.w !== cwOut || this.cache.h !== chOut) {
        deleteTarget(gl, this.cache);
        this.cache = createTarget(gl, cwOut, chOut, gl.RGBA16F);
      }
      this.step("cache", () => {
        const p = this.programOf("cache").use();
        this.setGeometry(p, a, 0, 0, g.outW / cwOut, g.outH / chOut, false);
        this.setOps(p, a, this.context(a));
        drawTo(gl, this.cache, cwOut, chOut);
        this.passes.cache++;
      });
      this.cacheKey = k;
    }
    this.step("cached", () => {
      const p = this.programOf("cached").use();
      p.tex("uSrc", this.cache!.tex);
      this.setOps(p, a, this.context(a));
      this.setOutput(p, "srgb");
      p.f("uCanvasH", ch);
      p.v2("uViewOff", view.offX, view.offY);
      p.f("uViewScale", view.scale > 0 ? view.scale : 1);
      p.v2("uOutSize", g.outW, g.outH);
      p.v4("uBg", bg);
      p.i("uClipWarn", opts.clip ? 1 : 0);
      drawTo(gl, null, cw, ch);
      this.passes.cached++;
    });
  }

  // ---- off-screen renders -----------------------------------------------------------------

  /**
   * Renders the prepared photo at width x height, encoded for `space`, into float RGBA rows
   * (top row first), tile by tile so a full-size export never needs one huge target.
   */
  private renderEncoded(width: number, height: number, space: OutputSpace, resample: boolean, sink: (x: number, y: number, w: number, h: number, px: Float32Array) => void): void {
    const gl = this.gl;
    if (!this.ready()) throw new GpuError(this.lost() ? "GPU context lost" : "no photo to render");
    const a = this.prep!.adjust;
    this.ensureWork(a);
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    const tw = Math.min(TILE, width);
    const th = Math.min(TILE, height);
    if (!this.out32 || this.out32.w < tw || this.out32.h < th) {
      deleteTarget(gl, this.out32);
      this.out32 = createTarget(gl, Math.max(tw, this.out32?.w ?? 0), Math.max(th, this.out32?.h ?? 0), gl.RGBA32F);
    }
    this.bindVao();
    const stepX = g.outW / width;
    const stepY = g.outH / height;
    const buf = new Float32Array(tw * th * 4);
    const p = this.programOf(ONE_PASS);
    for (let y = 0; y < height; y += th) {
      for (let x = 0; x < width; x += tw) {
        const w = Math.min(tw, width - x);
        const h = Math.min(th, height - y);
        this.step(ONE_PASS, () => {
          p.use();
          this.setOps(p, a, this.context(a));
          this.setOutput(p, space);
          this.setGeometry(p, a, x * stepX, y * stepY, stepX, stepY, resample && (stepX > 1.01 || stepY > 1.01));
          drawTo(gl, this.out32, w, h);
          gl.readPixels(0, 0, w, h, gl.RGBA, gl.FLOAT, buf);
          this.passes[ONE_PASS]++;
        });
        if (this.lost()) throw new GpuError("GPU context lost");
        sink(x, y, w, h, buf);
      }
    }
  }

  /**
   * The prepared photo at width x height in `space`: 3 samples a pixel, top row first, 8-bit or
   * 16-bit unsigned.
   */
  renderPixels(width: number, height: number, space: OutputSpace = "srgb", bits: 8 | 16 = 8, opts: { resample?: boolean } = {}): Uint8Array | Uint16Array {
    const W = Math.round(width);
    const H = Math.round(height);
    if (!(W >= 1 && H >= 1)) throw new Error(`bad render size ${width} x ${height}`);
    const out = bits === 16 ? new Uint16Array(W * H * 3) : new Uint8Array(W * H * 3);
    this.renderEncoded(W, H, space, opts.resample !== false, (x, y, w, h, px) => {
      for (let j = 0; j < h; j++) {
        let o = ((y + j) * W + x) * 3;
        let i = j * w * 4;
        for (let k = 0; k < w; k++, i += 4, o += 3) {
          out[o] = quantize(px[i], bits);
          out[o + 1] = quantize(px[i + 1], bits);
          out[o + 2] = quantize(px[i + 2], bits);
        }
      }
    });
    return out;
  }

  private withRecord<T>(record: unknown, fn: () => T): T {
    const saved = this.prep;
    if (!saved) return fn();
    this.prep = { ...saved, adjust: normalizeAdjust(record) };
    try {
      return fn();
    } finally {
      this.prep = saved;
    }
  }

  private renderSmall(edge: number): { w: number; h: number; px: Uint8Array } | null {
    if (!this.ready()) return null;
    const size = this.outputSize()!;
    const { w, h } = fitLongEdge(size.w, size.h, edge);
    try {
      return { w, h, px: this.renderPixels(w, h, "srgb", 8) as Uint8Array };
    } catch (e) {
      if (this.lost()) return null;
      throw e;
    }
  }

  /** Mean of the 5 x 5 box at (x, y) (fractions of the output) of the 600-pixel sRGB render. */
  pickOutput(x: number, y: number): Rgb | null {
    const r = this.renderSmall(600);
    if (!r) return null;
    const cx = Math.min(r.w - 1, Math.max(0, Math.floor(x * r.w)));
    const cy = Math.min(r.h - 1, Math.max(0, Math.floor(y * r.h)));
    const sum = [0, 0, 0];
    let n = 0;
    for (let j = cy - 2; j <= cy + 2; j++) {
      for (let i = cx - 2; i <= cx + 2; i++) {
        if (i < 0 || j < 0 || i >= r.w || j >= r.h) continue;
        const o = (j * r.w + i) * 3;
        sum[0] += r.px[o];
        sum[1] += r.px[o + 1];
        sum[2] += r.px[o + 2];
        n++;
      }
    }
    return sum.map((v) => v / n / 255) as Rgb;
  }

  /** `pickOutput` with another record in place of the prepared one. */
  probe(x: number, y: number, record: unknown): Rgb | null {
    return this.withRecord(record, () => this.pickOutput(x, y));
  }

  /** 256-bin counts of the 360-pixel render in the display space; l is the rounded Rec. 709 luma. */
  histogram(): Histogram | null {
    const r = this.renderSmall(360);
    if (!r) return null;
    const hist: Histogram = { r: new Array(256).fill(0), g: new Array(256).fill(0), b: new Array(256).fill(0), l: new Array(256).fill(0) };
    for (let o = 0; o < r.px.length; o += 3) {
      const R = r.px[o];
      const G = r.px[o + 1];
      const B = r.px[o + 2];
      hist.r[R]++;
      hist.g[G]++;
      hist.b[B]++;
      hist.l[Math.min(255, Math.round(0.2126 * R + 0.7152 * G + 0.0722 * B))]++;
    }
    return hist;
  }

  histogramWith(record: unknown): Histogram | null {
    return this.withRecord(record, () => this.histogram());
  }

  // ---- source probes (CPU, from the kept frame) --------------------------------------------

  /** Mean linear camera RGB of the source pixels in a square of `radius` around (x, y) of the output. */
  sampleCam(x: number, y: number, radius = 3): Rgb {
    const f = this.frame;
    if (!f || !f.data?.length) return [1, 1, 1];
    let sx = x * f.width;
    let sy = y * f.height;
    if (this.prep) {
      const g = outputGeometry(this.prep.adjust, this.prep.fullW, this.prep.fullH);
      const px = x * g.outW;
      const py = y * g.outH;
      const w = g.m[6] * px + g.m[7] * py + g.m[8];
      sx = ((g.m[0] * px + g.m[1] * py + g.m[2]) / w) * (f.width / this.prep.fullW);
      sy = ((g.m[3] * px + g.m[4] * py + g.m[5]) / w) * (f.height / this.prep.fullH);
    }
    const cx = Math.floor(sx);
    const cy = Math.floor(sy);
    const sum = [0, 0, 0];
    let n = 0;
    for (let j = cy - radius; j <= cy + radius; j++) {
      for (let i = cx - radius; i <= cx + radius; i++) {
        if (i < 0 || j < 0 || i >= f.width || j >= f.height) continue;
        const o = (j * f.width + i) * 4;
        sum[0] += halfToFloat(f.data[o]);
        sum[1] += halfToFloat(f.data[o + 1]);
        sum[2] += halfToFloat(f.data[o + 2]);
        n++;
      }
    }
    return n ? (sum.map((v) => v / n) as Rgb) : [1, 1, 1];
  }

  /** Linear camera RGB of a regular grid of about `target` source pixels, or null without a source. */
  camSamples(target = 60000): Rgb[] | null {
    const f = this.frame;
    if (!f || !f.data?.length) return null;
    const stepPx = Math.max(1, Math.sqrt((f.width * f.height) / Math.max(1, target)));
    const out: Rgb[] = [];
    for (let y = stepPx / 2; y < f.height; y += stepPx) {
      for (let x = stepPx / 2; x < f.width; x += stepPx) {
        const o = (Math.floor(y) * f.width + Math.floor(x)) * 4;
        out.push([halfToFloat(f.data[o]), halfToFloat(f.data[o + 1]), halfToFloat(f.data[o + 2])]);
      }
    }
    return out;
  }

  // ---- canvas probes ----------------------------------------------------------------------

  /** 8-bit RGB of the drawn canvas at (x, y), canvas pixels from the top-left. */
  readPixel(x: number, y: number): Rgb | null {
    return this.readArea(x, y, 0);
  }

  /** Mean 8-bit RGB of the drawn canvas in a square of `radius` around (x, y). */
  readArea(x: number, y: number, radius = 2): Rgb | null {
    const gl = this.gl;
    if (this.lost()) return null;
    const W = gl.drawingBufferWidth;
    const H = gl.drawingBufferHeight;
    const x0 = Math.max(0, Math.floor(x) - radius);
    const y0 = Math.max(0, Math.floor(y) - radius);
    const x1 = Math.min(W - 1, Math.floor(x) + radius);
    const y1 = Math.min(H - 1, Math.floor(y) + radius);
    if (x1 < x0 || y1 < y0) return null;
    const w = x1 - x0 + 1;
    const h = y1 - y0 + 1;
    const px = new Uint8Array(w * h * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(x0, H - 1 - y1, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    const sum = [0, 0, 0];
    for (let i = 0; i < w * h; i++) for (let c = 0; c < 3; c++) sum[c] += px[i * 4 + c];
    return sum.map((v) => Math.round(v / (w * h))) as Rgb;
  }

  // ---- life cycle -------------------------------------------------------------------------

  /** After a context restore every GPU object is gone: rebuild from the kept frame. */
  private forgetGpuState(): void {
    this.parallel = this.enableExtensions();
    this.programs.clear();
    this.vs = null;
    this.vao = null;
    this.warmDone = false;
    this.warming = null;
    this.work = this.blurA = this.blurB = this.cache = this.out32 = null;
    this.curvesTex = this.lutTex = null;
    this.curvesKey = this.lutKey = "";
    this.lutInfo = null;
    this.src = null;
    this.uploadSource();
    this.onChange?.();
  }

  dispose(): void {
    const gl = this.gl;
    const c = this.canvas as HTMLCanvasElement;
    c.removeEventListener?.("webglcontextrestored", this.resetOnRestore);
    if (!gl.isContextLost()) {
      for (const p of this.programs.values()) gl.deleteProgram(p.program);
      for (const t of [this.work, this.blurA, this.blurB, this.cache, this.out32]) deleteTarget(gl, t);
      for (const t of [this.src?.tex, this.curvesTex, this.lutTex]) if (t) gl.deleteTexture(t);
      // Browsers cap live contexts; give this one back now rather than at collection.
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    }
    this.programs.clear();
    this.frame = null;
    this.src = null;
    this.prep = null;
    this.fills = [];
    this.liquify = null;
  }
}
