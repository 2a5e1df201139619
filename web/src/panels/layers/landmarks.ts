// The landmark finder's reply as the layer tools read it: named point lists per face.

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export type Pt = { x: number; y: number };

/** A landmark point as the finder writes it: [x, y] or {x, y}. */
function pointOf(v: unknown): Pt | null {
  if (Array.isArray(v) && typeof v[0] === "number" && typeof v[1] === "number") return { x: v[0], y: v[1] };
  if (isObj(v) && typeof v.x === "number" && typeof v.y === "number") return { x: v.x, y: v.y };
  return null;
}

/** The named point lists of each face of a landmark reply. */
export function landmarkFaces(reply: unknown): Record<string, Pt[]>[] {
  const list = Array.isArray(reply) ? reply : isObj(reply) && Array.isArray(reply.faces) ? reply.faces : [];
  return list.filter(isObj).map((face) => {
    const parts = isObj(face.parts) ? face.parts : {};
    const out: Record<string, Pt[]> = {};
    for (const [k, v] of Object.entries(parts)) {
      if (Array.isArray(v)) out[k] = v.map(pointOf).filter((p): p is Pt => p !== null);
    }
    return out;
  });
}
