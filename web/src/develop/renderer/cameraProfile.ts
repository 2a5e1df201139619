// The camera profile a record names, as the renderer's operators use it: the forward matrix at
// the white balance's temperature, the hue/sat and look maps as 3D textures, the tone curve,
// the exposure offset, a look's display table and base curve, the camera-match tint bands.
// Records come from the colour model's profile cache (`cachedProfile`, `lookAndCurve`); a
// record not cached yet is loaded and the renderer redraws when it arrives. Each texture is
// kept until what it was made from changes (the profile's `rev` among it).

import type { Adjust } from "../adjust";
import type { Info } from "../../core/types";
import { PROFILES_EVENT, forwardMatrixFor, hueSatTexture, illumWeight, isoEvAt, profiles, toneLut, type ProfileRecord } from "../../colour/profiles";
import { lookAndCurve } from "../../colour/looks";
import { floatTable, GpuError, bindScratch, type GL } from "./gl";
import { isRaw, type M3 } from "./colour";
import { tintBandsOf } from "./ops/profile";

export const PROFILE_TONE_N = 1024;

export interface ProfileContext {
  /** Camera RGB (white-balanced) -> linear Rec. 2020, or null for the camera matrix. */
  matrix: M3 | null;
  /** Exposure gain: the baseline offset and a look's `lutBase`. */
  gain: number;
  hsm: { tex: WebGLTexture; dims: [number, number, number]; srgb: boolean } | null;
  lookMap: { tex: WebGLTexture; dims: [number, number, number]; srgb: boolean } | null;
  /** The tone curve (one row of PROFILE_TONE_N entries on sRGB-encoded values), for base "profile". */
  tone: WebGLTexture | null;
  /** A look profile: its display table and the base curve after it; the tone model's base is then linear. */
  disp: { tex: WebGLTexture; n: number } | null;
  curve: { tex: WebGLTexture; n: number } | null;
  isLook: boolean;
  tint: number[] | null;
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
  private tone: Tex3 | null = null;
  private disp: Tex3 | null = null;
  private curve: Tex3 | null = null;

  constructor(
    private readonly gl: GL,
    private readonly floatLinear: () => boolean,
    private readonly changed: () => void,
  ) {}

  /** What the camera stage's output depends on, for the stage keys. */
  key(a: Adjust, info: Info, temp: number): string {
    if (!isRaw(info) || !a.profile) return "";
    const { record } = profileOf(a);
    if (!record) return `${a.profile}|-`;
    return `${a.profile}|${record.rev ?? 0}|${record.name}|${Math.round(temp)}|${info.iso}`;
  }

  /** The profile context of a record (null: no profile, or not loaded yet). */
  resolve(a: Adjust, info: Info, temp: number): ProfileContext | null {
    if (!isRaw(info) || !a.profile) return null;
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
    this.tone = this.toneTex(id, record.tone);
    const isLook = Boolean(record.lutBase);
    if (isLook && !record.dispLut) this.waitForTables();
    this.disp = isLook && typeof record.dispLut === "string" ? this.table(this.disp, record.dispLut, Number(record.dispLutN) || 33) : this.drop(this.disp);
    this.curve = isLook && curve ? this.table(this.curve, curve, 33) : this.drop(this.curve);
    return {
      matrix: forwardMatrixFor(record, temp),
      gain: 2 ** profileEv(record, info.iso),
      hsm: hsm ? { tex: hsm.t.tex, dims: hsm.dims, srgb: Boolean(record.hsmSrgb) } : null,
      lookMap: lm ? { tex: lm.t.tex, dims: lm.dims, srgb: Boolean(record.lookSrgb) } : null,
      tone: this.tone?.tex ?? null,
      disp: this.disp ? { tex: this.disp.tex, n: Number(record.dispLutN) || 33 } : null,
      curve: this.curve ? { tex: this.curve.tex, n: 33 } : null,
      isLook,
      tint: tintBandsOf(record.tint),
    };
  }

  private request(id: string): void {
    if (this.requested.has(id) || id.startsWith("c1icc:")) return;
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

  private toneTex(id: string, curve: readonly number[]): Tex3 | null {
    const key = `${id}|${curve?.length ?? 0}`;
    if (this.tone?.key === key) return this.tone;
    this.drop(this.tone);
    const lut = toneLut(curve, PROFILE_TONE_N);
    if (!lut) return null;
    const rgba = new Float32Array(PROFILE_TONE_N * 4);
    for (let i = 0; i < PROFILE_TONE_N; i++) rgba.fill(lut[i], i * 4, i * 4 + 4);
    return { tex: floatTable(this.gl, null, PROFILE_TONE_N, rgba), key };
  }

  private table(old: Tex3 | null, b64: string, n: number): Tex3 | null {
    if (old?.key === b64) return old;
    this.drop(old);
    const data = profiles.decodeDispLut(b64);
    if (data.length < n ** 3 * 3) return null;
    return { tex: this.tex3(data.subarray(0, n ** 3 * 3), n, n, n, false), key: b64 };
  }

  release(live: boolean): void {
    if (live) for (const t of [this.hsm, this.lookMap, this.tone, this.disp, this.curve]) if (t) this.gl.deleteTexture(t.tex);
    this.hsm = this.lookMap = this.tone = this.disp = this.curve = null;
  }
}
