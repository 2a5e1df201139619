// Camera looks: colour tables by camera key (and film simulation) and base-curve tables by
// maker, shipped with the page in "c1looks/". The index is read at start-up, so which cameras
// have a look is known at once; each table is fetched the first time a photo draws with it,
// checked then, and announced so the renderer draws again.

import { PROFILES_EVENT, profiles as realProfiles, type ProfileRecord, type ProfileStore } from "./profiles";
import { validWbMap } from "./wb";

/** A camera on the left receives the looks of the camera on the right that it has none of. */
export const LOOK_ALIASES: readonly (readonly [string, string])[] = [
  ["Sony ILME-FX3", "Sony ILCE-7SM3"], ["Sony ZV-E1", "Sony ILCE-7SM3"], ["Sony ILME-FX30", "Sony ILCE-6700"],
  ["Sony ZV-E10M2", "Sony ILCE-6700"], ["Sony ILCE-7M3", "Sony ILCE-7C"], ["Sony ILCE-7RM4A", "Sony ILCE-7RM4"],
  ["Sony ILCE-7RM3A", "Sony ILCE-7RM3"], ["Sony ILCE-1M2", "Sony ILCE-1"], ["Nikon Z 6", "Nikon Z 6_2"],
  ["Fujifilm X-H2", "Fujifilm X-T5"], ["Fujifilm X-T30", "Fujifilm X-T3"], ["Fujifilm X-T30 II", "Fujifilm X-T30"],
  ["Fujifilm X-T30 II", "Fujifilm X-T3"], ["Fujifilm X-Pro3", "Fujifilm X-T3"], ["Canon EOS R5 C", "Canon EOS R5"],
  ["Canon EOS Rebel T8i", "Canon EOS 850D"], ["Canon EOS Kiss X10i", "Canon EOS 850D"], ["Canon EOS Kiss M2", "Canon EOS M50 Mark II"],
  ["Canon EOS Kiss M", "Canon EOS M50"], ["Canon EOS Rebel SL3", "Canon EOS 250D"], ["Canon EOS Kiss X10", "Canon EOS 250D"],
  ["Canon EOS 200D II", "Canon EOS 250D"], ["Canon EOS Rebel T7i", "Canon EOS 800D"], ["Canon EOS Kiss X9i", "Canon EOS 800D"],
  ["Canon EOS Rebel T7", "Canon EOS 1500D"], ["Canon EOS 2000D", "Canon EOS 1500D"], ["Canon EOS Kiss X90", "Canon EOS 1500D"],
  ["Fujifilm X-E3", "Fujifilm X100F"], ["Fujifilm X-S20", "Fujifilm X-H2S"], ["Fujifilm GFX 50R", "Fujifilm GFX50S II"],
  ["Fujifilm X-T2", "Fujifilm X-H1"], ["Fujifilm X-T20", "Fujifilm X-H1"], ["Fujifilm X-Pro2", "Fujifilm X100F"],
  ["Fujifilm X-A5", "Fujifilm X-T100"], ["Fujifilm X-A3", "Fujifilm X-T100"], ["Fujifilm X70", "Fujifilm X-E2S"],
  ["Fujifilm X100T", "Fujifilm X-E2S"], ["Canon EOS Rebel SL2", "Canon EOS 200D"], ["Canon EOS Kiss X9", "Canon EOS 200D"],
  ["Canon EOS Rebel T6", "Canon EOS 1300D"], ["Canon EOS Kiss X80", "Canon EOS 1300D"], ["Canon EOS 5DS", "Canon EOS 5DS R"],
  ["Sony ILCE-7RM2", "Sony DSC-RX1RM2"], ["Sony DSC-RX10M2", "Sony DSC-RX10M3"], ["Canon PowerShot G7 X", "Canon PowerShot G7 X Mark II"],
];

const LOOKS_DIR = "c1looks/";
const SEP = " · ";
const B64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** The exact length of the Base64 text of an n^3 table of three u16 values. */
export const tableLength = (n: number): number => Math.ceil((n ** 3 * 6) / 3) * 4;

/** True when a table text (trimmed) is what an n^3 table must be. */
export const validTable = (text: string, n: number): boolean => text.length === tableLength(n) && B64.test(text);

export interface LookDeps {
  profiles: ProfileStore;
  /** Fetches a text asset of the looks folder; rejects when it cannot. */
  fetchText: (name: string) => Promise<string>;
  announce: () => void;
}

export interface Looks {
  /** Reads the index of looks and curves; keys in `learned` keep their learned look. */
  loadShippedLooks(learned: ReadonlySet<string>): Promise<void>;
  hasLook(key: string): boolean;
  lookCameras(): string[];
  /** The record whose look table the renderer uses, and the base-curve table to compose after it (Base64, once loaded). */
  lookAndCurve(id: string | null | undefined, base: string): { record: ProfileRecord | null; curve: string | null };
  /** Marks keys with a learned look (the learned document is read before the shipped index). */
  addLearned(keys: Iterable<string>): void;
}

interface TableRef {
  file: string;
  n: number;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const validN = (n: unknown): n is number => typeof n === "number" && Number.isInteger(n) && n >= 2 && n <= 256;
const validFile = (f: unknown): f is string => typeof f === "string" && /^[A-Za-z0-9._-]+$/.test(f) && !f.startsWith(".");

function lookRecord(key: string, v: Record<string, unknown>): ProfileRecord {
  const isoEv = Array.isArray(v.isoEv) ? v.isoEv.filter((p): p is [number, number] => Array.isArray(p) && p.length === 2 && p.every((x) => typeof x === "number" && Number.isFinite(x))) : [];
  const rec: ProfileRecord = {
    name: "Capture One 룩", camera: key, illum1: 0, illum2: 0,
    cm1: [], cm2: [], fm1: [], fm2: [], hsmDims: [], hsm1: [], hsm2: [], hsmSrgb: false,
    lookDims: [], look: [], lookSrgb: false, tone: [], baselineOffset: 0,
    lutBase: { ev: typeof v.ev === "number" && Number.isFinite(v.ev) ? v.ev : 0, isoEv },
    dispLutN: v.n as number,
  };
  const map = validWbMap(v.wbMap);
  if (map) rec.wbMap = map;
  return rec;
}

export function createLooks(deps: LookDeps): Looks {
  const set = new Set<string>();
  const shipped = new Map<string, TableRef>();
  const curves = new Map<string, Map<string, TableRef>>();
  const texts = new Map<string, string | null>();
  const loading = new Set<string>();

  /** Fetches a table once; on arrival every look or curve using the file is updated or dropped. */
  const ensure = (ref: TableRef) => {
    if (texts.has(ref.file) || loading.has(ref.file)) return;
    loading.add(ref.file);
    void deps
      .fetchText(ref.file)
      .catch(() => "")
      .then((raw) => {
        loading.delete(ref.file);
        const text = raw.trim();
        const ok = validTable(text, ref.n);
        texts.set(ref.file, ok ? text : null);
        for (const [key, r] of shipped) {
          if (r.file !== ref.file) continue;
          const id = "hvc1:" + key;
          const rec = deps.profiles.cachedProfile(id);
          if (!ok) {
            shipped.delete(key);
            set.delete(key);
            deps.profiles.forgetProfile(id);
          } else if (rec) {
            deps.profiles.registerProfile(id, { ...rec, dispLut: text, rev: (Number(rec.rev) || 0) + 1 });
          }
        }
        deps.announce();
      });
  };

  const textOf = (ref: TableRef | undefined): string | null => {
    if (!ref) return null;
    const t = texts.get(ref.file);
    if (t === undefined) ensure(ref);
    return t ?? null;
  };

  return {
    addLearned(keys) {
      for (const k of keys) set.add(k);
    },
    async loadShippedLooks(learned) {
      for (const k of learned) set.add(k);
      try {
        const doc: unknown = JSON.parse(await deps.fetchText("curves.json"));
        if (isObj(doc)) {
          for (const [maker, styles] of Object.entries(doc)) {
            if (!isObj(styles)) continue;
            const m = new Map<string, TableRef>();
            for (const [style, ref] of Object.entries(styles)) {
              if (isObj(ref) && validFile(ref.file) && validN(ref.n)) m.set(style, { file: ref.file, n: ref.n });
            }
            curves.set(maker, m);
          }
        }
      } catch {
        // Without curves a look draws with its own tone.
      }
      let index: unknown;
      try {
        index = JSON.parse(await deps.fetchText("index.json"));
      } catch {
        return;
      }
      if (!isObj(index)) return;
      const loaded: string[] = [];
      const add = (key: string, ref: TableRef, entry: Record<string, unknown>) => {
        shipped.set(key, ref);
        set.add(key);
        deps.profiles.registerProfile("hvc1:" + key, lookRecord(key, entry));
        loaded.push(key);
      };
      const entries = new Map<string, Record<string, unknown>>();
      for (const [key, v] of Object.entries(index)) {
        if (learned.has(key) || !isObj(v) || !validFile(v.file) || !validN(v.n)) continue;
        entries.set(key, v);
        add(key, { file: v.file, n: v.n }, v);
      }
      for (const [alias, source] of LOOK_ALIASES) {
        for (const key of [...loaded]) {
          if (key !== source && !key.startsWith(source + SEP)) continue;
          const next = alias + key.slice(source.length);
          if (set.has(next)) continue;
          add(next, shipped.get(key)!, entries.get(key)!);
          entries.set(next, entries.get(key)!);
        }
      }
    },
    hasLook: (key) => set.has(key),
    lookCameras: () => [...set],
    lookAndCurve(id, base) {
      let record = deps.profiles.cachedProfile(id);
      if (!record?.lutBase) return { record, curve: null };
      const camera = typeof record.camera === "string" ? record.camera : "";
      const fuji = camera.startsWith("Fujifilm ");
      const style = base === "contrast" ? "hc" : base === "shadow" ? "es" : base === "linear" ? "lin" : base === "standard" && fuji ? "std" : null;
      const maker = fuji ? "fuji" : (camera.split(" ")[0] ?? "").toLowerCase();
      const ref = style ? (curves.get(maker)?.get(style) ?? curves.get("other")?.get(style)) : undefined;
      const curve = ref ? textOf(ref) : null;
      if (fuji && ref) {
        const at = camera.indexOf(SEP);
        const provia = "hvc1:" + (at < 0 ? camera : camera.slice(0, at)) + SEP + "Provia";
        const p = deps.profiles.cachedProfile(provia);
        if (p) record = p;
      }
      const key = typeof record.camera === "string" ? record.camera : "";
      const own = shipped.get(key);
      if (own && !record.dispLut) textOf(own);
      return { record, curve };
    },
  };
}

function dispatchProfiles(): void {
  const w = globalThis as { dispatchEvent?: (e: Event) => boolean };
  if (typeof w.dispatchEvent === "function" && typeof Event === "function") w.dispatchEvent(new Event(PROFILES_EVENT));
}

/** The page's looks: the assets beside the page, announced on the window. */
export const looks = createLooks({
  profiles: realProfiles,
  fetchText: async (name) => {
    const r = await fetch(LOOKS_DIR + name);
    if (!r.ok) throw new Error(`${name}: ${r.status}`);
    return r.text();
  },
  announce: dispatchProfiles,
});

export const hasLook = (key: string): boolean => looks.hasLook(key);
export const lookCameras = (): string[] => looks.lookCameras();
export const lookAndCurve = (id: string | null | undefined, base: string) => looks.lookAndCurve(id, base);
export const loadShippedLooks = (learned: ReadonlySet<string>) => looks.loadShippedLooks(learned);
