// Heal and clone spots of the current photo: placing, moving, re-sourcing and deleting them,
// and the automatic blemish removal that places heal spots on facial skin.

import type { JsonValue } from "../../core/types";
import type { Adjust } from "../../develop/adjust";
import type { Spot } from "../../develop/renderer/retouch";
import { realPath } from "../../store/address";
import { findBlemishes } from "./blemishes";
import type { LayerEnv, SpotSourceChooser } from "./env";
import { landmarkFaces } from "./landmarks";

export type { Spot };

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

/** A stored spot read with its defaults. */
export function spotOf(v: unknown): Spot | null {
  if (!isObj(v) || typeof v.x !== "number" || typeof v.y !== "number") return null;
  const r = num(v.r, 0.012);
  return {
    x: v.x,
    y: v.y,
    sx: num(v.sx, v.x + 2.5 * r),
    sy: num(v.sy, v.y),
    r,
    feather: num(v.feather, 0.5),
    opacity: num(v.opacity, 1),
    mode: v.mode === "clone" ? "clone" : "heal",
  };
}

export const spotsOf = (a: Adjust): Spot[] => a.spots.map(spotOf).filter((s): s is Spot => s !== null);

/** The source of a new spot: the chooser's proposal, else 2.5 radii to the right. */
export function spotSource(choose: SpotSourceChooser, x: number, y: number, r: number): { x: number; y: number } {
  return choose(x, y, r) ?? { x: x + 2.5 * r, y };
}

/** True when a spot at (x, y) of radius r lies over one of `spots` (y scaled by the aspect). */
export function overlapsSpot(spots: readonly Spot[], x: number, y: number, r: number, aspect: number): boolean {
  return spots.some((s) => Math.hypot(s.x - x, (s.y - y) / aspect) < Math.max(s.r, r));
}

export function createSpotOps(env: LayerEnv) {
  const st = () => env.store.getState();
  const say = (t: string) => st().say(t);
  const spots = (): Spot[] => {
    const s = st();
    const rec = s.current ? s.sidecars[s.current] : undefined;
    return rec ? spotsOf(rec.adjust) : [];
  };
  const activeIndex = (): number | null => {
    const i = st().activeSpot;
    return typeof i === "number" && i >= 0 && i < spots().length ? i : null;
  };

  const addSpot = (x: number, y: number): number | null => {
    const s = st();
    if (!s.current) return null;
    const r = s.heal.size;
    const src = spotSource(env.proposeSpotSource, x, y, r);
    const spot: Spot = { x, y, sx: src.x, sy: src.y, r, feather: s.heal.feather, opacity: 1, mode: s.heal.mode === "clone" ? "clone" : "heal" };
    const index = spots().length;
    s.update((a) => void a.spots.push(spot as unknown as JsonValue), { commit: true });
    env.store.setState({ activeSpot: index });
    return index;
  };

  /** Changes one spot live (a drag); the caller commits. */
  const changeSpot = (index: number, patch: Partial<Spot>, commit = false) => {
    st().update((a) => {
      const old = spotOf(a.spots[index]);
      if (old) a.spots[index] = { ...old, ...patch } as unknown as JsonValue;
    }, { commit });
  };

  const deleteSpot = (index?: number): boolean => {
    const i = index ?? activeIndex();
    if (i === null || i === undefined) return false;
    st().update((a) => void a.spots.splice(i, 1), { commit: true });
    env.store.setState({ activeSpot: null });
    return true;
  };

  const clearSpots = () => {
    st().update((a) => void (a.spots = []), { commit: true });
    env.store.setState({ activeSpot: null });
  };

  const clearFills = () => st().update((a) => void (a.fills = []), { commit: true });

  /**
   * Finds blemishes on the faces of the current photo and heals them in one step, leaving
   * those already under a spot; the number of spots added.
   */
  const autoBlemishes = async (sensitivity = 1, choose: SpotSourceChooser = env.proposeSpotSource): Promise<number> => {
    const s = st();
    const address = s.current;
    const rec = address ? s.sidecars[address] : undefined;
    if (!address || !rec) throw new Error("사진을 먼저 선택하세요");
    const shot = await env.renderSource(realPath(address), { ...rec.adjust, layers: [], spots: [] }, 2400);
    const reply = await env.aiLandmarks(await env.encodeJpeg(shot.px, shot.w, shot.h, 0.92));
    if (!landmarkFaces(reply).length) throw new Error("사진에서 얼굴을 찾지 못했어요");
    const found = findBlemishes(shot.px, shot.w, shot.h, reply, sensitivity);
    if (st().current !== address) return 0;
    const aspect = shot.w / shot.h;
    const have = spots();
    const added: Spot[] = [];
    for (const b of found) {
      if (overlapsSpot(have, b.x, b.y, b.r, aspect)) continue;
      const src = spotSource(choose, b.x, b.y, b.r);
      added.push({ x: b.x, y: b.y, sx: src.x, sy: src.y, r: b.r, feather: 0.6, opacity: 1, mode: "heal" });
    }
    if (added.length) st().update((a) => void a.spots.push(...(added as unknown as JsonValue[])), { commit: true });
    return added.length;
  };

  return { spots, activeIndex, addSpot, changeSpot, deleteSpot, clearSpots, clearFills, autoBlemishes };
}

export type SpotOps = ReturnType<typeof createSpotOps>;
