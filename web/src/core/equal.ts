// Equality of JSON-like values as stored: key order does not count, an absent key and an
// undefined one are alike. Identical objects are equal at once, so comparing two records that
// share most of their parts (one edit apart) walks only the parts that differ.

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      // JSON writes an undefined entry of a list as null.
      if (!sameJson(a[i] === undefined ? null : a[i], b[i] === undefined ? null : b[i])) return false;
    }
    return true;
  }
  if (isObj(a)) {
    if (!isObj(b)) return false;
    let n = 0;
    for (const k in a) {
      if (a[k] === undefined) continue;
      n++;
      if (!sameJson(a[k], b[k])) return false;
    }
    for (const k in b) if (b[k] !== undefined) n--;
    return n === 0;
  }
  // Numbers JSON cannot hold are written as null.
  if (typeof a === "number" && !Number.isFinite(a)) return b === null || (typeof b === "number" && !Number.isFinite(b));
  if (typeof b === "number" && !Number.isFinite(b)) return a === null;
  return false;
}
