// The one-dimensional tables of a pass in one RGBA32F texture (`uTables`), one row each, so the
// tone programs spend one sampler on all of them: the master and channel curves, the camera
// profile's tone curve, a Capture One table's input curve, then each layer's curves and each
// layer's parameters.

export const TABLE_W = 4096;
export const ROW_CURVES = 0;
export const ROW_TONE = 1;
/** A Capture One table's input curve (TIN_N entries). */
export const ROW_C1 = 2;
/** Layer i's curves are row ROW_LAYERS + i; its parameters row ROW_LAYERS + layers + i. */
export const ROW_LAYERS = 3;

/** A table row from RGBA entries (shorter rows fill the start of theirs). */
export function tableRows(rows: readonly (Float32Array | null)[]): Float32Array {
  const out = new Float32Array(TABLE_W * 4 * Math.max(1, rows.length));
  rows.forEach((r, i) => {
    if (r) out.set(r.subarray(0, TABLE_W * 4), i * TABLE_W * 4);
  });
  return out;
}

/** A single-value table as RGBA entries. */
export function grey4(v: ArrayLike<number>): Float32Array {
  const out = new Float32Array(v.length * 4);
  for (let i = 0; i < v.length; i++) out.fill(v[i], i * 4, i * 4 + 4);
  return out;
}
