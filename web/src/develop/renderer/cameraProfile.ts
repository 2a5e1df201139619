// The camera profile a record names, as the renderer's operators use it: the forward matrix at
// the white balance's temperature, the hue/sat and look maps as 3D textures, the tone curve,
// the exposure offset, a look's display table and base curve, the camera-match tint bands.
// Records come from the colour model's profile cache (`cachedProfile`, `lookAndCurve`); a
// record not cached yet is loaded and the renderer redraws when it arrives. Each texture is
// kept until what it was made from changes (the profile's `rev` among it).

import type { Adjust } from "../adjust";
import type { Info } from "../../core/types";
import { C1ICC_PREFIX, PROFILES_EVENT, TIN_N, forwardMatrixFor, hueSatTexture, illumWeight, isoEvAt, profiles, toneLut, type C1Table, type ProfileRecord } from "../../colour/profiles";
import { lookAndCurve } from "../../colour/looks";
import { GpuError, bindScratch, type GL } from "./gl";
import { TABLE_W, grey4 } from "./tables";
import { REC2020_TO_XYZ, XYZ_TO_REC2020, bradford, isRaw, mul3, type M3 } from "./colour";
import { whiteXyz } from "../../colour/wb";
import { tintBandsOf } from "./ops/profile";

export interface ProfileContext {
  /** Camera RGB (white-balanced) -> linear Rec. 2020, or null for the camera matrix. */
  matrix: M3 | null;
  /** Exposure gain: the baseline offset and a look's `lutBase`. */
  gain: number;
  hsm: { tex: WebGLTexture; dims: [number, number, number]; srgb: boolean } | null;
  lookMap: { tex: WebGLTexture; dims: [number, number, number]; srgb: boolean } | null;
  /** The tone curve (TABLE_W entries on sRGB-encoded values, RGBA), for base "profile"; `toneKey` names it. */
  tone: Float32Array | null;
  toneKey: string;
  /** A look profile: its display table and the base curve after it; the tone model's base is then linear. */
  disp: { tex: WebGLTexture; n: number } | null;
  curve: { tex: WebGLTexture; n: number } | null;
  isLook: boolean;
  tint: number[] | null;
  /** Camera RGB gains after white balance (a learned look's `chanGain`). */
  chanGain: [number, number, number] | null;
  /** Linear Rec. 2020 -> itself after the camera matrix: a learned look's `warmGain` shift of white. */
  warm: M3 | null;
  /** A Capture One profile table in place of the camera matrix ("c1icc:", a learned look's `icc`). */
  c1: C1Context | null;
}

/** A Capture One table as the camera stage applies it (`c1Apply`). */
export interface C1Context {
  tex: WebGLTexture;
  /** What the table and its input curve were made from. */
  key: string;
  g: number;
  /** The table's input curve, TIN_N points over 0..1. */
  tin: Float32Array;
  k: number;
  gamma: number;
  /** Output gain: 1 / k, or with `greenNorm` what brings a neutral 0.18 to luminance 0.18. */
  scale: number;
}

/** The k and gamma a table id defaults to ("c1icc:" ids always use them). */
export const C1_DEFAULTS = { k: 0.48, gamma: 1.5 } as const;

const REC2020_Y = [0.2627, 0.678, 0.0593];

/**
 * A Capture One table on white-balanced camera RGB, as the camera stage computes it: each
 * channel encoded as (k x)^(1/gamma) (clipped to 0..1) and put through the table's input curve,
 * then the table looked up trilinearly (first input fastest); the result times `scale` is linear
 * Rec. 2020. The CPU form, for the output scale and for checks.
 */
export function c1Apply(t: C1Table, k: number, gamma: number, scale: number, x: readonly number[]): [number, number, number] {
  const tin = (e: number) => {
    const p = Math.min(1, Math.max(0, e)) * (TIN_N - 1);
    const i = Math.min(TIN_N - 2, Math.floor(p));
    return t.tin[i] + (t.tin[i + 1] - t.tin[i]) * (p - i);
  };
  const u = x.map((v) => Math.min(1, Math.max(0, tin(Math.min(1, Math.max(0, k * v)) ** (1 / gamma)))) * (t.g - 1));
  const i0 = u.map((v) => Math.min(t.g - 2, Math.floor(v)));
  const f = u.map((v, c) => v - i0[c]);
  const out: [number, number, number] = [0, 0, 0];
  for (let dz = 0; dz < 2; dz++)
    for (let dy = 0; dy < 2; dy++)
      for (let dx = 0; dx < 2; dx++) {
        const w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
        const e = ((i0[2] + dz) * t.g + (i0[1] + dy)) * t.g + (i0[0] + dx);
        for (let c = 0; c < 3; c++) out[c] += w * t.rec2020[e * 4 + c];
      }
  return [out[0] * scale, out[1] * scale, out[2] * scale];
}

/** The output gain of a table: 1 / k, or with `norm` the one that maps a neutral 0.18 to luminance 0.18. */
export function c1Scale(t: C1Table, k: number, gamma: number, norm: boolean): number {
  if (!norm) return 1 / k;
  const o = c1Apply(t, k, gamma, 1, [0.18, 0.18, 0.18]);
  const y = REC2020_Y[0] * o[0] + REC2020_Y[1] * o[1] + REC2020_Y[2] * o[2];
  return y > 1e-6 ? 0.18 / y : 1 / k;
}

const positive = (v: unknown, d: number): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : d);

/** The white balance a profile is evaluated at: the custom pair, else the as-shot one. */
export interface ProfileWb {
  temp: number;
  tint: number;
}

/** The share of a learned look's `look2` at temperature T: 0 at or below lookTemps[0], 1 at or above [1], linear in mired between. */
export function look2Mix(temps: unknown, temp: number): number {
  if (!Array.isArray(temps) || temps.length !== 2 || !temps.every((t) => typeof t === "number" && t > 0)) return 0;
  const [lo, hi] = temps as [number, number];
  if (hi <= lo) return temp >= hi ? 1 : 0;
  const m = 1e6 / Math.max(temp, 1);
  return Math.min(1, Math.max(0, (1e6 / lo - m) / (1e6 / lo - 1e6 / hi)));
}

/** The share of a learned look's `lookTint` at tint t: 0 at or below lookTintRange[0], 1 at or above [1], linear between. */
export function lookTintMix(range: unknown, tint: number): number {
  if (!Array.isArray(range) || range.length !== 2 || !range.every((t) => typeof t === "number" && Number.isFinite(t))) return 0;
  const [lo, hi] = range as [number, number];
  if (hi <= lo) return tint >= hi ? 1 : 0;
  return Math.min(1, Math.max(0, (tint - lo) / (hi - lo)));
}

/**
 * A learned look's `warmGain` [mired from, mired to] as a matrix on linear Rec. 2020: the
 * Bradford adaptation that takes the white of 10^6/from K to the white of 10^6/to K (both on
 * the Planckian locus), so a `to` above `from` warms the picture; null when malformed or equal.
 */
export function warmGainMatrix(v: unknown): M3 | null {
  if (!Array.isArray(v) || v.length !== 2 || !v.every((m) => typeof m === "number" && Number.isFinite(m) && m > 0)) return null;
  const [from, to] = v as [number, number];
  if (from === to) return null;
  return mul3(XYZ_TO_REC2020, mul3(bradford(whiteXyz(1e6 / from, 0), whiteXyz(1e6 / to, 0)), REC2020_TO_XYZ));
}

/** Three positive finite gains, or null. */
function gains(v: unknown): [number, number, number] | null {
  return Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === "number" && Number.isFinite(x) && x > 0) ? (v as [number, number, number]) : null;
}

/** The record and base-curve table a record's `profile` stands for (null: the camera matrix). */
export function profileOf(a: Pick<Adjust, "profile" | "base">): { record: ProfileRecord | null; curve: string | null } {
  const id = a.profile;
  if (!id) return { record: null, curve: null };
  if (id.startsWith("hvc1:")) return lookAndCurve(id, a.base);
  return { record: profiles.cachedProfile(id), curve: null };
}

/** The exposure offset of a profile in EV: BaselineExposureOffset, plus a look's `lutBase` at the ISO. */
export function profileEv(p: ProfileRecord, iso: number): number {
  const base = Number.isFinite(p.baselineOffset) ? p.baselineOffset : 0;
  const lut = p.lutBase ? (Number(p.lutBase.ev) || 0) + isoEvAt(p.lutBase.isoEv, iso) : 0;
  return base + lut;
}

type Tex3 = { tex: WebGLTexture; key: string };


export class CameraProfiles {
  private requested = new Set<string>();
  private waiting = false;
  private hsm: Tex3 | null = null;
  private lookMap: Tex3 | null = null;
  private disp: Tex3 | null = null;
  private curve: Tex3 | null = null;
  private c1: Tex3 | null = null;
  private toneOf: { key: string; data: Float32Array | null } | null = null;

  constructor(
    private readonly gl: GL,
    private readonly floatLinear: () => boolean,
    private readonly changed: () => void,
  ) {}

  /** What the camera stage's output depends on, for the stage keys. */
  key(a: Adjust, info: Info, wb: ProfileWb): string {
    if (!isRaw(info) || !a.profile) return "";
    const { record } = profileOf(a);
    if (a.profile.startsWith(C1ICC_PREFIX)) return `${a.profile}|${profiles.activeC1Icc(a.profile, null) ? "c1" : "-"}`;
    if (!record) return `${a.profile}|-`;
    const icc = record.icc ? `|${record.icc.name}|${profiles.activeC1Icc(a.profile, record) ? "c1" : "-"}` : "";
    return `${a.profile}|${record.rev ?? 0}|${record.name}|${Math.round(wb.temp)}|${wb.tint.toFixed(1)}|${info.iso}${icc}`;
  }

  /** The profile context of a record (null: no profile, or not loaded yet). */
  resolve(a: Adjust, info: Info, wb: ProfileWb): ProfileContext | null {
    const temp = wb.temp;
    if (!isRaw(info) || !a.profile) return null;
    if (a.profile.startsWith(C1ICC_PREFIX)) {
      // A Capture One table alone: it replaces the camera matrix, nothing else applies.
      const c1 = this.c1Of(a.profile, null);
      return c1 ? { matrix: null, gain: 1, hsm: null, lookMap: null, tone: null, toneKey: "", disp: null, curve: null, isLook: false, tint: null, chanGain: null, warm: null, c1 } : null;
    }
    const { record, curve } = profileOf(a);
    if (!record) {
      this.request(a.profile);
      return null;
    }
    const id = `${a.profile}|${record.rev ?? 0}|${record.camera}|${record.name}`;
    const w = illumWeight(record, temp);
    const hsm = this.map3(this.hsm, `${id}|${w.toFixed(4)}`, record.hsmDims, record.hsm1, record.hsm2, w);
    this.hsm = hsm?.t ?? this.drop(this.hsm);
    const lm = this.map3(this.lookMap, id, record.lookDims, record.look, undefined, 1);
    this.lookMap = lm?.t ?? this.drop(this.lookMap);
    const tone = this.toneData(id, record.tone);
    const isLook = Boolean(record.lutBase);
    if (isLook && !record.dispLut) this.waitForTables();
    const n = Number(record.dispLutN) || 33;
    // A learned look's second table (`look2`) is mixed in by temperature (`lookTemps`), then its
    // tint table (`lookTint`) by the white balance's tint (`lookTintRange`).
    const extra: [string, number][] = [];
    if (typeof record.look2 === "string") extra.push([record.look2, look2Mix(record.lookTemps, temp)]);
    if (typeof record.lookTint === "string") extra.push([record.lookTint, lookTintMix(record.lookTintRange, wb.tint)]);
    this.disp = isLook && typeof record.dispLut === "string" ? this.table(this.disp, record.dispLut, n, extra.filter(([, m]) => m > 0)) : this.drop(this.disp);
    this.curve = isLook && curve ? this.table(this.curve, curve, 33) : this.drop(this.curve);
    return {
      matrix: forwardMatrixFor(record, temp),
      gain: 2 ** profileEv(record, info.iso),
      hsm: hsm ? { tex: hsm.t.tex, dims: hsm.dims, srgb: Boolean(record.hsmSrgb) } : null,
      lookMap: lm ? { tex: lm.t.tex, dims: lm.dims, srgb: Boolean(record.lookSrgb) } : null,
      tone,
      toneKey: tone ? `${id}|${record.tone.length}` : "",
      disp: this.disp ? { tex: this.disp.tex, n: Number(record.dispLutN) || 33 } : null,
      curve: this.curve ? { tex: this.curve.tex, n: 33 } : null,
      isLook,
      tint: tintBandsOf(record.tint),
      chanGain: gains(record.chanGain),
      warm: warmGainMatrix(record.warmGain),
      c1: record.icc ? this.c1Of(a.profile, record) : this.dropC1(),
    };
  }

  /** The Capture One table a profile id or a learned look's `icc` names, once loaded (the load is started here). */
  private c1Of(id: string, record: ProfileRecord | null): C1Context | null {
    const active = profiles.activeC1Icc(id, record);
    if (!active) {
      const name = record ? record.icc?.name : id.slice(C1ICC_PREFIX.length);
      if (typeof name === "string" && name && !this.requested.has(`c1:${name}`)) {
        this.requested.add(`c1:${name}`);
        profiles.loadC1Icc(name).then(
          (t) => t && this.changed(),
          () => undefined,
        );
      }
      return this.dropC1();
    }
    const { table } = active;
    const k = positive(active.k, C1_DEFAULTS.k);
    const gamma = positive(active.gamma, C1_DEFAULTS.gamma);
    const norm = Boolean(record?.icc?.greenNorm);
    const key = `${table.name}|${table.g}`;
    if (this.c1?.key !== key) {
      this.dropC1();
      if (table.g < 2 || table.rec2020.length < table.g ** 3 * 4) return null;
      this.c1 = { tex: this.tex3(table.rec2020.subarray(0, table.g ** 3 * 4), table.g, table.g, table.g, true), key };
    }
    return { tex: this.c1.tex, key, g: table.g, tin: table.tin, k, gamma, scale: c1Scale(table, k, gamma, norm) };
  }

  private dropC1(): null {
    this.c1 = this.drop(this.c1);
    return null;
  }

  private request(id: string): void {
    if (this.requested.has(id) || id.startsWith(C1ICC_PREFIX)) return;
    this.requested.add(id);
    profiles.loadProfile(id).then(
      () => this.changed(),
      () => undefined,
    );
  }

  /** A look's tables arrive after its record: redraw once they are announced. */
  private waitForTables(): void {
    const w = globalThis as { addEventListener?: (n: string, f: () => void, o?: unknown) => void };
    if (this.waiting || typeof w.addEventListener !== "function") return;
    this.waiting = true;
    w.addEventListener(PROFILES_EVENT, () => {
      this.waiting = false;
      this.changed();
    }, { once: true });
  }

  private drop(t: Tex3 | null): null {
    if (t && !this.gl.isContextLost()) this.gl.deleteTexture(t.tex);
    return null;
  }

  private tex3(data: Float32Array, w: number, h: number, d: number, rgba: boolean): WebGLTexture {
    const gl = this.gl;
    const t = gl.createTexture();
    if (!t) throw new GpuError("GPU context lost");
    bindScratch(gl, gl.TEXTURE_3D, t);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    const f = this.floatLinear();
    gl.texImage3D(gl.TEXTURE_3D, 0, rgba ? (f ? gl.RGBA32F : gl.RGBA16F) : f ? gl.RGB32F : gl.RGB16F, w, h, d, 0, rgba ? gl.RGBA : gl.RGB, gl.FLOAT, data);
    gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    for (const p of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(gl.TEXTURE_3D, p, gl.CLAMP_TO_EDGE);
    return t;
  }

  private map3(old: Tex3 | null, key: string, dims: readonly number[], m1: readonly number[], m2: readonly number[] | undefined, w: number): { t: Tex3; dims: [number, number, number] } | null {
    if (dims?.length !== 3 || !m1?.length) return null;
    const [H, S, V] = dims as [number, number, number];
    if (old?.key === key) return { t: old, dims: [H, S, V] };
    const table = hueSatTexture(dims, m1, m2, w);
    if (!table) return null;
    this.drop(old);
    return { t: { tex: this.tex3(table, H + 1, S, V, true), key }, dims: [H, S, V] };
  }

  private toneData(id: string, curve: readonly number[]): Float32Array | null {
    const key = `${id}|${curve?.length ?? 0}`;
    if (this.toneOf?.key !== key) {
      const lut = toneLut(curve, TABLE_W);
      this.toneOf = { key, data: lut ? grey4(lut) : null };
    }
    return this.toneOf.data;
  }

  /** A display table (n^3 RGB, the `dispLut` form), with each further table mixed in by its share, in order. */
  private table(old: Tex3 | null, b64: string, n: number, mixed: readonly [string, number][] = []): Tex3 | null {
    const key = [b64, ...mixed.map(([t, m]) => `${t}|${m.toFixed(3)}`)].join("|");
    if (old?.key === key) return old;
    this.drop(old);
    const size = n ** 3 * 3;
    let data = profiles.decodeDispLut(b64);
    if (data.length < size) return null;
    data = data.subarray(0, size);
    for (const [b, mix] of mixed) {
      const other = profiles.decodeDispLut(b);
      if (other.length < size) continue;
      const blended = new Float32Array(size);
      for (let i = 0; i < size; i++) blended[i] = data[i] * (1 - mix) + other[i] * mix;
      data = blended;
    }
    return { tex: this.tex3(data, n, n, n, false), key };
  }

  release(live: boolean): void {
    if (live) {
      for (const t of [this.hsm, this.lookMap, this.disp, this.curve, this.c1]) if (t) this.gl.deleteTexture(t.tex);
    }
    this.hsm = this.lookMap = this.disp = this.curve = this.c1 = null;
    this.toneOf = null;
  }
}
