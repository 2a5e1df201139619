// The WebGL2 develop renderer: one per canvas (the viewer's, the export's, the detector's).
// It keeps three caches so a slider redraws only what it changes:
//   work   the `pre` output (linear Rec. 2020, source resolution, with mips): rebuilt when the
//          source, the white balance or highlight handling changes; only a renderer that
//          draws into a canvas makes one;
//   cache  the `cache` output (geometry + tone stage) over the visible area and a margin, at a
//          fixed scale step at or above the view's: rebuilt when a tone field or the geometry
//          changes, the view leaves the covered area or crosses a step;
//   detail the `denoise` and `sharpen` passes over the cache: rebuilt when their fields change
//          or the cache was redrawn;
//   canvas the `cached` pass (colour stage + output), drawn on every `draw`.
// Off-screen renders (`renderPixels`, probes) run the same chain tile by tile in 32-bit float:
// `heavy` (the tone stage straight from the source, the camera stage included) into a texture
// at source resolution (exports) or at the render's scale (probes), `denoise` and `sharpen`
// there, and `light` down to the tile. Both read the `blur` mask and the `local`
// decomposition, made from the source once per source and white balance.

import { isNormalized, normalizeAdjust, type Adjust } from "../adjust";
import type { DecodedFrame } from "../../core/frame";
import type { Info, JsonValue } from "../../core/types";
import { outputGeometry } from "../geometry";
import { lensModel, parseLensProfile, type LensModel } from "../lens";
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
  imageTexture,
  readPixelsAsync,
  rgbHalfTexture,
  sizedTarget,
  type GL,
  type Target,
} from "./gl";
import { OPERATORS, fieldsOf, opsOf, type OpContext } from "./ops";
import { bakeCurves } from "./ops/curves";
import { TABLE_W, grey4, tableRows } from "./tables";
import { rangeParams } from "./ops/colorEditor";
import { lccGrid } from "./ops/lcc";
import { LAYER_TEXELS, drawnLayers, layerCurveRows, layerRows, layersChangeDetail } from "./ops/layers";
import { LayerMasks, parseMaskBitmap, refinesMasks, type MaskBitmap } from "./masks";
import type { PortraitMaps, PortraitPeople } from "./ops/portraitMasks";
import { RING_K, Retouch } from "./retouch";
import { CameraProfiles } from "./cameraProfile";
import { WARM_PROGRAMS, fragmentSource, type ProgramName } from "./programs";
import { gpuStep } from "./gpuStep";
import { searchTempTint, wbMultipliers } from "../../colour/wb";
import { FieldRevision } from "./revision";

export interface RendererOptions {
  /** A renderer that draws into a visible canvas. */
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
  /** The id of the layer whose mask is drawn over the photo (the mask view). */
  mask?: string | null;
  /** Show only the colour range of this index of `colorRanges` in colour, the rest grey. */
  range?: number | null;
  /** Show only the skin-tone range in colour, the rest grey. */
  skin?: boolean;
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

/**
 * A liquify displacement grid over the whole source frame: size x size cells, top row first,
 * (dx, dy) each in frame fractions, cell centres at (i + 0.5) / size. The picture at source
 * position p shows the source at p + D(p). `key` changes whenever the data does.
 */
export interface LiquifyField {
  size: number;
  data: Float32Array;
  key: string;
}

const WORK_BLUR_EDGE = 256;
const WORK_BLUR_SIGMA = 6;
const TILE = 1024;
/** Most samples per axis the one-pass programs take over a downscaled pixel. */
const MAX_SAMPLES = 4;
/** Most samples per axis of the blur mask's reduction. */
const MAX_BLUR_TAPS = 16;
/** The cache's grid and the margin it keeps around the visible area, in cache pixels. */
const CACHE_GRID = 256;
const CACHE_MARGIN = 256;
/** Cache scales are powers of this: a zoom inside one step redraws from the same cache. */
const CACHE_STEP = Math.SQRT2;

/** Margin of the off-screen tone texture around a tile: the neighbourhood passes' reach. */
const DETAIL_MARGIN = 16;
/** The decomposition's long edge, and its two scales as fractions of it. */
const LOCAL_EDGE = 1024;
const FINE_RADIUS = 0.002;
const COARSE_RADIUS = 0.012;
/** Guided-filter regularisation, stops squared: steps larger than about its root are edges. */
const LOCAL_EPS = 0.025;

const CAMERA_FIELDS = fieldsOf("camera");
const TONE_FIELDS = [...fieldsOf("tone", "local"), "crop", "rotate", "flipH", "keystone"];
const DENOISE = opsOf("denoise");
const SHARPEN = opsOf("sharpen");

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
  info: Info;
  id: number;
  /** The photo's grain seed: the same for every renderer that draws this frame. */
  seed: number;
}

/** A seed from the frame itself (its size, capture facts and a sparse sample of its pixels). */
export function frameSeed(f: DecodedFrame): number {
  let h = 0x811c9dc5;
  const mix = (v: number) => {
    h ^= v & 0xffff;
    h = Math.imul(h, 0x01000193) >>> 0;
    h ^= (v >>> 16) & 0xffff;
    h = Math.imul(h, 0x01000193) >>> 0;
  };
  mix(f.width);
  mix(f.height);
  mix(Math.round(f.info.timestamp || 0));
  for (const ch of `${f.info.make}|${f.info.model}`) mix(ch.charCodeAt(0));
  const n = f.data?.length ?? 0;
  for (let i = 0; i < 256 && n; i++) mix(f.data[Math.floor(((i + 0.5) / 256) * n)]);
  return h >>> 0;
}

/** The part of the output the cache holds: cache pixels (x, y, w, h) at `sx` x `sy` per output pixel. */
interface CacheArea {
  key: string;
  sx: number;
  sy: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The cache scale for a view scale: the step at or above it, never finer than `max`. */
export function cacheScale(viewScale: number, max: number): number {
  const k = Math.ceil(Math.log(Math.max(viewScale, 1e-6)) / Math.log(CACHE_STEP) - 1e-9);
  return Math.min(max, CACHE_STEP ** k);
}

/**
 * The cache pixels to render for a visible range [v0, v1) of a `full`-pixel extent: the range
 * with a margin, out to the grid, inside the extent.
 */
export function cacheSpan(v0: number, v1: number, full: number): [number, number] {
  const a = Math.max(0, Math.floor((v0 - CACHE_MARGIN) / CACHE_GRID) * CACHE_GRID);
  const b = Math.min(full, Math.ceil((v1 + CACHE_MARGIN) / CACHE_GRID) * CACHE_GRID);
  return [a, Math.max(a + 1, b)];
}

let nextSourceId = 1;

/** How an off-screen render samples; see `Renderer.plan`. */
type RenderMode = "source" | "view" | "plain";

export class Renderer {
  readonly gl: GL;
  readonly display: boolean;
  /** Passes run, by program: a slider that changes no early field must not raise `pre` or `cache`. */
  readonly passes: Record<ProgramName, number> = { pre: 0, blur: 0, local: 0, spots: 0, cache: 0, heavy: 0, denoise: 0, sharpen: 0, cached: 0, light: 0 };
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
  private lensKey = "";
  private wbKey = "";
  private shotKey = "";
  private shotPair = { temp: 5500, tint: 0 };
  private wbOf: Vec3 = [1, 1, 1];
  private lensOf: LensModel | null = null;
  private lccTex: WebGLTexture | null = null;
  private lccKey = "";
  private readonly lccRev = new FieldRevision(["lcc"]);
  /** The decomposition: fine and coarse coefficients, and two scratch targets. */
  private fine: Target | null = null;
  private coarse: Target | null = null;
  private localA: Target | null = null;
  private localB: Target | null = null;
  private localKey = "";
  private hazeLight: number | null = null;
  /** The viewer's neighbourhood passes over the cache, and what they were made from. */
  private detA: Target | null = null;
  private detB: Target | null = null;
  private detOut: Target | null = null;
  /** The layers' detail amounts over the cache (null while no layer changes a neighbourhood pass). */
  private cacheDet: Target | null = null;
  private denoiseKey = "";
  private sharpenKey = "";
  private readonly denoiseRev = new FieldRevision(fieldsOf("denoise"));
  private readonly sharpenRev = new FieldRevision(fieldsOf("sharpen"));
  /** Off-screen tone textures (32-bit float). */
  private int0: Target | null = null;
  private int1: Target | null = null;
  /** The layers' detail amounts over the off-screen tone texture. */
  private intDet: Target | null = null;
  private work: Target | null = null;
  private workKey = "";
  private maskKey = "";
  private blurA: Target | null = null;
  private blurB: Target | null = null;
  private cache: Target | null = null;
  private cacheArea: CacheArea | null = null;
  private curvesTex: WebGLTexture | null = null;
  private curvesKey = "";
  private lutTex: WebGLTexture | null = null;
  private lutKey = "";
  // Stage cache keys hold revisions of the fields each stage reads, not the fields' JSON.
  private readonly cameraRev = new FieldRevision(CAMERA_FIELDS);
  private readonly toneRev = new FieldRevision(TONE_FIELDS);
  private readonly curvesRev = new FieldRevision(["curves"]);
  private lutInfo: OpContext["lut"] = null;
  private out32: Target | null = null;
  private probe8: Target | null = null;
  private lastDraw: { view: View; opts: DrawOptions } | null = null;
  private floatLinear = false;
  private fills: unknown[] | null = null;
  private portraitMaps: PortraitMaps | null = null;
  private portraitPeople: PortraitPeople | null = null;
  private peopleKey = "";
  private readonly retouch: Retouch;
  private readonly cameraProfiles: CameraProfiles;
  /** The layers' masks, their parameter and curve tables, and the AI bitmaps by mask id. */
  private readonly masks: LayerMasks;
  private layerRowData: { n: number; params: Float32Array; curves: Float32Array } | null = null;
  private curvesRows = 0;
  private layersKey = "";
  private readonly layersRev = new FieldRevision(["layers"]);
  private layerCtx: OpContext["layers"] = null;
  private showLayer = -1;
  private aiMasks = new Map<string, MaskBitmap>();
  private aiRev = 0;
  private liquify: LiquifyField | null = null;
  /** The first row of the liquify grid in the tables texture (-1: no grid). */
  private liquifyRow = -1;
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
      // The probes that read "the canvas" draw the area again into a target of their own, so
      // the browser may swap the drawing buffer instead of copying it every frame.
      preserveDrawingBuffer: false,
      powerPreference: "high-performance",
    }) as GL | null;
    if (!gl) throw new GpuError("WebGL2 is not available");
    this.gl = gl;
    this.masks = new LayerMasks(gl);
    this.retouch = new Retouch(gl);
    this.cameraProfiles = new CameraProfiles(gl, () => this.floatLinear, () => this.onChange?.());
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
    // Without linear filtering of 32-bit floats the filtered tables fall back to half floats.
    this.floatLinear = Boolean(gl.getExtension("OES_texture_float_linear"));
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

  /** Takes a decoded frame (half-float RGB, top row first) as the source; the frame is kept, not copied. */
  setSource(frame: DecodedFrame): void {
    this.frame = frame;
    this.uploadSource();
  }

  private uploadSource(): void {
    const gl = this.gl;
    const f = this.frame;
    if (this.src && !this.lost()) gl.deleteTexture(this.src.tex);
    this.src = null;
    this.workKey = "";
    this.maskKey = "";
    this.localKey = "";
    this.cacheArea = null;
    if (!f || this.lost()) return;
    const tex = this.step("upload", () => rgbHalfTexture(gl, f.width, f.height, f.data));
    this.src = { tex, w: f.width, h: f.height, info: f.info, id: nextSourceId++, seed: frameSeed(f) };
  }

  prepare(p: Prepared): void {
    // The store's records are whole already; others (tests, messages) are made whole here.
    const adjust = isNormalized(p.adjust) ? p.adjust : normalizeAdjust(p.adjust);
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

  /**
   * The photo's AI-eraser fills: each a `fills` entry {x, y, w, h} (a rectangle of the source,
   * fractions) with its pixels, the `load_fill` blob as `data` (u32 LE width and height, then
   * RGBA bytes: working-space colour with the sRGB curve, alpha its coverage). Entries without
   * readable pixels are skipped.
   */
  useFills(fills: readonly unknown[] | null | undefined): void {
    this.fills = Array.isArray(fills) ? [...fills] : null;
  }

  /**
   * The portrait masks of the photo's people (the skin map): grey bitmaps by kind, in source
   * space; kinds left out mask nothing. Null: no skin map, and the portrait operators idle.
   * `people`: the detected faces, whose `people` entries draw their own values in their part
   * of the masks (without them everyone draws the common values).
   */
  usePortrait(maps: PortraitMaps | null | undefined, people: PortraitPeople | null = null): void {
    this.portraitMaps = maps && Object.values(maps).some(Boolean) ? maps : null;
    this.portraitPeople = this.portraitMaps && people?.faces.length ? { faces: people.faces.map((f) => ({ x: f.x, y: f.y, size: f.size })), aspect: people.aspect } : null;
    this.peopleKey = this.portraitPeople ? JSON.stringify(this.portraitPeople) : "";
  }

  /**
   * The AI mask bitmaps of the photo's layers, by mask id (`load_mask` replies or parsed
   * bitmaps); a layer whose bitmap is missing draws its strokes alone.
   */
  useMasks(masks: ReadonlyMap<string, MaskBitmap | ArrayBuffer | Uint8Array> | Record<string, MaskBitmap | ArrayBuffer | Uint8Array> | null | undefined): void {
    const next = new Map<string, MaskBitmap>();
    const entries = masks instanceof Map ? [...masks.entries()] : Object.entries(masks ?? {});
    for (const [id, v] of entries) {
      const bm = v instanceof ArrayBuffer || v instanceof Uint8Array ? parseMaskBitmap(v) : v;
      if (bm) next.set(id, bm);
    }
    this.aiMasks = next;
    this.aiRev++;
  }

  /** Layer masks drawn so far (a brush stroke on one layer redraws that layer only). */
  get maskDraws(): number {
    return this.masks.drawn;
  }

  /**
   * The photo's liquify grid: the tone passes sample the source through it before the
   * geometry. Null (or a grid of the wrong length) warps nothing and costs nothing.
   */
  useLiquify(grid: LiquifyField | null | undefined): void {
    const ok = grid && grid.size >= 2 && grid.data.length === grid.size * grid.size * 2;
    this.liquify = ok ? grid : null;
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
    const profile = this.cameraProfiles.resolve(a, info, this.wbPair(a, info));
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    return {
      info,
      raw: isRaw(info),
      mul: this.wbMul(a, info),
      fullW: this.prep!.fullW,
      fullH: this.prep!.fullH,
      outW: g.outW,
      outH: g.outH,

      lut: this.lutFor(a),
      blur: this.blurB?.tex ?? null,
      fine: this.fine?.tex ?? null,
      coarse: this.coarse?.tex ?? null,
      hazeLight: a.dehaze || this.layerCtx?.count ? this.hazeLightOf() : 1,
      lens: this.lensFor(a),
      lcc: this.lccFor(a),
      layers: this.layerCtx ? { ...this.layerCtx, show: this.showLayer } : null,
      profile,
      tables: this.tablesFor(a, profile),
      seed: this.src?.seed ?? 0,
      people: this.portraitPeople,
    };
  }

  /**
   * The white-balance multipliers: the as-shot ones, or for a custom `wb` the colour model's
   * `wbMultipliers` relative to the as-shot pair (so the as-shot pair itself changes nothing).
   */
  private wbMul(a: Adjust, info: Info): Vec3 {
    const base = asShotMul(info, this.prep?.asShot);
    if (a.wb?.mode !== "custom") return base;
    const k = JSON.stringify([a.wb, base, info.kind, info.camXyz]);
    if (k !== this.wbKey) {
      const model = { ...info, camMul: [base[0], base[1], base[2], base[1]] };
      const shot = isRaw(info) ? searchTempTint(info, base) : { temp: 6500, tint: 0 };
      this.wbOf = wbMultipliers(model, a.wb, shot);
      this.wbKey = k;
    }
    return this.wbOf;
  }

  /** The white balance's pair: the custom one, else the as-shot one (for the profile blends). */
  private wbPair(a: Adjust, info: Info): { temp: number; tint: number } {
    if (a.wb?.mode === "custom" && Number.isFinite(a.wb.temp)) return { temp: a.wb.temp, tint: Number.isFinite(a.wb.tint) ? a.wb.tint : 0 };
    if (!isRaw(info)) return { temp: 6500, tint: 0 };
    const base = asShotMul(info, this.prep?.asShot);
    const k = JSON.stringify([base, info.camXyz]);
    if (k !== this.shotKey) {
      this.shotPair = searchTempTint(info, base);
      this.shotKey = k;
    }
    return this.shotPair;
  }

  /** The lens model of the prepared photo's profile and lens fields (null: nothing to correct). */
  private lensFor(a: Adjust): LensModel | null {
    const p = this.prep!;
    const k = JSON.stringify([p.lens, a.lens, p.fullW, p.fullH]);
    if (k !== this.lensKey) {
      this.lensOf = lensModel(parseLensProfile(p.lens), a.lens, p.fullW, p.fullH);
      this.lensKey = k;
    }
    return this.lensOf;
  }

  private lccFor(a: Adjust): WebGLTexture | null {
    const k = String(this.lccRev.of(a));
    if (k !== this.lccKey) {
      const gl = this.gl;
      if (this.lccTex) gl.deleteTexture(this.lccTex);
      this.lccTex = null;
      const grid = lccGrid(a.lcc);
      if (grid) {
        // Gains of 0.125..8 keep three decimals in half floats, which filter everywhere.
        this.lccTex = imageTexture(gl, gl.RGB16F, grid.w, grid.h, gl.RGB, gl.FLOAT, grid.gain);
      }
      this.lccKey = k;
    }
    return this.lccTex;
  }

  /**
   * The haze light: the mask's brightest luminance (the 99.5th percentile of its pixels, so a
   * lamp in the frame is not taken for the sky), read back once per mask.
   */
  private hazeLightOf(): number {
    if (this.hazeLight !== null) return this.hazeLight;
    const gl = this.gl;
    const t = this.blurB;
    if (!t) return 1;
    const px = new Float32Array(t.w * t.h * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.fbo);
    gl.readPixels(0, 0, t.w, t.h, gl.RGBA, gl.FLOAT, px);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    const l: number[] = [];
    for (let i = 0; i < px.length; i += 4) l.push(px[i]);
    l.sort((x, y) => x - y);
    const v = l.length ? Math.pow(2, l[Math.min(l.length - 1, Math.floor(l.length * 0.995))]) : 1;
    this.hazeLight = Number.isFinite(v) && v > 1e-4 ? v : 1;
    return this.hazeLight;
  }

  /**
   * Brings the layers' masks and tables up to date (before a tone pass binds its program: the
   * mask passes use programs of their own). No enabled layer: nothing to draw.
   */
  private ensureLayers(a: Adjust): void {
    const list = drawnLayers(a.layers);
    if (!list.some((l) => l.enabled)) {
      this.layerCtx = null;
      return;
    }
    const src = this.src!;
    // Refined masks follow the source's lightness: the `local` reduction, kept while one needs it.
    const guide = this.localA && refinesMasks(a) ? { tex: this.localA.tex, w: this.localA.w, h: this.localA.h, key: this.localKey } : null;
    this.step("masks", () => this.masks.ensure(list, src.w, src.h, (l) => (l.mask.ai ? this.aiMasks.get(l.mask.ai.id) : undefined), () => this.bindVao(), guide));
    const k = `${this.layersRev.of(a)}`;
    if (k !== this.layersKey || !this.layerRowData) {
      this.layerRowData = { n: list.length, params: layerRows(list), curves: layerCurveRows(list) };
      this.layersKey = k;
    }
    this.layerCtx = { count: list.length, show: -1, mask: this.masks.tex };
  }

  /** The spots' table and heal rims, and the fills (before a tone pass binds its program). */
  private ensureRetouch(a: Adjust): void {
    const r = this.retouch;
    r.setFills(this.fills, this.portraitMaps);
    if (!r.setSpots(a.spots, this.cameraKey(a))) return;
    const gl = this.gl;
    const target = r.ringTarget();
    this.bindVao();
    this.step("spots", () => {
      const p = this.programOf("spots").use();
      p.tex("uCam", this.src!.tex);
      this.setOps(p, a, this.context(a));
      p.tex("uSpotParam", r.spotParam);
      p.v2("uFull", this.prep!.fullW, this.prep!.fullH);
      gl.bindFramebuffer(gl.FRAMEBUFFER, target.fbo);
      gl.viewport(0, 0, RING_K, Math.max(1, r.spots.length));
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      this.passes.spots++;
    });
  }

  /** The one-dimensional tables of a pass (`tables.ts`): curves, the profile's tone and input curves, the layers. */
  private tablesFor(a: Adjust, profile: OpContext["profile"]): WebGLTexture | null {
    const L = this.layerCtx ? this.layerRowData : null;
    const c1 = profile?.c1 ?? null;
    const liq = this.liquify;
    const k = `${this.curvesRev.of(a)}|${profile?.toneKey ?? ""}|${c1 ? c1.key : "-"}|${L ? `${this.layersKey}:${L.n}` : "-"}|${liq ? `${liq.size}:${liq.key}` : "-"}`;
    if (k !== this.curvesKey || !this.curvesTex) {
      const rows: (Float32Array | null)[] = [bakeCurves(a.curves), profile?.tone ?? null, c1 ? grey4(c1.tin) : null];
      if (L) {
        for (let i = 0; i < L.n; i++) rows.push(L.curves.subarray(i * TABLE_W * 4, (i + 1) * TABLE_W * 4));
        for (let i = 0; i < L.n; i++) rows.push(L.params.subarray(i * LAYER_TEXELS * 4, (i + 1) * LAYER_TEXELS * 4));
      }
      // The liquify grid rides in the tables (the tone passes have no sampler unit to spare):
      // two cells a texel, rows after the others.
      this.liquifyRow = liq ? rows.length : -1;
      if (liq) for (let o = 0; o < liq.data.length; o += TABLE_W * 4) rows.push(liq.data.subarray(o, o + TABLE_W * 4));
      this.curvesTex = floatTable(this.gl, this.curvesTex, TABLE_W, tableRows(rows), rows.length);
      this.curvesRows = rows.length;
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
      if (this.lutTex) gl.deleteTexture(this.lutTex);
      const t = gl.createTexture()!;
      bindScratch(gl, gl.TEXTURE_3D, t);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      // Red changes fastest, then green, then blue: exactly a 3D texture's x, y, z. The table
      // goes up as it was parsed, in 32-bit float where the context can filter that.
      gl.texImage3D(gl.TEXTURE_3D, 0, this.floatLinear ? gl.RGB32F : gl.RGB16F, n, n, n, 0, gl.RGB, gl.FLOAT, table.data);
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
    p.tex("uFine", ctx.fine);
    p.tex("uCoarse", ctx.coarse);
    p.tex("uMaskBlur", ctx.blur);
    p.tex("uTables", ctx.tables);
    p.i("uLiqRow", this.liquify ? this.liquifyRow : -1);
    p.i("uLiqSize", this.liquify?.size ?? 0);
    for (const op of OPERATORS) op.set(p, a, ctx);
  }

  private bindVao(): void {
    if (!this.vao) this.vao = this.gl.createVertexArray();
    this.gl.bindVertexArray(this.vao);
  }

  /** What the camera stage depends on: the source and the white-balance inputs. */
  private cameraKey(a: Adjust): string {
    const src = this.src!;
    const info = this.prep?.info ?? src.info;
    return `${src.id}|${this.cameraRev.of(a)}|${JSON.stringify([info.kind, info.camMul, info.rgbCam, this.prep?.asShot])}|${this.cameraProfiles.key(a, info, this.wbPair(a, info))}`;
  }

  /** Runs `blur` when the camera stage's inputs changed: the mask every render reads. */
  private ensureMask(a: Adjust): void {
    const src = this.src!;
    const k = this.cameraKey(a);
    if (k === this.maskKey && this.blurB) return;
    const gl = this.gl;
    this.bindVao();
    this.step("blur", () => {
      const { w, h } = fitLongEdge(src.w, src.h, WORK_BLUR_EDGE);
      if (!this.blurA || this.blurA.w !== w || this.blurA.h !== h) {
        deleteTarget(gl, this.blurA);
        deleteTarget(gl, this.blurB);
        const format = this.floatLinear ? gl.RGBA32F : gl.RGBA16F;
        this.blurA = createTarget(gl, w, h, format, false, true);
        this.blurB = createTarget(gl, w, h, format, false, true);
      }
      const p = this.programOf("blur").use();
      p.tex("uCam", src.tex);
      this.setOps(p, a, this.context(a));
      p.i("uMode", 0);
      // Enough camera-stage samples that every source pixel under a mask pixel is seen.
      p.i("uTaps", Math.min(MAX_BLUR_TAPS, Math.max(1, Math.ceil(Math.max(src.w / w, src.h / h) / 2))));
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
    this.maskKey = k;
    this.hazeLight = null;
  }

  /**
   * Runs `local` when the camera stage's inputs changed: the decomposition of the source's log
   * luminance at two scales. Each result holds the box-filtered guided-filter coefficients
   * (a, b) of base = a I + b, and the box mean of the smallest channel (for dehaze).
   */
  private ensureLocal(a: Adjust): void {
    const src = this.src!;
    const k = this.cameraKey(a);
    const keepGuide = refinesMasks(a);
    if (k === this.localKey && this.fine && this.coarse && (!keepGuide || this.localA)) return;
    const gl = this.gl;
    this.bindVao();
    const { w, h } = fitLongEdge(src.w, src.h, LOCAL_EDGE);
    const make = (t: Target | null) => sizedTarget(gl, t, w, h, gl.RGBA32F);
    this.localA = make(this.localA);
    this.localB = make(this.localB);
    this.fine = make(this.fine);
    this.coarse = make(this.coarse);
    const edge = Math.max(w, h);
    this.step("local", () => {
      const p = this.programOf("local").use();
      p.tex("uCam", src.tex);
      this.setOps(p, a, this.context(a));
      p.i("uMode", 0);
      p.i("uTaps", Math.min(MAX_BLUR_TAPS, Math.max(1, Math.ceil(Math.max(src.w / w, src.h / h) / 2))));
      p.v2("uTarget", w, h);
      drawTo(gl, this.localA, w, h);
      const box = (from: Target, to: Target, mode: number, dx: number, dy: number, r: number) => {
        p.use();
        p.tex("uSrc", from.tex);
        p.i("uMode", mode);
        this.gl.uniform2i(p.loc("uDir"), dx, dy);
        p.i("uRadius", r);
        p.f("uEps", LOCAL_EPS);
        drawTo(gl, to, w, h);
      };
      for (const [out, frac] of [[this.fine!, FINE_RADIUS], [this.coarse!, COARSE_RADIUS]] as const) {
        const r = Math.min(32, Math.max(1, Math.round(edge * frac)));
        box(this.localA!, this.localB!, 1, 1, 0, r);
        box(this.localB!, out, 1, 0, 1, r);
        box(out, this.localB!, 2, 1, 0, r);
        box(this.localB!, out, 1, 0, 1, r);
      }
      this.passes.local++;
    });
    // The scratch targets are needed again only when the source or its colour changes; the
    // reduction stays while a refined mask takes it as its guide.
    if (!keepGuide) {
      deleteTarget(gl, this.localA);
      this.localA = null;
    }
    deleteTarget(gl, this.localB);
    this.localB = null;
    this.localKey = k;
  }

  /** Runs `pre` (and the mask) when the camera stage's inputs changed: the viewer's working texture. */
  private ensureWork(a: Adjust): void {
    const src = this.src!;
    this.ensureMask(a);
    this.ensureLocal(a);
    const k = this.cameraKey(a);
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
    this.workKey = k;
    this.cacheArea = null;
  }

  /** Output pixels -> source texture: the geometry map and the target's place in the output. */
  private setGeometry(p: Program, a: Adjust, originX: number, originY: number, stepX: number, stepY: number): void {
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    p.m3("uGeom", g.m);
    p.v2("uFull", this.prep!.fullW, this.prep!.fullH);
    p.v2("uOrigin", originX, originY);
    p.v2("uStep", stepX, stepY);
  }

  /** Source pixels per full-size pixel (0.5 for a half-size decode). */
  private density(): number {
    return Math.max(this.src!.w / this.prep!.fullW, this.src!.h / this.prep!.fullH);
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
    this.lastDraw = { view, opts };
    const cw = gl.drawingBufferWidth;
    const ch = gl.drawingBufferHeight;
    if (!this.ready()) {
      const bg = bgOf(opts.bg);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, cw, ch);
      gl.clearColor(bg[0], bg[1], bg[2], 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      return;
    }
    this.ensureCache(view, cw, ch);
    this.drawCached(null, 0, 0, cw, ch);
  }

  /** Whether any operator of a neighbourhood pass has something to do for this record. */
  private activeOps(ops: typeof DENOISE, a: Adjust): boolean {
    const info = this.prep?.info ?? this.src!.info;
    return ops.some((o) => o.active?.(a, { info, raw: isRaw(info) }) ?? true);
  }

  /**
   * One neighbourhood pass (`denoise` or `sharpen`) from `from` into `to` over w x h texels at
   * `step` output pixels per texel, the texture's corner at output (orgX, orgY).
   */
  private detailPass(name: "denoise" | "sharpen", a: Adjust, from: Target, to: Target, w: number, h: number, step: number, orgX: number, orgY: number, local: Target | null): void {
    const gl = this.gl;
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    this.step(name, () => {
      const p = this.programOf(name).use();
      p.tex("uSrc", from.tex);
      p.tex("uLocalDet", local?.tex ?? null);
      p.i("uLocalOn", local ? 1 : 0);
      this.setOps(p, a, this.context(a));
      gl.uniform2i(p.loc("uDetailSize"), w, h);
      p.f("uDetailStep", step);
      // Source pixels already averaged into one texel: noise there is that much lower.
      p.f("uNoiseAvg", Math.max(1, step * this.density()));
      p.v2("uDetailOrg", orgX, orgY);
      p.v2("uOutSize", g.outW, g.outH);
      drawTo(gl, to, w, h);
      this.passes[name]++;
    });
  }

  /**
   * Runs the viewer's neighbourhood passes over the cache when their fields or the cache
   * changed; `detOut` is what the canvas pass reads (the cache itself when both are idle).
   */
  private ensureDetail(): void {
    const gl = this.gl;
    const a = this.prep!.adjust;
    const area = this.cacheArea!;
    const dn = this.activeOps(DENOISE, a);
    const sh = this.activeOps(SHARPEN, a);
    const dk = `${area.key}|${area.x},${area.y},${area.w}x${area.h}|${dn ? this.denoiseRev.of(a) : "-"}`;
    const sk = `${dk}|${sh ? this.sharpenRev.of(a) : "-"}`;
    if (dk === this.denoiseKey && sk === this.sharpenKey && this.detOut) return;
    const fit = (t: Target | null) => sizedTarget(gl, t, area.w, area.h, gl.RGBA16F);
    this.bindVao();
    const step = 1 / area.sx;
    const org: [number, number] = [area.x / area.sx, area.y / area.sy];
    if (dn) {
      this.detA = fit(this.detA);
      if (dk !== this.denoiseKey || !this.detA) this.detailPass("denoise", a, this.cache!, this.detA, area.w, area.h, step, ...org, this.cacheDet);
    } else {
      deleteTarget(gl, this.detA);
      this.detA = null;
    }
    const before = dn ? this.detA! : this.cache!;
    if (sh) {
      this.detB = fit(this.detB);
      this.detailPass("sharpen", a, before, this.detB, area.w, area.h, step, ...org, this.cacheDet);
      this.detOut = this.detB;
    } else {
      deleteTarget(gl, this.detB);
      this.detB = null;
      this.detOut = before;
    }
    this.denoiseKey = dk;
    this.sharpenKey = sk;
  }

  /** Makes sure the cache holds the part of the output the view shows. */
  private ensureCache(view: View, cw: number, ch: number): void {
    const gl = this.gl;
    const a = this.prep!.adjust;
    this.ensureWork(a);
    this.ensureLayers(a);
    this.ensureRetouch(a);
    const shown = this.lastDraw?.opts.mask ? drawnLayers(a.layers).findIndex((l) => l.id === this.lastDraw!.opts.mask) : -1;
    this.showLayer = this.layerCtx ? shown : -1;
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    const vs = view.scale > 0 ? view.scale : 1;
    const max = Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE) as number, 8192);
    // Never finer than the source, and the whole output must fit a texture.
    const s = Math.min(cacheScale(vs, Math.min(this.density(), 1)), max / g.outW, max / g.outH);
    const fullW = Math.max(1, Math.round(g.outW * s));
    const fullH = Math.max(1, Math.round(g.outH * s));
    const sx = fullW / g.outW;
    const sy = fullH / g.outH;
    // The visible part in cache pixels (all of it while the photo is off the canvas).
    const clampTo = (v: number, hi: number) => Math.min(hi, Math.max(0, v));
    let vx0 = clampTo((-view.offX / vs) * sx, fullW);
    let vx1 = clampTo(((cw - view.offX) / vs) * sx, fullW);
    let vy0 = clampTo((-view.offY / vs) * sy, fullH);
    let vy1 = clampTo(((ch - view.offY) / vs) * sy, fullH);
    if (vx1 <= vx0 || vy1 <= vy0) [vx0, vx1, vy0, vy1] = [0, 1, 0, 1];
    const k = `${this.workKey}|${this.toneRev.of(a)}|${this.aiRev}|${this.showLayer}|${this.retouch.key()}|${this.peopleKey}|${this.liquify?.key ?? "-"}|${fullW}x${fullH}|${this.prep!.fullW}x${this.prep!.fullH}`;
    const c = this.cacheArea;
    if (c && c.key === k && this.cache && c.x <= vx0 && c.y <= vy0 && c.x + c.w >= vx1 && c.y + c.h >= vy1) {
      this.ensureDetail();
      return;
    }
    const [x0, x1] = cacheSpan(vx0, vx1, fullW);
    const [y0, y1] = cacheSpan(vy0, vy1, fullH);
    const area: CacheArea = { key: k, sx, sy, x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    this.bindVao();
    if (!this.cache || this.cache.w !== area.w || this.cache.h !== area.h) {
      deleteTarget(gl, this.cache);
      this.cache = null;
      this.cache = createTarget(gl, area.w, area.h, gl.RGBA16F);
    }
    // A layer that changes a neighbourhood pass: the same pass again writes the layers' detail amounts.
    const localDetail = layersChangeDetail(a);
    if (localDetail) this.cacheDet = sizedTarget(gl, this.cacheDet, area.w, area.h, gl.RGBA16F);
    else {
      deleteTarget(gl, this.cacheDet);
      this.cacheDet = null;
    }
    this.step("cache", () => {
      const p = this.programOf("cache").use();
      p.tex("uSrc", this.work!.tex);
      this.setGeometry(p, a, area.x / sx, area.y / sy, 1 / sx, 1 / sy);
      this.setOps(p, a, this.context(a));
      this.retouch.bind(p);
      p.f("uWorkLod", Math.max(0, Math.log2(this.density() / Math.min(sx, sy))));
      p.i("uDetailOut", 0);
      drawTo(gl, this.cache, area.w, area.h);
      if (this.cacheDet) {
        p.i("uDetailOut", 1);
        drawTo(gl, this.cacheDet, area.w, area.h);
      }
      this.passes.cache++;
    });
    this.cacheArea = area;
    this.denoiseKey = this.sharpenKey = "";
    this.ensureDetail();
  }

  /**
   * The `cached` pass of the last view for canvas pixels [x0, x0 + w) x [y0, y0 + h) (top-left
   * origin) into `target` (null: the canvas itself, whole).
   */
  private drawCached(target: Target | null, x0: number, y0: number, w: number, h: number): void {
    const gl = this.gl;
    const a = this.prep!.adjust;
    const { view, opts } = this.lastDraw!;
    const area = this.cacheArea!;
    const g = outputGeometry(a, this.prep!.fullW, this.prep!.fullH);
    this.bindVao();
    this.step("cached", () => {
      const p = this.programOf("cached").use();
      p.tex("uSrc", (this.detOut ?? this.cache)!.tex);
      this.setOps(p, a, this.context(a));
      this.setOutput(p, "srgb");
      // Rows of a target run bottom-up like the canvas's: its top edge is canvas row y0 + h.
      p.f("uCanvasH", y0 + h);
      p.v2("uViewOff", view.offX - x0, view.offY);
      p.f("uViewScale", view.scale > 0 ? view.scale : 1);
      p.v2("uOutSize", g.outW, g.outH);
      p.v2("uCacheScale", area.sx, area.sy);
      p.v2("uCacheOrg", area.x, area.y);
      p.v2("uCacheSize", area.w, area.h);
      p.v4("uBg", bgOf(opts.bg));
      p.i("uClipWarn", opts.clip ? 1 : 0);
      p.i("uMaskView", this.showLayer >= 0 ? 1 : 0);
      this.setViewMode(p, a, opts);
      drawTo(gl, target, w, h);
      this.passes.cached++;
    });
  }

  /** The range views of the canvas: the active colour range, or the skin-tone range. */
  private setViewMode(p: Program, a: Adjust, opts: DrawOptions): void {
    const r = typeof opts.range === "number" ? a.colorRanges?.[opts.range] : undefined;
    const range = r ?? (opts.skin ? { hue: a.skin.hue, width: 2 * (Number(a.skin.range) || 25), smooth: 0.5 } : null);
    p.i("uViewMode", range ? 1 : 0);
    if (!range) return;
    const q = rangeParams(range, a.colorModel);
    p.i("uViewHsv", a.colorModel === "hsv" ? 1 : 0);
    p.f("uViewHue", q.hue);
    p.v4("uViewShape", q.shape);
    p.v4("uViewLim", q.lim);
  }

  // ---- off-screen renders -----------------------------------------------------------------

  /**
   * How an off-screen render of width x height is made: output pixels per render pixel
   * (stepX, stepY), output pixels per texel of the tone texture (isx, isy), the camera-stage
   * samples per tone texel and the tone texels averaged per render pixel. "source" (exports)
   * computes the tone and neighbourhood passes at source resolution, or at most 4 texels per
   * render pixel a side; "view" (probes) at the render's own scale with the neighbourhood
   * operators scaled to it, as the viewer does; "plain" one sample per render pixel.
   */
  private plan(width: number, height: number, mode: RenderMode) {
    const g = outputGeometry(this.prep!.adjust, this.prep!.fullW, this.prep!.fullH);
    const stepX = g.outW / width;
    const stepY = g.outH / height;
    const srcStep = 1 / this.density();
    const inter = (step: number) => (mode === "plain" ? step : mode === "view" ? Math.max(srcStep, step) : Math.max(srcStep, step / MAX_SAMPLES));
    const isx = inter(stepX);
    const isy = inter(stepY);
    const under = Math.max(isx, isy) * this.density();
    const samples = mode !== "plain" && under > 1.01 ? Math.min(MAX_SAMPLES, Math.ceil(under - 0.01)) : 1;
    const ratio = Math.max(stepX / isx, stepY / isy);
    const box = ratio > 1.01 ? Math.min(MAX_SAMPLES, Math.ceil(ratio - 0.01)) : 1;
    // Tiles small enough that their tone texture stays near TILE a side.
    const tile = Math.max(16, Math.floor(TILE / Math.max(1, ratio)));
    return { g, stepX, stepY, isx, isy, samples, box, tile };
  }

  /**
   * Renders the part [x, x + w) x [y, y + h) of the prepared photo at width x height, encoded
   * for `space`, into the float tile target (at most TILE x TILE) and leaves that target bound
   * for reading: top row first. The tone texture covers the tile and a margin for the
   * neighbourhood passes, cut at the output's edges as the viewer's cache is.
   */
  private renderTile(width: number, height: number, x: number, y: number, w: number, h: number, space: OutputSpace, mode: RenderMode): void {
    const gl = this.gl;
    const a = this.prep!.adjust;
    this.ensureMask(a);
    this.ensureLocal(a);
    this.ensureLayers(a);
    this.ensureRetouch(a);
    // Off-screen renders never show a mask.
    this.showLayer = -1;
    const pl = this.plan(width, height, mode);
    const fitTarget = (t: Target | null, tw: number, th: number) => sizedTarget(gl, t, tw, th, gl.RGBA32F, true);
    this.out32 = fitTarget(this.out32, w, h);
    const M = pl.isx === pl.stepX && pl.isy === pl.stepY && !this.activeOps(DENOISE, a) && !this.activeOps(SHARPEN, a) ? 1 : DETAIL_MARGIN;
    const ix0 = Math.max(0, Math.floor((x * pl.stepX) / pl.isx) - M);
    const iy0 = Math.max(0, Math.floor((y * pl.stepY) / pl.isy) - M);
    const ix1 = Math.min(Math.ceil(pl.g.outW / pl.isx), Math.ceil(((x + w) * pl.stepX) / pl.isx) + M);
    const iy1 = Math.min(Math.ceil(pl.g.outH / pl.isy), Math.ceil(((y + h) * pl.stepY) / pl.isy) + M);
    const iw = Math.max(1, ix1 - ix0);
    const ih = Math.max(1, iy1 - iy0);
    this.int0 = fitTarget(this.int0, iw, ih);
    // A layer that changes a neighbourhood pass: its detail amounts from a second run of the tone pass.
    const local = layersChangeDetail(a) ? (this.intDet = sizedTarget(gl, this.intDet, iw, ih, gl.RGBA16F, true)) : null;
    this.bindVao();
    const ctx = this.context(a);
    this.step("heavy", () => {
      const p = this.programOf("heavy").use();
      p.tex("uCam", this.src!.tex);
      this.setOps(p, a, ctx);
      this.retouch.bind(p);
      this.setGeometry(p, a, ix0 * pl.isx, iy0 * pl.isy, pl.isx, pl.isy);
      p.i("uSamples", pl.samples);
      p.i("uDetailOut", 0);
      drawTo(gl, this.int0, iw, ih);
      if (local) {
        p.i("uDetailOut", 1);
        drawTo(gl, local, iw, ih);
      }
      this.passes.heavy++;
    });
    let tone = this.int0!;
    const step = Math.max(pl.isx, pl.isy);
    for (const [name, ops] of [["denoise", DENOISE], ["sharpen", SHARPEN]] as const) {
      if (!this.activeOps(ops, a)) continue;
      const other = tone === this.int0 ? (this.int1 = fitTarget(this.int1, iw, ih)) : this.int0!;
      this.detailPass(name, a, tone, other, iw, ih, step, ix0 * pl.isx, iy0 * pl.isy, local);
      tone = other;
    }
    this.step("light", () => {
      const p = this.programOf("light").use();
      p.tex("uSrc", tone.tex);
      this.setOps(p, a, ctx);
      this.setOutput(p, space);
      p.v2("uOrigin", x * pl.stepX, y * pl.stepY);
      p.v2("uStep", pl.stepX, pl.stepY);
      p.v2("uOutSize", pl.g.outW, pl.g.outH);
      p.v2("uCacheScale", 1 / pl.isx, 1 / pl.isy);
      p.v2("uCacheOrg", ix0, iy0);
      p.v2("uCacheSize", iw, ih);
      p.i("uBox", pl.box);
      drawTo(gl, this.out32, w, h);
      this.passes.light++;
    });
  }

  private checkRender(width: number, height: number): [number, number] {
    const W = Math.round(width);
    const H = Math.round(height);
    if (!(W >= 1 && H >= 1)) throw new Error(`bad render size ${width} x ${height}`);
    if (!this.ready()) throw new GpuError(this.lost() ? "GPU context lost" : "no photo to render");
    return [W, H];
  }

  /**
   * The prepared photo at width x height in `space`: 3 samples a pixel, top row first, 8-bit or
   * 16-bit unsigned. Rendered tile by tile, so a full-size export never needs one huge target.
   */
  renderPixels(width: number, height: number, space: OutputSpace = "srgb", bits: 8 | 16 = 8, opts: { resample?: boolean } = {}): Uint8Array | Uint16Array {
    return this.renderAll(width, height, space, bits, opts.resample === false ? "plain" : "source");
  }

  /**
   * `renderPixels` whose tiles are read back without stalling: the page keeps running (saves,
   * replies, input) while the GPU works, which on a software rasterizer can take tens of seconds
   * for a heavy record. Rejects once the context is lost.
   */
  async renderPixelsAsync(width: number, height: number, space: OutputSpace = "srgb", bits: 8 | 16 = 8, opts: { resample?: boolean } = {}): Promise<Uint8Array | Uint16Array> {
    const mode: RenderMode = opts.resample === false ? "plain" : "source";
    const { W, H, out, tiles } = this.tiling(width, height, bits, mode);
    for (const [x, y, w, h] of tiles) {
      this.renderTile(W, H, x, y, w, h, space, mode);
      const px = new Float32Array(w * h * 4);
      if (!(await readPixelsAsync(this.gl, 0, 0, w, h, this.gl.RGBA, this.gl.FLOAT, px)) || this.lost()) throw new GpuError("GPU context lost");
      quantizeInto(out, W, x, y, w, h, px, bits);
    }
    return out;
  }

  /** The output array of a whole render and its tiles (x, y, w, h), row by row. */
  private tiling(width: number, height: number, bits: 8 | 16, mode: RenderMode) {
    const [W, H] = this.checkRender(width, height);
    const out = bits === 16 ? new Uint16Array(W * H * 3) : new Uint8Array(W * H * 3);
    const t = this.plan(W, H, mode).tile;
    const tw = Math.min(t, W);
    const th = Math.min(t, H);
    const tiles: [number, number, number, number][] = [];
    for (let y = 0; y < H; y += th) for (let x = 0; x < W; x += tw) tiles.push([x, y, Math.min(tw, W - x), Math.min(th, H - y)]);
    return { W, H, out, tiles, tileLength: tw * th * 4 };
  }

  private renderAll(width: number, height: number, space: OutputSpace, bits: 8 | 16, mode: RenderMode): Uint8Array | Uint16Array {
    const { W, H, out, tiles, tileLength } = this.tiling(width, height, bits, mode);
    const gl = this.gl;
    const buf = new Float32Array(tileLength);
    for (const [x, y, w, h] of tiles) {
      this.renderTile(W, H, x, y, w, h, space, mode);
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.FLOAT, buf);
      if (this.lost()) throw new GpuError("GPU context lost");
      quantizeInto(out, W, x, y, w, h, buf, bits);
    }
    return out;
  }

  /** `renderPixels` of one tile's worth, read back without stalling; null once the context is lost. */
  private async renderSmallAsync(W: number, H: number, x: number, y: number, w: number, h: number): Promise<Uint8Array | null> {
    this.renderTile(W, H, x, y, w, h, "srgb", "view");
    const buf = new Float32Array(w * h * 4);
    if (!(await readPixelsAsync(this.gl, 0, 0, w, h, this.gl.RGBA, this.gl.FLOAT, buf))) return null;
    const out = new Uint8Array(w * h * 3);
    quantizeInto(out, w, 0, 0, w, h, buf, 8);
    return out;
  }

  private withRecord<T>(record: unknown, fn: () => T): T {
    const saved = this.prep;
    if (!saved) return fn();
    this.prep = { ...saved, adjust: isNormalized(record) ? record : normalizeAdjust(record) };
    try {
      return fn();
    } finally {
      this.prep = saved;
    }
  }

  /** Runs a probe; a lost context (then or on the way) gives null. */
  private guard<T>(fn: () => T): T | null {
    if (!this.ready()) return null;
    try {
      return fn();
    } catch (e) {
      if (this.lost()) return null;
      throw e;
    }
  }

  /** The 5 x 5 box around (x, y) (fractions of the output) of the 600-pixel render: its rect and the render size. */
  private pickBox(x: number, y: number) {
    const size = this.outputSize()!;
    const { w: W, h: H } = fitLongEdge(size.w, size.h, 600);
    const cx = Math.min(W - 1, Math.max(0, Math.floor(x * W)));
    const cy = Math.min(H - 1, Math.max(0, Math.floor(y * H)));
    const x0 = Math.max(0, cx - 2);
    const y0 = Math.max(0, cy - 2);
    return { W, H, x0, y0, w: Math.min(W - 1, cx + 2) - x0 + 1, h: Math.min(H - 1, cy + 2) - y0 + 1 };
  }

  /** Mean of the 5 x 5 box at (x, y) (fractions of the output) of the 600-pixel sRGB render. */
  pickOutput(x: number, y: number): Rgb | null {
    return this.guard(() => {
      // Only the box is rendered: every pixel of the render stands on its own.
      const b = this.pickBox(x, y);
      const [W, H] = this.checkRender(b.W, b.H);
      this.renderTile(W, H, b.x0, b.y0, b.w, b.h, "srgb", "view");
      const buf = new Float32Array(b.w * b.h * 4);
      this.gl.readPixels(0, 0, b.w, b.h, this.gl.RGBA, this.gl.FLOAT, buf);
      if (this.lost()) return null;
      const px = new Uint8Array(b.w * b.h * 3);
      quantizeInto(px, b.w, 0, 0, b.w, b.h, buf, 8);
      return meanRgb(px, 255);
    });
  }

  /** `pickOutput`, read back without stalling the GPU. */
  async pickOutputAsync(x: number, y: number): Promise<Rgb | null> {
    const pending = this.guard(() => {
      const b = this.pickBox(x, y);
      return this.renderSmallAsync(b.W, b.H, b.x0, b.y0, b.w, b.h);
    });
    const px = await pending;
    return px ? meanRgb(px, 255) : null;
  }

  /** `pickOutput` with another record in place of the prepared one. */
  probe(x: number, y: number, record: unknown): Rgb | null {
    return this.withRecord(record, () => this.pickOutput(x, y));
  }

  /** `probe`, read back without stalling the GPU. */
  probeAsync(x: number, y: number, record: unknown): Promise<Rgb | null> {
    return this.withRecord(record, () => this.pickOutputAsync(x, y));
  }

  private histogramSize(): { w: number; h: number } {
    const size = this.outputSize()!;
    return fitLongEdge(size.w, size.h, 360);
  }

  /** 256-bin counts of the 360-pixel render in the display space; l is the rounded Rec. 709 luma. */
  histogram(): Histogram | null {
    return this.guard(() => {
      const { w, h } = this.histogramSize();
      return histogramOf(this.renderAll(w, h, "srgb", 8, "view") as Uint8Array);
    });
  }

  /** `histogram`, read back without stalling the GPU (a render of 360 pixels fits one tile). */
  async histogramAsync(): Promise<Histogram | null> {
    const pending = this.guard(() => {
      const { w, h } = this.histogramSize();
      this.checkRender(w, h);
      return this.renderSmallAsync(w, h, 0, 0, w, h);
    });
    const px = await pending;
    return px ? histogramOf(px) : null;
  }

  histogramWith(record: unknown): Histogram | null {
    return this.withRecord(record, () => this.histogram());
  }

  histogramWithAsync(record: unknown): Promise<Histogram | null> {
    return this.withRecord(record, () => this.histogramAsync());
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
        const o = (j * f.width + i) * 3;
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
        const o = (Math.floor(y) * f.width + Math.floor(x)) * 3;
        out.push([halfToFloat(f.data[o]), halfToFloat(f.data[o + 1]), halfToFloat(f.data[o + 2])]);
      }
    }
    return out;
  }

  // ---- canvas probes ----------------------------------------------------------------------

  /**
   * Draws the canvas square of `radius` around (x, y) again into a target of its own (the
   * canvas keeps no drawing buffer to read), leaving it bound; its size, or null.
   */
  private canvasArea(x: number, y: number, radius: number): { w: number; h: number } | null {
    const gl = this.gl;
    if (this.lost() || !this.lastDraw || !this.ready()) return null;
    const W = gl.drawingBufferWidth;
    const H = gl.drawingBufferHeight;
    const x0 = Math.max(0, Math.floor(x) - radius);
    const y0 = Math.max(0, Math.floor(y) - radius);
    const x1 = Math.min(W - 1, Math.floor(x) + radius);
    const y1 = Math.min(H - 1, Math.floor(y) + radius);
    if (x1 < x0 || y1 < y0) return null;
    const w = x1 - x0 + 1;
    const h = y1 - y0 + 1;
    if (!this.probe8 || this.probe8.w < w || this.probe8.h < h) {
      deleteTarget(gl, this.probe8);
      this.probe8 = null;
      this.probe8 = createTarget(gl, Math.max(w, 8), Math.max(h, 8), gl.RGBA8);
    }
    this.ensureCache(this.lastDraw.view, W, H);
    this.drawCached(this.probe8, x0, y0, w, h);
    return { w, h };
  }

  /** 8-bit RGB of the drawn canvas at (x, y), canvas pixels from the top-left. */
  readPixel(x: number, y: number): Rgb | null {
    return this.readArea(x, y, 0);
  }

  /** Mean 8-bit RGB of the drawn canvas in a square of `radius` around (x, y). */
  readArea(x: number, y: number, radius = 2): Rgb | null {
    const a = this.guard(() => this.canvasArea(x, y, radius));
    if (!a) return null;
    const px = new Uint8Array(a.w * a.h * 4);
    this.gl.readPixels(0, 0, a.w, a.h, this.gl.RGBA, this.gl.UNSIGNED_BYTE, px);
    return this.lost() ? null : meanRgba8(px);
  }

  /** `readArea`, read back without stalling the GPU (the viewer's readout under the cursor). */
  async readAreaAsync(x: number, y: number, radius = 2): Promise<Rgb | null> {
    const a = this.guard(() => this.canvasArea(x, y, radius));
    if (!a) return null;
    const px = new Uint8Array(a.w * a.h * 4);
    return (await readPixelsAsync(this.gl, 0, 0, a.w, a.h, this.gl.RGBA, this.gl.UNSIGNED_BYTE, px)) ? meanRgba8(px) : null;
  }

  /** The working image's size in pixels (what spots and fills lie over), null before the viewer drew one. */
  workingSize(): { w: number; h: number } | null {
    return this.work && !this.lost() ? { w: this.work.w, h: this.work.h } : null;
  }

  /**
   * A rectangle of the working image (linear Rec. 2020, source space, without spots and fills)
   * as RGBA floats, top row first, read back without stalling; null without one or once the
   * context is lost. Only a renderer that draws into a canvas keeps a working image.
   */
  async readWorkingAsync(x: number, y: number, w: number, h: number): Promise<Float32Array | null> {
    const t = this.work;
    if (!t || this.lost() || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > t.w || y + h > t.h) return null;
    const gl = this.gl;
    const px = new Float32Array(w * h * 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.fbo);
    const read = readPixelsAsync(gl, x, y, w, h, gl.RGBA, gl.FLOAT, px);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    return (await read) ? px : null;
  }

  // ---- accounting -------------------------------------------------------------------------

  /**
   * Bytes of GPU memory this renderer's textures hold, by what they are for (its own count
   * from sizes and formats; drivers may pad, and the canvas's drawing buffers are not counted).
   */
  heldBytes(): Record<string, number> {
    const px = (t: { w: number; h: number } | null, bpp: number, mip = false) => {
      if (!t) return 0;
      let n = 0;
      for (let w = t.w, h = t.h, i = 0; ; i++) {
        n += w * h * bpp;
        if (!mip || (w === 1 && h === 1)) break;
        w = Math.max(1, w >> 1);
        h = Math.max(1, h >> 1);
      }
      return n;
    };
    const parts: Record<string, number> = {
      source: px(this.src, 6),
      work: px(this.work, 8, true),
      blur: px(this.blurA, this.blurA?.format === this.gl.RGBA32F ? 16 : 8) * 2,
      cache: px(this.cache, 8),
      detail: px(this.detA, 8) + px(this.detB, 8) + px(this.cacheDet, 8),
      local: px(this.fine, 16) + px(this.coarse, 16) + px(this.localA, 16) + px(this.localB, 16),
      tiles: px(this.out32, 16) + px(this.int0, 16) + px(this.int1, 16) + px(this.intDet, 8) + px(this.probe8, 4),
      masks: this.masks.heldBytes(),
      tables: (this.curvesTex ? TABLE_W * 16 * this.curvesRows : 0) + (this.lutTex && this.lutInfo ? this.lutInfo.size ** 3 * (this.floatLinear ? 12 : 6) : 0) + (this.lccTex ? 48 * 48 * 6 : 0),
    };
    parts.total = Object.values(parts).reduce((a, b) => a + b, 0);
    return parts;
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
    this.dropTargets(false);
    this.src = null;
    this.uploadSource();
    this.onChange?.();
  }

  /** Forgets (and, with a live context, deletes) every texture and target but the programs. */
  private dropTargets(free: boolean): void {
    const gl = this.gl;
    if (free && !gl.isContextLost()) {
      const targets = [this.work, this.blurA, this.blurB, this.cache, this.out32, this.probe8, this.fine, this.coarse, this.localA, this.localB, this.detA, this.detB, this.cacheDet, this.int0, this.int1, this.intDet];
      for (const t of targets) deleteTarget(gl, t);
      for (const t of [this.src?.tex, this.curvesTex, this.lutTex, this.lccTex]) if (t) gl.deleteTexture(t);
    }
    this.masks.release(free && !gl.isContextLost());
    this.retouch.release(free && !gl.isContextLost());
    this.cameraProfiles.release(free && !gl.isContextLost());
    this.layerRowData = null;
    this.layerCtx = null;
    this.layersKey = "";
    this.work = this.blurA = this.blurB = this.cache = this.out32 = this.probe8 = null;
    this.fine = this.coarse = this.localA = this.localB = this.detA = this.detB = this.detOut = this.cacheDet = this.int0 = this.int1 = this.intDet = null;
    this.curvesTex = this.lutTex = this.lccTex = null;
    this.curvesKey = this.lutKey = this.workKey = this.maskKey = this.localKey = this.lccKey = "";
    this.denoiseKey = this.sharpenKey = "";
    this.hazeLight = null;
    this.lutInfo = null;
    this.cacheArea = null;
  }

  /**
   * Frees the photo and every texture made for it, keeping the compiled programs: a side
   * renderer holds no GPU memory between jobs. The next `setSource` starts afresh.
   */
  release(): void {
    this.dropTargets(true);
    this.src = null;
    this.frame = null;
    this.prep = null;
    this.lastDraw = null;
    this.fills = null;
    this.portraitMaps = null;
    this.portraitPeople = null;
    this.peopleKey = "";
    this.aiMasks = new Map();
    this.liquify = null;
  }

  dispose(): void {
    const gl = this.gl;
    const c = this.canvas as HTMLCanvasElement;
    c.removeEventListener?.("webglcontextrestored", this.resetOnRestore);
    this.release();
    if (!gl.isContextLost()) {
      for (const p of this.programs.values()) gl.deleteProgram(p.program);
      // Browsers cap live contexts; give this one back now rather than at collection.
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    }
    this.programs.clear();
  }
}

/** Quantises w x h float RGBA pixels into the W-wide RGB rows of `out` at (x, y). */
function quantizeInto(out: Uint8Array | Uint16Array, W: number, x: number, y: number, w: number, h: number, px: Float32Array, bits: 8 | 16): void {
  for (let j = 0; j < h; j++) {
    let o = ((y + j) * W + x) * 3;
    let i = j * w * 4;
    for (let k = 0; k < w; k++, i += 4, o += 3) {
      out[o] = quantize(px[i], bits);
      out[o + 1] = quantize(px[i + 1], bits);
      out[o + 2] = quantize(px[i + 2], bits);
    }
  }
}

function meanRgb(px: Uint8Array, scale: number): Rgb {
  const sum = [0, 0, 0];
  const n = px.length / 3;
  for (let o = 0; o < px.length; o += 3) for (let c = 0; c < 3; c++) sum[c] += px[o + c];
  return sum.map((v) => v / n / scale) as Rgb;
}

function meanRgba8(px: Uint8Array): Rgb {
  const sum = [0, 0, 0];
  const n = px.length / 4;
  for (let i = 0; i < n; i++) for (let c = 0; c < 3; c++) sum[c] += px[i * 4 + c];
  return sum.map((v) => Math.round(v / n)) as Rgb;
}

function histogramOf(px: Uint8Array): Histogram {
  const hist: Histogram = { r: new Array(256).fill(0), g: new Array(256).fill(0), b: new Array(256).fill(0), l: new Array(256).fill(0) };
  for (let o = 0; o < px.length; o += 3) {
    const R = px[o];
    const G = px[o + 1];
    const B = px[o + 2];
    hist.r[R]++;
    hist.g[G]++;
    hist.b[B]++;
    hist.l[Math.min(255, Math.round(0.2126 * R + 0.7152 * G + 0.0722 * B))]++;
  }
  return hist;
}
