import { describe, expect, it, vi } from "vitest";
import { apply3, REC2020_TO_XYZ } from "../develop/renderer/colour";
import { createProfileStore, forwardMatrixFor, illumWeight, isoEvAt, labToRec2020, parseC1Icc, parseHvc1p, TIN_N, toneLut, type ProfileApi, type ProfileRecord } from "./profiles";

// The page's sources carry no Node typings, so the Node modules are taken untyped.
const node = (name: string) => import(/* @vite-ignore */ name);
const { execFileSync } = (await node("node:child_process")) as { execFileSync(file: string, args: string[], opts: object): { toString(): string } };
const fs = (await node("node:fs")) as {
  existsSync(p: string): boolean;
  readFileSync(p: string): Uint8Array;
  mkdtempSync(p: string): string;
  rmSync(p: string, o: { recursive: boolean; force: boolean }): void;
};
const os = (await node("node:os")) as { tmpdir(): string };
const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const oracle = env.HV_ICC_ORACLE ?? new URL("../../../build/tools/icc_oracle", import.meta.url).pathname;

/** An HVC1P1 file: magic, n, a, a float32 curve values, n^3 entries of three u16. */
function hvc1p(n: number, curve: number[], entry: (r: number, g: number, b: number) => number[], magic = "HVC1P1"): Uint8Array {
  const bytes = new Uint8Array(9 + 4 * curve.length + 6 * n ** 3);
  const v = new DataView(bytes.buffer);
  for (let i = 0; i < 6; i++) bytes[i] = magic.charCodeAt(i);
  bytes[6] = n;
  v.setUint16(7, curve.length, true);
  curve.forEach((c, i) => v.setFloat32(9 + 4 * i, c, true));
  let at = 9 + 4 * curve.length;
  for (let b = 0; b < n; b++)
    for (let g = 0; g < n; g++)
      for (let r = 0; r < n; r++) for (const x of entry(r, g, b)) (v.setUint16(at, Math.round((x + 1) * 16384), true), (at += 2));
  return bytes;
}

describe("our own camera profile", () => {
  it("reads the curve at an odd offset, resamples it and keeps red fastest", () => {
    const t = parseHvc1p("p", hvc1p(2, [0, 0.25, 1], (r, g, b) => [r, g * 0.5, b * 2]));
    expect(t.g).toBe(2);
    expect(t.tin.length).toBe(TIN_N);
    expect(t.tin[0]).toBe(0);
    expect(t.tin[64]).toBeCloseTo(0.25, 6);
    expect(t.tin[128]).toBe(1);
    expect(Array.from(t.rec2020.subarray(4, 8))).toEqual([1, 0, 0, 1]);
    expect(Array.from(t.rec2020.subarray(7 * 4, 8 * 4))).toEqual([1, 0.5, 2, 1]);
  });

  it("refuses another magic and any file shorter than its sizes say", () => {
    const good = hvc1p(3, [0, 1], () => [0, 0, 0]);
    expect(() => parseHvc1p("p", hvc1p(3, [0, 1], () => [0, 0, 0], "HVC1P2"))).toThrow("not a halvane profile");
    const cases: [string, Uint8Array][] = [
      ["header only", good.subarray(0, 8)],
      ["one byte short", good.subarray(0, good.length - 1)],
      ["curve only", good.subarray(0, 9 + 8)],
      ["n = 1", hvc1p(1, [0, 1], () => [0, 0, 0])],
      ["a = 1", hvc1p(2, [0], () => [0, 0, 0])],
    ];
    for (const [what, b] of cases) expect(() => parseHvc1p("p", b), what).toThrow("truncated profile");
  });
});

/** A minimal ICC profile with one A2B0 tag of type mft2 (g grid points, nIn/nOut table entries). */
function mft2(g: number, nIn = 2, nOut = 2, opts: { tagSize?: number; chans?: number; type?: string; count?: number } = {}): Uint8Array {
  const size = 52 + 2 * (3 * nIn + 3 * g ** 3 + 3 * nOut);
  const off = 144;
  const bytes = new Uint8Array(off + size);
  const v = new DataView(bytes.buffer);
  v.setUint32(128, opts.count ?? 1);
  bytes.set([..."A2B0"].map((c) => c.charCodeAt(0)), 132);
  v.setUint32(136, off);
  v.setUint32(140, opts.tagSize ?? size);
  bytes.set([...(opts.type ?? "mft2")].map((c) => c.charCodeAt(0)), off);
  bytes[off + 8] = opts.chans ?? 3;
  bytes[off + 9] = 3;
  bytes[off + 10] = g;
  v.setUint16(off + 48, nIn);
  v.setUint16(off + 50, nOut);
  return bytes;
}

describe("camera ICC profiles", () => {
  it("refuses tables that do not fit their tag or file", () => {
    expect(() => parseC1Icc("x", mft2(2))).not.toThrow();
    expect(() => parseC1Icc("x", new Uint8Array(100))).toThrow("truncated profile");
    expect(() => parseC1Icc("x", mft2(2, 2, 2, { count: 1000 }))).toThrow("truncated profile");
    expect(() => parseC1Icc("x", mft2(2, 2, 2, { tagSize: 1 << 20 }))).toThrow("truncated profile");
    expect(() => parseC1Icc("x", mft2(2, 2, 2, { tagSize: 60 }))).toThrow("truncated profile");
    expect(() => parseC1Icc("x", mft2(1))).toThrow("truncated profile");
    expect(() => parseC1Icc("x", mft2(2, 2, 2, { type: "mAB " }))).toThrow("unsupported table");
    expect(() => parseC1Icc("x", mft2(2, 2, 2, { chans: 4 }))).toThrow("not an RGB -> Lab table");
    const none = mft2(2);
    none[132] = "B".charCodeAt(0);
    expect(() => parseC1Icc("x", none)).toThrow("no A2B0 table");
  });

  it("turns the D50 white into the Rec. 2020 white", () => {
    // The conversion's constants are given to 7 digits.
    labToRec2020(100, 0, 0).forEach((v) => expect(v).toBeCloseTo(1, 2));
  });

  it.skipIf(!env.HV_ICC_ORACLE && !fs.existsSync(oracle))("reads a table Little CMS wrote as Little CMS reads it", () => {
    const dir = fs.mkdtempSync(`${os.tmpdir()}/hv-icc-`);
    let want: { g: number; lab: number[][] };
    let bytes: Uint8Array;
    try {
      want = JSON.parse(execFileSync(oracle, [`${dir}/camera.icc`], { stdio: ["ignore", "pipe", "inherit"] }).toString()) as { g: number; lab: number[][] };
      bytes = fs.readFileSync(`${dir}/camera.icc`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true }); // every run would leave its folder behind
    }
    const t = parseC1Icc("camera", bytes);
    expect(t.g).toBe(want.g);
    const g = want.g;
    let worst = 0;
    want.lab.forEach((lab, i) => {
      const r = Math.floor(i / (g * g));
      const gg = Math.floor(i / g) % g;
      const b = i % g;
      const exp = labToRec2020(lab[0], lab[1], lab[2]);
      const at = ((b * g + gg) * g + r) * 4;
      for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(t.rec2020[at + c] - exp[c]));
    });
    expect(worst).toBeLessThan(2e-3);
  });
});

const dcp = (over: Partial<ProfileRecord> = {}): ProfileRecord => ({
  name: "p", camera: "c", illum1: 17, illum2: 21, cm1: [], cm2: [], fm1: [], fm2: [], hsmDims: [], hsm1: [], hsm2: [], hsmSrgb: false,
  lookDims: [], look: [], lookSrgb: false, tone: [], baselineOffset: 0, ...over,
});

describe("DNG profile evaluation", () => {
  it("weighs two illuminants by inverse temperature and one illuminant always fully", () => {
    const two = dcp({ cm1: [1], cm2: [1] });
    expect(illumWeight(two, 2856)).toBe(1);
    expect(illumWeight(two, 6504)).toBe(0);
    expect(illumWeight(two, 4000)).toBeCloseTo((1 / 4000 - 1 / 6504) / (1 / 2856 - 1 / 6504), 12);
    expect(illumWeight(dcp({ cm1: [1] }), 6504)).toBe(1);
    expect(illumWeight(dcp({ cm1: [1], cm2: [1], illum2: 17 }), 6504)).toBe(1);
  });

  it("normalises the forward matrix so white keeps Y = 1", () => {
    const fm = [0.6, 0.3, 0.1, 0.3, 0.6, 0.1, 0, 0.1, 0.8].map((v) => v * 2);
    const m = forwardMatrixFor(dcp({ fm1: fm }), 5000)!;
    const white = apply3(REC2020_TO_XYZ, apply3(m, [1, 1, 1]));
    // (The D50 -> D65 adaptation moves Y a little.)
    expect(white[1]).toBeCloseTo(1, 2);
    expect(forwardMatrixFor(dcp({ fm1: [1, 2] }), 5000)).toBeNull();
  });

  it("evaluates tone curves and ISO tables", () => {
    expect(toneLut([0, 0])).toBeNull();
    const id = toneLut([0, 0, 1, 1], 5)!;
    [0, 0.25, 0.5, 0.75, 1].forEach((v, i) => expect(id[i]).toBeCloseTo(v, 5));
    const t = [[100, 0.1], [400, 0.3]];
    expect(isoEvAt(t, 50)).toBe(0.1);
    expect(isoEvAt(t, 200)).toBeCloseTo(0.2, 12);
    expect(isoEvAt(t, 6400)).toBe(0.3);
    expect(isoEvAt([], 200)).toBe(0);
    expect(isoEvAt(t, 0)).toBe(0);
  });
});

describe("loading profiles", () => {
  const fakeApi = (over: Partial<ProfileApi> = {}): ProfileApi => ({
    readSettings: vi.fn(async () => null) as never,
    dcpList: vi.fn(async () => []),
    dcpLoad: vi.fn(async () => dcp() as never) as never,
    readC1Profile: vi.fn(async () => Promise.reject(new Error("none"))),
    readC1Icc: vi.fn(async () => Promise.reject(new Error("none"))),
    ...over,
  });

  it("runs one load per id at a time and caches what it loaded", async () => {
    let release!: () => void;
    const api = fakeApi({ dcpLoad: vi.fn(() => new Promise<never>((ok) => (release = () => ok(dcp({ name: "a" }) as never)))) });
    const p = createProfileStore(api);
    const one = p.loadProfile("/x/a.dcp");
    const two = p.loadProfile("/x/a.dcp");
    expect(api.dcpLoad).toHaveBeenCalledTimes(1);
    release();
    expect((await one).name).toBe("a");
    expect(await two).toBe(await one);
    expect(p.cachedProfile("/x/a.dcp")?.name).toBe("a");
    await p.loadProfile("/x/a.dcp");
    expect(api.dcpLoad).toHaveBeenCalledTimes(1);
  });

  it("takes settings-backed ids from their document, and a failed load can be tried again", async () => {
    const api = fakeApi({ readSettings: vi.fn(async (name: string) => (name === "cameraMatch" ? { "Sony ILCE-1": dcp({ name: "m" }) } : null)) as never });
    const p = createProfileStore(api);
    expect((await p.loadProfile("hvmatch:Sony ILCE-1")).name).toBe("m");
    await expect(p.loadProfile("hvchart:Sony ILCE-1")).rejects.toThrow("halvane profile not found");
    await expect(p.loadProfile("hvchart:Sony ILCE-1")).rejects.toThrow("halvane profile not found");
    expect(api.readSettings).toHaveBeenCalledTimes(3);
  });
});

describe("camera profile tables by name", () => {
  const b64 = (b: Uint8Array) => btoa(String.fromCharCode(...b));
  it("tries our own format first, then the ICC profile, one request per name at a time", async () => {
    const own = b64(hvc1p(2, [0, 1], () => [0.5, 0.5, 0.5]));
    const api = {
      readSettings: vi.fn(async () => null),
      dcpList: vi.fn(),
      dcpLoad: vi.fn(),
      readC1Profile: vi.fn(async (name: string) => (name === "own" ? own : Promise.reject(new Error("none")))),
      readC1Icc: vi.fn(async (name: string) => (name === "icc" ? b64(mft2(2)) : Promise.reject(new Error("none")))),
    } as unknown as ProfileApi;
    const p = createProfileStore(api);
    const [a, again] = [p.loadC1Icc("own"), p.loadC1Icc("own")];
    expect(a).toBe(again);
    expect((await a)?.g).toBe(2);
    expect((await p.loadC1Icc("icc"))?.g).toBe(2);
    expect(await p.loadC1Icc("gone")).toBeNull();
    expect(api.readC1Profile).toHaveBeenCalledTimes(3);
    expect(p.getC1Icc("c1icc:own")?.name).toBe("own");
    expect(p.activeC1Icc("c1icc:icc", null)).toMatchObject({ k: 0.48, gamma: 1.5 });
    expect(p.activeC1Icc(null, dcp({ icc: { name: "own", k: 0.3, gamma: 2 } }))).toMatchObject({ k: 0.3, gamma: 2 });
    expect(p.activeC1Icc(null, dcp())).toBeNull();
  });

  it("decodes a display table of little-endian 16-bit values", () => {
    const p = createProfileStore({} as ProfileApi);
    const t = p.decodeDispLut(btoa(String.fromCharCode(0xff, 0xff, 0x00, 0x80, 0, 0)));
    expect(Array.from(t)).toEqual([1, 0x8000 / 65535, 0].map((v) => Math.fround(v)));
    expect(p.decodeDispLut(btoa(String.fromCharCode(0xff, 0xff, 0x00, 0x80, 0, 0)))).toBe(t);
  });
});

