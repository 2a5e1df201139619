// The liquify worker: unit fields of slider warps, computed off the page's thread and handed
// back with their buffers transferred.

import { warpField, type Field, type Vec, type Warp } from "./warps";

interface Job {
  name: string;
  warps: Warp[];
  units: Vec;
}

const scope = self as unknown as { onmessage: ((e: MessageEvent<{ id: number; jobs: Job[] }>) => void) | null; postMessage: (m: unknown, t: Transferable[]) => void };

scope.onmessage = (e) => {
  const fields: { name: string; field: Field | null }[] = e.data.jobs.map((j) => ({ name: j.name, field: warpField(j.warps, j.units) }));
  const buffers = fields.flatMap((f) => (f.field ? [f.field.data.buffer as ArrayBuffer] : []));
  scope.postMessage({ id: e.data.id, fields }, buffers);
};
