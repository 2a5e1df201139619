// The portrait masks every portrait operator reads: one channel per kind of the retouch array
// (`retouch.ts`), in source space (the skin map of the photo's people), mip-mapped so that a
// coarser level is the mask seen from further away. Without a skin map nothing is masked and the portrait
// operators leave the picture alone.
//
// Each person draws their own values: a pixel belongs to the face nearest it (anchor distance,
// x scaled by the aspect, over the face's size), and that face's `people` entry decides what
// lands there: its own group where it holds one, the record's common group otherwise, nothing
// when the person is switched off. An operator's distinct value sets are its slots (slot 0 the
// common values); each face names its slot, -1 for off.

import type { Adjust } from "../../adjust";
import { matchFaces, peopleEntries, type FaceSpots } from "../../../portrait/match";
import type { MaskBitmap } from "../masks";
import type { Program } from "../gl";
import type { Operator, OpContext } from "./types";

/** The layers of the portrait mask array, in order. */
export const PORTRAIT_MASKS = ["skin", "hair", "person", "eyes", "lips", "teeth", "brows", "folds", "cheeks"] as const;
export type PortraitMaskKind = (typeof PORTRAIT_MASKS)[number];

/** A photo's portrait masks by kind (grey bitmaps in source space, top row first). */
export type PortraitMaps = Partial<Record<PortraitMaskKind, MaskBitmap>>;

/** The masks as the array texture's layers: each kind scaled (bilinear) to w x h, absent kinds empty. */
export function portraitLayers(maps: PortraitMaps, w: number, h: number): Uint8Array {
  const out = new Uint8Array(w * h * PORTRAIT_MASKS.length);
  PORTRAIT_MASKS.forEach((kind, k) => {
    const m = maps[kind];
    if (!m || m.w < 1 || m.h < 1 || m.data.length < m.w * m.h) return;
    const base = k * w * h;
    for (let y = 0; y < h; y++) {
      const fy = Math.min(m.h - 1, Math.max(0, ((y + 0.5) * m.h) / h - 0.5));
      const y0 = Math.floor(fy);
      const y1 = Math.min(m.h - 1, y0 + 1);
      const ty = fy - y0;
      for (let x = 0; x < w; x++) {
        const fx = Math.min(m.w - 1, Math.max(0, ((x + 0.5) * m.w) / w - 0.5));
        const x0 = Math.floor(fx);
        const x1 = Math.min(m.w - 1, x0 + 1);
        const tx = fx - x0;
        const top = m.data[y0 * m.w + x0] * (1 - tx) + m.data[y0 * m.w + x1] * tx;
        const bot = m.data[y1 * m.w + x0] * (1 - tx) + m.data[y1 * m.w + x1] * tx;
        out[base + y * w + x] = Math.round(top * (1 - ty) + bot * ty);
      }
    }
  });
  return out;
}

/** The faces of the photo's people in source fractions (the detection's anchors and sizes). */
export type PortraitPeople = FaceSpots;

/** Faces told apart, and value slots an operator holds (the common set and three own sets). */
export const PEOPLE_MAX = 16;
export const PEOPLE_SLOTS = 4;

const PERSON_GROUPS = ["skinRetouch", "faceFix", "hair"] as const;
type PersonGroups = Pick<Adjust, (typeof PERSON_GROUPS)[number]>;
const holds = (v: unknown): boolean => !!v && typeof v === "object" && !Array.isArray(v) && Object.keys(v).length > 0;

/**
 * An operator's uniform rows per slot and each face's slot. A person's own set past the slots
 * there are draws the common values (the operator holds at most `PEOPLE_SLOTS` sets).
 */
export function personSlots(a: Adjust, people: PortraitPeople | null | undefined, rowsOf: (g: PersonGroups) => number[][]): { slots: number[][][]; of: number[] } {
  const slots = [rowsOf(a)];
  const faces = (people?.faces ?? []).slice(0, PEOPLE_MAX);
  if (!faces.length) return { slots, of: [] };
  const keys = [JSON.stringify(slots[0])];
  const entries = peopleEntries(a.people);
  const matched = matchFaces({ faces, aspect: people?.aspect }, entries);
  const of = faces.map((_, f) => {
    const e = entries[matched.get(f) ?? -1];
    if (!e) return 0;
    if (e.off) return -1;
    if (!PERSON_GROUPS.some((k) => holds(e[k]))) return 0;
    const own: PersonGroups = { skinRetouch: a.skinRetouch, faceFix: a.faceFix, hair: a.hair };
    for (const k of PERSON_GROUPS) if (holds(e[k])) own[k] = e[k];
    const rows = rowsOf(own);
    const key = JSON.stringify(rows);
    let at = keys.indexOf(key);
    if (at < 0 && slots.length < PEOPLE_SLOTS) {
      at = slots.length;
      slots.push(rows);
      keys.push(key);
    }
    return Math.max(0, at);
  });
  return { slots, of };
}

/** Whether any slot holds a value (an operator with none is idle). */
export const anySlot = (slots: readonly number[][][]): boolean => slots.some((rows) => rows.some((r) => r.some((v) => v !== 0)));

/**
 * Sets an operator's per-person uniforms: `<name>[slot * rows + row]` vec4s and the faces'
 * slots, `<name>_slot` (four a vec4), and `<name>_on`.
 */
export function setSlots(p: Program, name: string, a: Adjust, ctx: Pick<OpContext, "people">, rowsOf: (g: PersonGroups) => number[][]): void {
  const { slots, of } = personSlots(a, ctx.people, rowsOf);
  const n = slots[0].length;
  const flat = new Float32Array(PEOPLE_SLOTS * n * 4);
  slots.forEach((rows, s) => rows.forEach((r, i) => flat.set([r[0] ?? 0, r[1] ?? 0, r[2] ?? 0, r[3] ?? 0], (s * n + i) * 4)));
  const table = new Float32Array(PEOPLE_MAX);
  of.forEach((s, f) => (table[f] = s));
  p.i(`${name}_on`, anySlot(slots) ? 1 : 0);
  p.v4v(name, flat);
  p.v4v(`${name}_slot`, table);
}

/** `PM_SKIN` .. `PM_CHEEKS`: the layer numbers as GLSL constants. */
const constants = PORTRAIT_MASKS.map((k, i) => `const int PM_${k.toUpperCase()} = ${i};`).join("\n");

export const portraitMasks: Operator = {
  name: "portraitMasks",
  stage: "local",
  reads: [],
  glsl: `
${constants}
const int PEOPLE_SLOTS = ${PEOPLE_SLOTS};
// The faces of the photo's people: anchor x, y (source fractions), 1 / size; and the aspect.
uniform vec4 uPeople[${PEOPLE_MAX}];
uniform int uPeopleN;
uniform float uPeopleAspect;
// The face nearest uv in units of its size, or -1 without faces.
int portraitWho(vec2 uv) {
  int best = -1;
  float bd = 1e30;
  for (int i = 0; i < ${PEOPLE_MAX}; i++) {
    if (i >= uPeopleN) break;
    float d = length((uv - uPeople[i].xy) * vec2(uPeopleAspect, 1.0)) * uPeople[i].z;
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  return best;
}
// The value slot of the person at uv from an operator's face table: 0 the common values, -1 off.
int portraitSlot(vec4 table[${PEOPLE_MAX / 4}], vec2 uv) {
  int w = portraitWho(uv);
  return w < 0 ? 0 : int(table[w / 4][w % 4]);
}
// A portrait mask at source position uv (0 without a skin map), from the retouch array.
float pm(int k, vec2 uv) {
  if (uPortraitLayer < 0) return 0.0;
  return texture(uFills, vec3(uv, float(uPortraitLayer + k / 4)))[k % 4];
}
// The same mask seen through a mip level: spread over about 2^lod of its texels.
float pmWide(int k, vec2 uv, float lod) {
  if (uPortraitLayer < 0) return 0.0;
  return textureLod(uFills, vec3(uv, float(uPortraitLayer + k / 4)), lod)[k % 4];
}`,
  apply: "",
  // The masks are bound with the retouch inputs (`Retouch.bind`).
  set(p, _a, ctx) {
    const faces = (ctx.people?.faces ?? []).slice(0, PEOPLE_MAX);
    const at = new Float32Array(PEOPLE_MAX * 4);
    faces.forEach((f, i) => at.set([f.x, f.y, 1 / Math.max(f.size, 1e-6), 0], i * 4));
    p.v4v("uPeople", at);
    p.i("uPeopleN", faces.length);
    p.f("uPeopleAspect", ctx.people?.aspect && ctx.people.aspect > 0 ? ctx.people.aspect : 1);
  },
};

/** A portrait group's value as a fraction: v / 100 within -1..1 (or 0..1 with `positive`). */
export function share(group: unknown, key: string, positive = true): number {
  const g = group && typeof group === "object" && !Array.isArray(group) ? (group as Record<string, unknown>) : {};
  const v = typeof g[key] === "number" && Number.isFinite(g[key]) ? (g[key] as number) / 100 : 0;
  return Math.min(1, Math.max(positive ? 0 : -1, v));
}
