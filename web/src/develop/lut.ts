// 3D LUTs in the .cube text format. The parser checks the declared size against the data
// before it allocates, and caps the size, so a hostile or broken file cannot make the page
// reserve gigabytes.

import { api } from "../core/api";

/** Largest edge accepted: 128^3 entries are 25 MB of floats, well past any grading LUT in use. */
export const MAX_CUBE_SIZE = 128;

export interface CubeLut {
  title: string | null;
  size: number;
  domainMin: [number, number, number];
  domainMax: [number, number, number];
  /** size^3 RGB triples, red changing fastest, then green, then blue. */
  data: Float32Array;
}

function triple(parts: string[], what: string, line: number): [number, number, number] {
  const v = parts.map(Number);
  if (v.length !== 3 || v.some((x) => !Number.isFinite(x))) throw new Error(`bad ${what} on line ${line}`);
  return [v[0], v[1], v[2]];
}

export function parseCube(text: string): CubeLut {
  let title: string | null = null;
  let size = 0;
  let domainMin: [number, number, number] = [0, 0, 0];
  let domainMax: [number, number, number] = [1, 1, 1];
  const dataLines: { text: string; line: number }[] = [];

  const lines = text.split(/\r\n|\n|\r/);
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].replace(/#.*$/, "").trim();
    if (!line) continue;
    const lineNo = i + 1;
    if (/^[A-Za-z_]/.test(line)) {
      const [key, ...rest] = line.split(/\s+/);
      switch (key.toUpperCase()) {
        case "TITLE": {
          const m = /^TITLE\s+"?(.*?)"?\s*$/i.exec(line);
          title = m ? m[1] : "";
          break;
        }
        case "LUT_3D_SIZE": {
          const n = Number(rest[0]);
          if (rest.length !== 1 || !Number.isInteger(n)) throw new Error(`bad LUT_3D_SIZE on line ${lineNo}`);
          if (n < 2 || n > MAX_CUBE_SIZE) throw new Error(`LUT_3D_SIZE ${n} is out of range (2..${MAX_CUBE_SIZE})`);
          size = n;
          break;
        }
        case "LUT_1D_SIZE":
          throw new Error("1D LUTs are not supported");
        case "DOMAIN_MIN":
          domainMin = triple(rest, "DOMAIN_MIN", lineNo);
          break;
        case "DOMAIN_MAX":
          domainMax = triple(rest, "DOMAIN_MAX", lineNo);
          break;
        default:
          // Other keywords (LUT_3D_INPUT_RANGE, vendor keys) do not change the table.
          break;
      }
      continue;
    }
    dataLines.push({ text: line, line: lineNo });
  }

  if (!size) throw new Error("not a 3D LUT: LUT_3D_SIZE is missing");
  const count = size * size * size;
  if (dataLines.length !== count) throw new Error(`LUT has ${dataLines.length} entries, LUT_3D_SIZE ${size} needs ${count}`);
  if (domainMin.some((lo, i) => !(domainMax[i] > lo))) throw new Error("DOMAIN_MAX must be above DOMAIN_MIN");

  const data = new Float32Array(count * 3);
  for (let i = 0; i < count; i++) {
    const { text: t, line } = dataLines[i];
    const v = triple(t.split(/\s+/), "LUT entry", line);
    data[i * 3] = v[0];
    data[i * 3 + 1] = v[1];
    data[i * 3 + 2] = v[2];
  }
  return { title, size, domainMin, domainMax, data };
}

export type LutReader = (path: string) => Promise<string>;

export interface LutLoader {
  (path: string): Promise<CubeLut>;
  /** The parsed table of a path whose read has finished, else null (the renderer draws synchronously). */
  peek(path: string): CubeLut | null;
}

/**
 * A loader that reads each path once: concurrent callers share the read under way, and a
 * parsed table is kept. A failed read is forgotten so the next attempt reads again.
 */
export function createLutLoader(read: LutReader): LutLoader {
  const cache = new Map<string, Promise<CubeLut>>();
  const done = new Map<string, CubeLut>();
  const load = (path: string) => {
    const hit = cache.get(path);
    if (hit) return hit;
    const p = read(path).then(parseCube);
    cache.set(path, p);
    p.then(
      (t) => {
        if (cache.get(path) === p) done.set(path, t);
      },
      () => {
        if (cache.get(path) === p) cache.delete(path);
      },
    );
    return p;
  };
  return Object.assign(load, { peek: (path: string) => done.get(path) ?? null });
}

export const loadCubeLut = createLutLoader((path) => api.readLut(path));
/** The same loader under the name the export path uses. */
export const loadLut = loadCubeLut;
