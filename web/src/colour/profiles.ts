// Camera profiles: where each kind of profile id comes from, the record every source imitates,
// the evaluation of DNG profiles for the renderer and the two binary camera-profile formats
// whose tables the renderer applies.

import { api as realApi, type Api } from "../core/api";
import { apply3, D50, srgbDecode, srgbEncode, XYZD50_TO_REC2020, type M3 } from "../develop/renderer/colour";
import { mul3 } from "../develop/renderer/colour";
import { segmentOf } from "../develop/curve";

/** A camera profile as the renderer consumes it (the DNG profile record; page-made ones add their keys). */
export interface ProfileRecord {
  name: string;
  camera: string;
  illum1: number;
  illum2: number;
  cm1: number[];
  cm2: number[];
  fm1: number[];
  fm2: number[];
  hsmDims: number[];
  hsm1: number[];
  hsm2: number[];
  hsmSrgb: boolean;
  lookDims: number[];
  look: number[];
  lookSrgb: boolean;
  tone: number[];
  baselineOffset: number;
  rev?: number;
  lutBase?: { ev: number; isoEv: [number, number][] };
  dispLut?: string;
  dispLutN?: number;
  wbMap?: unknown;
  icc?: { name: string; k?: number; gamma?: number; greenNorm?: unknown };
  [key: string]: unknown;
}

/** A page-made profile that carries only a look table and a tone curve (light source D65). */
export function lookOnlyProfile(name: string, camera: string, lookDims: number[], look: number[], tone: number[]): ProfileRecord {
  return { name, camera, illum1: 21, illum2: 0, cm1: [], cm2: [], fm1: [], fm2: [], hsmDims: [], hsm1: [], hsm2: [], hsmSrgb: false, lookDims, look, lookSrgb: false, tone, baselineOffset: 0 };
}

export interface DcpEntry {
  name: string;
  path: string;
}

/** The colour table of a camera profile file: input curve, grid size, linear Rec. 2020 entries (RGBA, red fastest). */
export interface C1Table {
  name: string;
  tin: Float32Array;
  g: number;
  rec2020: Float32Array;
}

export const TIN_N = 129;
export const C1ICC_PREFIX = "c1icc:";
/** Window event: the profiles a photo can choose changed (a look arrived or was dropped). */
export const PROFILES_EVENT = "halvane-profiles";

/** EXIF light-source codes as correlated colour temperatures (anything else 5000 K). */
export const LIGHT_SOURCE_CCT: Readonly<Record<number, number>> = {
  1: 5500, 2: 4200, 3: 2850, 4: 5500, 9: 5500, 10: 6500, 11: 7500, 12: 6400, 13: 5000, 14: 4150, 15: 3450,
  17: 2856, 18: 4874, 19: 6774, 20: 5503, 21: 6504, 22: 7504, 23: 5003, 24: 3200,
};
const cctOf = (code: number) => LIGHT_SOURCE_CCT[code] ?? 5000;

const SETTINGS_OF: Readonly<Record<string, string>> = { "hvmatch:": "cameraMatch", "hvchart:": "chartProfiles", "hvc1:": "c1Look" };

// ---- DNG profile evaluation -------------------------------------------------------------------

/** The weight of the first illuminant's tables at temperature T (inverse-temperature interpolation). */
export function illumWeight(p: Pick<ProfileRecord, "illum1" | "illum2" | "cm2" | "fm2">, temp: number): number {
  const t1 = cctOf(p.illum1);
  const t2 = cctOf(p.illum2);
  if ((!p.fm2?.length && !p.cm2?.length) || t1 === t2) return 1;
  const w = (1 / temp - 1 / t2) / (1 / t1 - 1 / t2);
  return Math.min(1, Math.max(0, w));
}

const blend = (a: readonly number[], b: readonly number[] | undefined, w: number): number[] =>
  b && b.length ? a.map((v, i) => v * w + b[i] * (1 - w)) : [...a];

/** Camera RGB -> linear Rec. 2020 through the profile's forward matrices at temperature T, or null without them. */
export function forwardMatrixFor(p: ProfileRecord, temp: number): M3 | null {
  if (p.fm1?.length !== 9) return null;
  const fm = blend(p.fm1, p.fm2?.length === 9 ? p.fm2 : undefined, illumWeight(p, temp));
  const mid = fm[3] + fm[4] + fm[5];
  return mul3(XYZD50_TO_REC2020, fm.map((v) => v / mid));
}

/** The hue/sat (or look) map as an RGBA float texture of (H + 1) x S x V texels, hue wrapping. */
export function hueSatTexture(dims: readonly number[], map1: readonly number[], map2: readonly number[] | undefined, w: number): Float32Array | null {
  if (dims?.length !== 3 || !map1?.length) return null;
  const [H, S, V] = dims;
  if (map1.length < H * S * V * 3 || (map2?.length && map2.length < H * S * V * 3)) return null;
  const out = new Float32Array((H + 1) * S * V * 4);
  let o = 0;
  for (let v = 0; v < V; v++) {
    for (let s = 0; s < S; s++) {
      for (let h = 0; h <= H; h++) {
        const src = ((v * H + (h % H)) * S + s) * 3;
        for (let c = 0; c < 3; c++) out[o + c] = map2?.length ? map1[src + c] * w + map2[src + c] * (1 - w) : map1[src + c];
        out[o + 3] = 1;
        o += 4;
      }
    }
  }
  return out;
}

/** The profile tone curve (flat x, y pairs) as an n-entry table on sRGB-encoded values, or null. */
export function toneLut(curve: readonly number[], size = 256): Float32Array | null {
  const n = Math.floor((curve?.length ?? 0) / 2);
  if (n < 2) return null;
  const xs = Array.from({ length: n }, (_, i) => curve[i * 2]);
  const ys = Array.from({ length: n }, (_, i) => curve[i * 2 + 1]);
  const at = (x: number) => {
    if (x <= xs[0]) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    const lo = segmentOf(xs, x);
    const hi = lo + 1;
    const t = (x - xs[lo]) / Math.max(xs[hi] - xs[lo], 1e-9);
    return ys[lo] + (ys[hi] - ys[lo]) * t;
  };
  const out = new Float32Array(size);
  for (let i = 0; i < size; i++) out[i] = srgbEncode(Math.min(1, Math.max(0, at(srgbDecode(i / (size - 1))))));
  return out;
}

/** The exposure offset of an [ISO, EV] table at an ISO (linear in log2 ISO between entries). */
export function isoEvAt(table: readonly (readonly number[])[] | null | undefined, iso: number): number {
  if (!table?.length || !(iso > 0)) return 0;
  if (iso <= table[0][0]) return table[0][1];
  for (let i = 1; i < table.length; i++) {
    if (iso <= table[i][0]) {
      const [i0, e0] = table[i - 1];
      const [i1, e1] = table[i];
      const t = (Math.log2(iso) - Math.log2(i0)) / (Math.log2(i1) - Math.log2(i0));
      return e0 + (e1 - e0) * t;
    }
  }
  return table[table.length - 1][1];
}

// ---- the two binary camera-profile formats --------------------------------------------------

const TRUNCATED = "truncated profile";

/** Resamples a curve of any length (at least 2) to `TIN_N` points. */
function resample(values: ArrayLike<number>): Float32Array {
  const a = values.length;
  const out = new Float32Array(TIN_N);
  for (let i = 0; i < TIN_N; i++) {
    const pos = (i / (TIN_N - 1)) * (a - 1);
    const lo = Math.min(a - 2, Math.floor(pos));
    const t = pos - lo;
    out[i] = values[lo] + (values[lo + 1] - values[lo]) * t;
  }
  return out;
}

const bytesOf = (b: Uint8Array | ArrayBuffer): Uint8Array => (b instanceof Uint8Array ? b : new Uint8Array(b));

/** Our own camera profile ("HVC1P1"): an input curve and an n^3 table of linear Rec. 2020 values. */
export function parseHvc1p(name: string, input: Uint8Array | ArrayBuffer): C1Table {
  const bytes = bytesOf(input);
  if (bytes.length < 6 || String.fromCharCode(...bytes.subarray(0, 6)) !== "HVC1P1") throw new Error("not a halvane profile");
  if (bytes.length < 9) throw new Error(TRUNCATED);
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = bytes[6];
  const a = v.getUint16(7, true);
  if (n < 2 || a < 2 || bytes.length < 9 + 4 * a + 6 * n ** 3) throw new Error(TRUNCATED);
  const curve = new Float32Array(a);
  for (let i = 0; i < a; i++) curve[i] = v.getFloat32(9 + 4 * i, true);
  if (!curve.every(Number.isFinite)) throw new Error("bad input curve");
  const rec2020 = new Float32Array(n ** 3 * 4);
  let at = 9 + 4 * a;
  for (let e = 0; e < n ** 3; e++) {
    for (let c = 0; c < 3; c++, at += 2) rec2020[e * 4 + c] = v.getUint16(at, true) / 16384 - 1;
    rec2020[e * 4 + 3] = 1;
  }
  return { name, tin: resample(curve), g: n, rec2020 };
}

const LAB_D50_TO_D65: M3 = [0.9555766, -0.0230393, 0.0631636, -0.0282895, 1.0099416, 0.0210077, 0.0122982, -0.020483, 1.3299098];
const XYZ_D65_TO_REC2020: M3 = [1.7166512, -0.3556708, -0.2533663, -0.6666844, 1.6164812, 0.0157685, 0.0176399, -0.0427706, 0.9421031];

/** CIE L*a*b* (D50) -> linear Rec. 2020. */
export function labToRec2020(L: number, a: number, b: number): [number, number, number] {
  const fy = (L + 16) / 116;
  const inv = (f: number) => (f > 6 / 29 ? f ** 3 : 3 * (6 / 29) ** 2 * (f - 4 / 29));
  const xyz = [D50[0] * inv(fy + a / 500), D50[1] * inv(fy), D50[2] * inv(fy - b / 200)];
  return apply3(XYZ_D65_TO_REC2020, apply3(LAB_D50_TO_D65, xyz));
}

/** A camera ICC profile whose A2B0 is an RGB -> Lab 16-bit table ("mft2"). */
export function parseC1Icc(name: string, input: Uint8Array | ArrayBuffer): C1Table {
  const bytes = bytesOf(input);
  if (bytes.length < 132) throw new Error(TRUNCATED);
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = v.getUint32(128, false);
  if (132 + 12 * count > bytes.length) throw new Error(TRUNCATED);
  let tag: { off: number; size: number } | null = null;
  for (let i = 0; i < count; i++) {
    const e = 132 + 12 * i;
    if (String.fromCharCode(...bytes.subarray(e, e + 4)) === "A2B0") tag = { off: v.getUint32(e + 4, false), size: v.getUint32(e + 8, false) };
  }
  if (!tag) throw new Error("no A2B0 table");
  const { off, size } = tag;
  if (size < 52 || off + size > bytes.length) throw new Error(TRUNCATED);
  if (String.fromCharCode(...bytes.subarray(off, off + 4)) !== "mft2") throw new Error("unsupported table");
  if (bytes[off + 8] !== 3 || bytes[off + 9] !== 3) throw new Error("not an RGB -> Lab table");
  const g = bytes[off + 10];
  const nIn = v.getUint16(off + 48, false);
  const nOut = v.getUint16(off + 50, false);
  if (g < 2 || nIn < 2 || nOut < 2 || 52 + 2 * (3 * nIn + 3 * g ** 3 + 3 * nOut) > size) throw new Error(TRUNCATED);
  const u16 = (at: number) => v.getUint16(at, false) / 65535;
  const tinRaw = Float32Array.from({ length: nIn }, (_, i) => u16(off + 52 + 2 * i));
  const clut = off + 52 + 6 * nIn;
  const outAt = clut + 6 * g ** 3;
  const outTable = (c: number, x: number) => {
    const pos = Math.min(1, Math.max(0, x)) * (nOut - 1);
    const lo = Math.min(nOut - 2, Math.floor(pos));
    const t = pos - lo;
    const base = outAt + 2 * c * nOut;
    return u16(base + 2 * lo) * (1 - t) + u16(base + 2 * (lo + 1)) * t;
  };
  const k = 65535 / 65280;
  const rec2020 = new Float32Array(g ** 3 * 4);
  for (let r = 0; r < g; r++) {
    for (let gg = 0; gg < g; gg++) {
      for (let b = 0; b < g; b++) {
        const src = clut + 6 * ((r * g + gg) * g + b);
        const o = [0, 1, 2].map((c) => outTable(c, u16(src + 2 * c)));
        const rgb = labToRec2020(o[0] * 100 * k, o[1] * 255 * k - 128, o[2] * 255 * k - 128);
        const dst = ((b * g + gg) * g + r) * 4;
        rec2020.set([rgb[0], rgb[1], rgb[2], 1], dst);
      }
    }
  }
  return { name, tin: resample(tinRaw), g, rec2020 };
}

/** Base64 text -> little-endian u16 values / 65535. */
function u16sOf(b64: string): Float32Array {
  const bin = atob(b64);
  const out = new Float32Array(bin.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = (bin.charCodeAt(2 * i) | (bin.charCodeAt(2 * i + 1) << 8)) / 65535;
  return out;
}

const b64Bytes = (b64: string): Uint8Array => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));

// ---- where profiles come from ---------------------------------------------------------------

export type ProfileApi = Pick<Api, "readSettings" | "dcpList" | "dcpLoad" | "readC1Profile" | "readC1Icc">;

export interface ProfileStore {
  loadProfile(id: string): Promise<ProfileRecord>;
  cachedProfile(id: string | null | undefined): ProfileRecord | null;
  registerProfile(id: string, record: ProfileRecord): void;
  /** Drops a cached record (a look table that failed its check). */
  forgetProfile(id: string): void;
  listProfiles(make: string, model: string): Promise<DcpEntry[]>;
  loadC1Icc(name: string): Promise<C1Table | null>;
  getC1Icc(id: string): C1Table | null;
  activeC1Icc(id: string | null | undefined, profile: ProfileRecord | null): { table: C1Table; k: number; gamma: number } | null;
  decodeDispLut(b64: string): Float32Array;
  /** Reads a settings document of profiles; null when nothing is stored or the read fails. */
  settingsDoc(name: string): Promise<Record<string, unknown> | null>;
}

const isDoc = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function createProfileStore(api: ProfileApi): ProfileStore {
  const records = new Map<string, ProfileRecord>();
  const inflight = new Map<string, Promise<ProfileRecord>>();
  const lists = new Map<string, Promise<DcpEntry[]>>();
  const tables = new Map<string, C1Table | null>();
  const tableLoads = new Map<string, Promise<C1Table | null>>();
  const luts = new Map<string, Float32Array>();

  const settingsDoc = async (name: string) => {
    try {
      const v = await api.readSettings(name);
      return isDoc(v) ? v : null;
    } catch {
      return null;
    }
  };

  const fetchRecord = async (id: string): Promise<ProfileRecord> => {
    const prefix = Object.keys(SETTINGS_OF).find((p) => id.startsWith(p));
    if (prefix) {
      const doc = await api.readSettings(SETTINGS_OF[prefix]);
      const entry = isDoc(doc) ? doc[id.slice(prefix.length)] : undefined;
      if (!isDoc(entry)) throw new Error("halvane profile not found");
      return entry as ProfileRecord;
    }
    return (await api.dcpLoad(id)) as unknown as ProfileRecord;
  };

  const loadC1Icc = (name: string): Promise<C1Table | null> => {
    if (tables.has(name)) return Promise.resolve(tables.get(name) ?? null);
    const running = tableLoads.get(name);
    if (running) return running;
    const run = (async () => {
      let table: C1Table | null = null;
      try {
        table = parseHvc1p(name, b64Bytes(await api.readC1Profile(name)));
      } catch {
        try {
          table = parseC1Icc(name, b64Bytes(await api.readC1Icc(name)));
        } catch {
          table = null;
        }
      }
      tables.set(name, table);
      return table;
    })();
    tableLoads.set(name, run);
    void run.finally(() => tableLoads.delete(name));
    return run;
  };

  return {
    loadProfile(id) {
      const known = records.get(id);
      if (known) return Promise.resolve(known);
      const running = inflight.get(id);
      if (running) return running;
      const run = fetchRecord(id).then((rec) => {
        records.set(id, rec);
        return rec;
      });
      inflight.set(id, run);
      const drop = () => {
        if (inflight.get(id) === run) inflight.delete(id);
      };
      run.then(drop, drop);
      return run;
    },
    cachedProfile: (id) => (id ? (records.get(id) ?? null) : null),
    registerProfile: (id, record) => void records.set(id, record),
    forgetProfile: (id) => void records.delete(id),
    listProfiles(make, model) {
      const key = `${make}\n${model}`;
      const known = lists.get(key);
      if (known) return known;
      const run = api.dcpList(make, model).then(
        (l) => (Array.isArray(l) ? l.filter((e): e is DcpEntry & Record<string, never> => isDoc(e) && typeof e.name === "string" && typeof e.path === "string").map((e) => ({ name: e.name, path: e.path })) : []),
        () => [],
      );
      lists.set(key, run);
      return run;
    },
    loadC1Icc,
    getC1Icc: (id) => (id.startsWith(C1ICC_PREFIX) ? (tables.get(id.slice(C1ICC_PREFIX.length)) ?? null) : null),
    activeC1Icc(id, profile) {
      if (id?.startsWith(C1ICC_PREFIX)) {
        const t = tables.get(id.slice(C1ICC_PREFIX.length));
        return t ? { table: t, k: 0.48, gamma: 1.5 } : null;
      }
      const icc = profile?.icc;
      if (!icc || typeof icc.name !== "string") return null;
      const t = tables.get(icc.name);
      if (t) return { table: t, k: Number(icc.k), gamma: Number(icc.gamma) };
      if (!tables.has(icc.name)) void loadC1Icc(icc.name);
      return null;
    },
    decodeDispLut(b64) {
      let t = luts.get(b64);
      if (!t) {
        t = u16sOf(b64);
        luts.set(b64, t);
      }
      return t;
    },
    settingsDoc,
  };
}

/** The page's profiles, over the real command client. */
export const profiles = createProfileStore(realApi);
