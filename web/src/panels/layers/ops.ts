// The layer and mask operations over the store: each works on the current photo's active
// layer and says in the status line what it did or why it did nothing.

import {
  defaultAdjust,
  defaultLayerAdjust,
  MAX_LAYERS,
  newLayer,
  normalizeLayerAdjust,
  type Adjust,
  type Layer,
  type LayerAdjust,
  type MaskType,
} from "../../develop/adjust";
import { realPath } from "../../store/address";
import type { LayerEnv } from "./env";
import { landmarkFaces } from "./landmarks";
import { floodRegion } from "../../portrait/aiLayers";
import { maskBytes } from "../../portrait/skinMap";

export const NO_PHOTO = "사진을 먼저 고르세요";
export const NO_LAYER = "레이어를 먼저 고르세요";
export const LAYER_LIMIT = "레이어는 이미지당 최대 16개입니다";
export const LAYER_LIMIT_SHORT = "레이어는 이미지당 최대 16개예요";

/** What "+ Brush", "+ Linear", "+ Radial" and "+ Fill" make, and the tool each leaves on. */
export const LAYER_KINDS: Readonly<Record<MaskType, { name: string; tool: string }>> = {
  brush: { name: "Brush", tool: "brush" },
  linear: { name: "Linear gradient", tool: "linear" },
  radial: { name: "Radial gradient", tool: "radial" },
  full: { name: "Adjustment", tool: "hand" },
};

/** Record fields that "Background Adjustments" takes over from the record. */
export const BASE_FIELDS = ["exposure", "contrast", "brightness", "saturation", "clarity", "highlights", "shadows", "dehaze", "curves", "balance"] as const;

export interface StyleBrush {
  name: string;
  adj: Partial<LayerAdjust>;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The saved style brushes of a stored list (entries without a name are dropped). */
export function brushList(stored: unknown): StyleBrush[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((b): b is StyleBrush => isObj(b) && typeof b.name === "string" && b.name !== "" && isObj(b.adj));
}

/** A fresh layer id. */
export const freshLayerId = (): string => newLayer("full").id;

export function createLayerOps(env: LayerEnv) {
  const st = () => env.store.getState();
  const say = (text: string) => st().say(text);

  const current = (): { address: string; adjust: Adjust } | null => {
    const s = st();
    const rec = s.current ? s.sidecars[s.current] : undefined;
    return s.current && rec ? { address: s.current, adjust: rec.adjust } : null;
  };

  const activeLayer = (): Layer | null => {
    const cur = current();
    const id = st().activeLayer;
    return (cur && id && cur.adjust.layers.find((l) => l.id === id)) || null;
  };

  /** Runs an edit of the active layer with its own undo step; false when there is none. */
  const editActive = (edit: (l: Layer) => void): boolean => {
    if (!current()) {
      say(NO_PHOTO);
      return false;
    }
    const id = st().activeLayer;
    const layer = activeLayer();
    if (!layer) {
      say(NO_LAYER);
      return false;
    }
    st().update((a) => {
      const l = a.layers.find((x) => x.id === id);
      if (l) edit(l);
    }, { commit: true });
    return true;
  };

  /** The current photo when it can take one more layer; otherwise says why not. */
  const roomFor = (limitText = LAYER_LIMIT, noPhoto = NO_PHOTO): { address: string; adjust: Adjust } | null => {
    const cur = current();
    if (!cur) {
      say(noPhoto);
      return null;
    }
    if (cur.adjust.layers.length >= MAX_LAYERS) {
      say(limitText);
      return null;
    }
    return cur;
  };

  /** Adds a layer at `index` (the top by default), makes it active and commits. */
  const insert = (layer: Layer, index?: number) => {
    st().update((a) => {
      a.layers.splice(index ?? a.layers.length, 0, layer);
    }, { commit: true });
    env.store.setState({ activeLayer: layer.id });
  };

  const addLayer = (filled: boolean): boolean => {
    if (!roomFor()) return false;
    if (filled) {
      insert({ ...newLayer("full", "Filled Adjustment"), filled: true });
      say("채워진 조정 레이어를 추가했어요");
    } else {
      insert(newLayer("brush", "Adjustment"));
      st().setTool("brush");
      say("빈 조정 레이어를 추가했어요 — 마스크를 그리세요");
    }
    return true;
  };

  /** "+ Brush", "+ Linear", "+ Radial", "+ Fill" and the summary's "+". */
  const addKind = (type: MaskType): boolean => {
    if (!roomFor()) return false;
    insert(newLayer(type, LAYER_KINDS[type].name));
    st().setTool(LAYER_KINDS[type].tool);
    return true;
  };

  const selectLayer = (id: string | null) => env.store.setState({ activeLayer: id });

  const duplicateLayer = (): boolean => {
    const cur = current();
    if (!cur) return void say(NO_PHOTO), false;
    const layer = activeLayer();
    if (!layer) return void say("복제할 레이어를 고르세요"), false;
    if (!roomFor()) return false;
    const at = cur.adjust.layers.indexOf(layer);
    insert({ ...clone(layer), id: freshLayerId(), name: layer.name + " 복사" }, at + 1);
    return true;
  };

  const deleteLayer = (id?: string): boolean => {
    const cur = current();
    if (!cur) return void say(NO_PHOTO), false;
    const target = id ?? st().activeLayer;
    if (!target || !cur.adjust.layers.some((l) => l.id === target)) return void say(NO_LAYER), false;
    st().update((a) => {
      a.layers = a.layers.filter((l) => l.id !== target);
    }, { commit: true });
    if (st().activeLayer === target) selectLayer(null);
    return true;
  };

  const toggleLayer = (id?: string): boolean => {
    if (id) selectLayer(id);
    return editActive((l) => void (l.enabled = !l.enabled));
  };

  const toggleAllLayers = (): boolean => {
    const cur = current();
    if (!cur) return void say(NO_PHOTO), false;
    if (!cur.adjust.layers.length) return false;
    const on = !cur.adjust.layers.some((l) => l.enabled);
    st().update((a) => a.layers.forEach((l) => void (l.enabled = on)), { commit: true });
    return true;
  };

  /** The next (+1) or previous (-1) layer in order; below the first is the background. */
  const stepLayer = (by: 1 | -1): void => {
    const cur = current();
    if (!cur) return void say(NO_PHOTO);
    const layers = cur.adjust.layers;
    if (!layers.length) return selectLayer(null);
    const at = layers.findIndex((l) => l.id === st().activeLayer);
    const next = clamp(at + by, -1, layers.length - 1);
    selectLayer(next < 0 ? null : layers[next].id);
  };

  const layerOpacity = (delta: number): boolean =>
    editActive((l) => void (l.opacity = Math.round(clamp(l.opacity + delta, 0, 1) * 100) / 100));

  const renameLayer = (id: string, name: string): boolean => {
    const text = name.trim();
    if (!text) return false;
    selectLayer(id);
    return editActive((l) => void (l.name = text));
  };

  const fillMask = () =>
    editActive((l) => {
      l.mask.type = "brush";
      l.mask.strokes = [{ pts: [0.5, 0.5], size: 2, hardness: 1, flow: 1 }];
    });
  const clearMask = () => editActive((l) => void (l.mask.strokes = []));
  const invertMask = () => editActive((l) => void (l.mask.invert = !l.mask.invert));

  const featherMask = async (): Promise<boolean> => {
    const layer = activeLayer();
    if (!current()) return void say(NO_PHOTO), false;
    if (!layer) return void say(NO_LAYER), false;
    const brush = layer.mask.type === "brush";
    const now = brush ? (layer.mask.blur ?? 0) : Math.round(layer.mask.feather * 100);
    const answer = await env.ask("페더 반경 (0–100)", String(now));
    if (answer === null) return false;
    const v = Number(answer.trim());
    if (answer.trim() === "" || !Number.isFinite(v)) return false;
    const value = clamp(v, 0, 100);
    return editActive((l) => {
      if (l.mask.type === "brush") l.mask.blur = value;
      else l.mask.feather = value / 100;
    });
  };

  const refineMask = (): boolean => {
    let on = false;
    const done = editActive((l) => {
      on = !l.mask.refineEdges;
      l.mask.refineEdges = on;
    });
    if (done) say(on ? "마스크 가장자리 다듬기: 켬" : "마스크 가장자리 다듬기: 끔");
    return done;
  };

  const lumaRange = (): boolean => {
    const done = editActive((l) => void (l.mask.luma = { ...l.mask.luma, enabled: true }));
    if (!done) return false;
    st().showTab("local");
    say("루마 범위를 켰어요 — 레이어 탭에서 범위를 조절하세요");
    return true;
  };

  const moveBaseToLayer = (): boolean => {
    if (!roomFor()) return false;
    const layer = newLayer("full", "Background Adjustments");
    const d = defaultAdjust();
    st().update((a) => {
      const adj = layer.adj as unknown as Record<string, unknown>;
      const rec = a as unknown as Record<string, unknown>;
      for (const k of BASE_FIELDS) {
        adj[k] = clone(rec[k]);
        rec[k] = clone((d as unknown as Record<string, unknown>)[k]);
      }
      layer.adj = normalizeLayerAdjust(adj);
      a.layers.push(layer);
    }, { commit: true });
    selectLayer(layer.id);
    say("배경 조정을 새 레이어로 옮겼어요");
    return true;
  };

  // ---- style brushes ---------------------------------------------------------------------

  const brushes = (): StyleBrush[] => brushList(env.readBrushes());

  const saveStyleBrush = async (): Promise<boolean> => {
    const layer = activeLayer();
    if (!current()) return void say(NO_PHOTO), false;
    if (!layer) return void say(NO_LAYER), false;
    const answer = await env.ask("스타일 브러시 이름", layer.name);
    const name = answer?.trim();
    if (!name) return false;
    env.writeBrushes([...brushes().filter((b) => b.name !== name), { name, adj: clone(layer.adj) }]);
    say(`스타일 브러시 "${name}"를 저장했어요`);
    return true;
  };

  const applyStyleBrush = (brush: StyleBrush): boolean => {
    if (!roomFor()) return false;
    const layer = newLayer("brush", brush.name);
    layer.adj = normalizeLayerAdjust({ ...defaultLayerAdjust(), ...clone(brush.adj) });
    insert(layer);
    st().setTool("brush");
    say(`"${brush.name}" 브러시로 칠하세요`);
    return true;
  };

  const deleteStyleBrush = (name: string): void => env.writeBrushes(brushes().filter((b) => b.name !== name));

  // ---- AI masks --------------------------------------------------------------------------

  let maskSeq = 0;
  /** Mask ids are plain letters and digits (the store refuses anything else). */
  const maskId = (kind: string) => `${kind.replace(/[^A-Za-z0-9]/g, "")}${Date.now().toString(36)}${++maskSeq}`;

  /** The record a source render for analysis starts from: no layers, no spots. */
  const bare = (a: Adjust): Adjust => ({ ...a, layers: [], spots: [] });

  /**
   * Makes the mask of `kind` for a photo and stores it; the id it is stored under. Subjects
   * and the background are found as people where subject masks cannot be made.
   */
  const makeMask = async (address: string, record: Adjust, kind: string): Promise<{ id: string; asPerson: boolean }> => {
    const path = realPath(address);
    const asPerson = (kind === "subject" || kind === "background") && env.subjectSupport() === "no";
    const ask = asPerson ? "person" : kind === "background" ? "subject" : kind;
    const shot = await env.renderSource(path, bare(record), 1536);
    const jpeg = await env.encodeJpeg(shot.px, shot.w, shot.h, 0.92);
    const mask = await env.aiMask(ask, jpeg);
    if (mask.length < 8) throw new Error("사진에서 마스크를 찾지 못했어요");
    const id = maskId(kind);
    await env.saveMask(path, id, mask);
    return { id, asPerson };
  };

  /**
   * The record with every AI mask its layers name (other than a magic-brush region) made
   * again for that photo. Rejects with the reason when one cannot be made.
   */
  const ensureAiMasks = async (address: string, record: Adjust): Promise<Adjust> => {
    const out = clone(record);
    for (const l of out.layers) {
      const ai = l.mask.ai;
      if (!ai || ai.kind === "magic") continue;
      const { id } = await makeMask(address, record, ai.kind);
      l.mask.ai = { ...ai, id };
    }
    return out;
  };

  const AI_NAMES: Readonly<Record<string, string>> = { subject: "AI 피사체", person: "AI 사람", sky: "AI 하늘", background: "AI 배경" };

  /** A layer whose mask is the AI mask of `kind`; the status says how it went. */
  const addAiLayer = async (kind: "subject" | "person" | "sky" | "background"): Promise<boolean> => {
    const cur = roomFor();
    if (!cur) return false;
    try {
      say("AI 마스크 계산 중…");
      const { id, asPerson } = await makeMask(cur.address, cur.adjust, kind);
      if (st().current !== cur.address) return false;
      if (current()!.adjust.layers.length >= MAX_LAYERS) return void say(LAYER_LIMIT), false;
      const layer = newLayer("brush", AI_NAMES[kind]);
      layer.mask.ai = { kind, id, edge: 0, refine: false };
      if (kind === "background") layer.mask.invert = true;
      insert(layer);
      st().setTool("brush");
      const what = kind === "background" ? "배경" : "피사체";
      say(asPerson ? `이 컴퓨터에서는 ${what}를 사람 기준으로 골랐어요` : `"${layer.name}" 레이어를 만들었어요`);
      return true;
    } catch (e) {
      say(`AI 마스크 실패: ${e instanceof Error ? e.message : String(e)}`);
      throw e;
    }
  };

  // ---- copy to the other selected photos --------------------------------------------------

  /**
   * The copy of a layer one photo receives: a new id; a magic-brush region is dropped (it
   * belongs to the photo it was clicked on), and a brush mask left with nothing to draw
   * becomes a full mask. Gradients keep their type.
   */
  const layerCopy = (layer: Layer): Layer => {
    const copy = { ...clone(layer), id: freshLayerId() };
    if (copy.mask.ai?.kind === "magic") {
      delete copy.mask.ai;
      if (copy.mask.type === "brush" && !copy.mask.strokes.length) copy.mask.type = "full";
    }
    return copy;
  };

  const copyLayerToSelected = async (id?: string): Promise<number> => {
    const cur = current();
    if (!cur) return void say(NO_PHOTO), 0;
    const layer = (id ? cur.adjust.layers.find((l) => l.id === id) : activeLayer()) ?? null;
    if (!layer) return void say("복사할 레이어를 고르세요"), 0;
    const others = st().selected.filter((a) => a !== cur.address);
    if (!others.length) return void say("레이어를 받을 사진을 브라우저에서 함께 선택하세요"), 0;
    const ai = !!layer.mask.ai && layer.mask.ai.kind !== "magic";
    let full = 0;
    let copied = 0;
    const failed: string[] = [];
    for (let i = 0; i < others.length; i++) {
      const address = others[i];
      const rec = await st().ensureSidecar(address).catch(() => null);
      if (!rec) {
        failed.push("보정을 읽지 못했어요");
        continue;
      }
      if (rec.adjust.layers.length >= MAX_LAYERS) {
        full++;
        continue;
      }
      let copy = layerCopy(layer);
      if (ai) {
        say(`AI 마스크 계산 중… ${i + 1}/${others.length}`);
        try {
          const done = await ensureAiMasks(address, { ...rec.adjust, layers: [copy] });
          copy = done.layers[0];
        } catch (e) {
          // A photo whose mask cannot be made gets no layer: a full-frame one would grade all of it.
          failed.push(e instanceof Error ? e.message : String(e));
          continue;
        }
      }
      await st().applyPreset({ name: "layer", adjust: { layers: [...rec.adjust.layers, copy] } }, [address]);
      copied++;
    }
    let text = `"${layer.name}" 레이어를 ${copied}장에 복사했어요`;
    if (full) text += ` (레이어가 가득 찬 ${full}장 제외)`;
    if (failed.length) text += ` (AI 마스크를 만들지 못한 ${failed.length}장 제외: ${failed[0]})`;
    if (ai && copied) text += " — AI 마스크는 사진마다 새로 계산했어요";
    say(text);
    return copied;
  };

  // ---- AI and automatic layers fitted to each photo ------------------------------------------

  /**
   * Fits a photo's AI and automatic layers (pasted or synced from another photo) to that photo:
   * each AI mask other than a magic-brush region that is not kept beside this photo is made again
   * from it, each dark-circle layer made for another photo has its strokes drawn under this
   * photo's eyes. Layers already the photo's own cost nothing; one that cannot be refitted keeps
   * what it had. The refitted layers are written as the preset "AI mask" (which rebinds nothing
   * again), onto the photo's layers as they are by then, matched by id. Resolves to how many
   * layers were refitted.
   */
  const rebindAiLayers = async (address: string): Promise<number> => {
    // The photo's record is loaded: the layers were just laid onto it.
    const record = st().sidecars[address]?.adjust;
    if (!record) return 0;
    // What each refitted layer takes: its new mask id, or its new strokes and owner.
    const fitted = new Map<string, (l: Layer) => Layer>();
    for (const l of record.layers) {
      try {
        const ai = l.mask.ai;
        if (ai && ai.kind !== "magic") {
          if (env.hasMask && (await env.hasMask(realPath(address), ai.id))) continue;
          const { id } = await makeMask(address, record, ai.kind);
          fitted.set(l.id, (now) => ({ ...now, mask: { ...now.mask, ai: { ...(now.mask.ai ?? ai), id } } }));
        } else if (l.auto?.kind === "darkCircles" && l.auto.for !== address) {
          const strokes = await darkCircleStrokesOf(address, record);
          const auto = { ...l.auto, for: address };
          if (strokes.length) fitted.set(l.id, (now) => ({ ...now, auto, mask: { ...now.mask, strokes } }));
        }
      } catch {
        /* this layer keeps the mask it came with */
      }
    }
    if (!fitted.size) return 0;
    const now = st().sidecars[address]?.adjust ?? record;
    const next = now.layers.map((l) => fitted.get(l.id)?.(l) ?? l);
    await st().applyPreset({ name: "AI mask", adjust: { layers: next } }, [address]);
    return fitted.size;
  };

  // ---- dark circles ------------------------------------------------------------------------

  /** The dark-circle strokes of a photo: under each eye its landmarks find. */
  const darkCircleStrokesOf = async (address: string, record: Adjust) => {
    const shot = await env.renderSource(realPath(address), bare(record), 2400);
    const reply = await env.aiLandmarks(await env.encodeJpeg(shot.px, shot.w, shot.h, 0.92));
    return darkCircleStrokes(reply, shot.w / shot.h);
  };

  const addDarkCircleLayer = async (strength = 1): Promise<boolean> => {
    const cur = roomFor(LAYER_LIMIT_SHORT, "사진을 먼저 선택하세요");
    if (!cur) return false;
    const strokes = await darkCircleStrokesOf(cur.address, cur.adjust);
    if (!strokes.length) throw new Error("사진에서 눈을 찾지 못했어요");
    if (st().current !== cur.address) return false;
    if (current()!.adjust.layers.length >= MAX_LAYERS) return void say(LAYER_LIMIT_SHORT), false;
    const s = strength;
    const layer = newLayer("brush", "다크서클 완화");
    layer.auto = { kind: "darkCircles", for: cur.address };
    layer.mask.blur = 25;
    layer.mask.strokes = strokes;
    Object.assign(layer.adj, { exposure: 0.3 * s, shadows: 25 * s, temp: 12 * s, tint: 5 * s, saturation: -10 * s });
    insert(layer);
    say("다크서클 완화 레이어를 만들었어요 — 브러시(B)/지우개(E)로 범위를 다듬을 수 있어요");
    return true;
  };

  /**
   * A "매직 브러시" layer whose mask is the region around the clicked point (source fractions)
   * whose colours lie within `tolerance` of its colour (CIELAB distance).
   */
  const magicSelect = async (point: { x: number; y: number }, tolerance: number): Promise<boolean> => {
    const cur = roomFor();
    if (!cur) return false;
    const path = realPath(cur.address);
    say("영역 찾는 중…");
    const shot = await env.renderSource(path, bare(cur.adjust), MAGIC_EDGE);
    const region = floodRegion(shot, point.x, point.y, tolerance);
    const id = maskId("magic");
    await env.saveMask(path, id, maskBytes({ width: shot.w, height: shot.h, data: region }));
    if (st().current !== cur.address) return false;
    if (current()!.adjust.layers.length >= MAX_LAYERS) return void say(LAYER_LIMIT), false;
    const layer = newLayer("brush", "매직 브러시");
    layer.mask.ai = { kind: "magic", id, edge: 0, refine: false };
    insert(layer);
    say(`"${layer.name}" 레이어를 만들었어요`);
    return true;
  };

  /**
   * The skin-smoothing layer: the AI skin mask of the photo with softened structure and evened
   * skin tone, to be strengthened or weakened with the layer's own sliders.
   */
  const addSkinSmoothLayer = async (): Promise<boolean> => {
    const cur = roomFor();
    if (!cur) return false;
    try {
      say("AI 마스크 계산 중…");
      const { id } = await makeMask(cur.address, cur.adjust, "skin");
      if (st().current !== cur.address) return false;
      if (current()!.adjust.layers.length >= MAX_LAYERS) return void say(LAYER_LIMIT), false;
      const layer = newLayer("brush", "피부 보정");
      layer.mask.ai = { kind: "skin", id, edge: 0, refine: false };
      Object.assign(layer.adj, { structure: -45, clarity: -15, skinUni: { hue: 30, sat: 30, lum: 40 } });
      insert(layer);
      say("피부 보정 레이어를 만들었어요 — 강도는 레이어 디테일/피부톤 슬라이더로 조절하세요");
      return true;
    } catch (e) {
      say(`AI 마스크 실패: ${e instanceof Error ? e.message : String(e)}`);
      throw e;
    }
  };

  return {
    say,
    magicSelect,
    addSkinSmoothLayer,
    setTool: (tool: string) => st().setTool(tool),
    current,
    activeLayer,
    addLayer,
    addKind,
    selectLayer,
    duplicateLayer,
    deleteLayer,
    toggleLayer,
    toggleAllLayers,
    stepLayer,
    layerOpacity,
    renameLayer,
    fillMask,
    clearMask,
    invertMask,
    featherMask,
    refineMask,
    lumaRange,
    moveBaseToLayer,
    brushes,
    saveStyleBrush,
    applyStyleBrush,
    deleteStyleBrush,
    ensureAiMasks,
    rebindAiLayers,
    addAiLayer,
    copyLayerToSelected,
    addDarkCircleLayer,
    editActive,
  };
}

export type LayerOps = ReturnType<typeof createLayerOps>;

/** Long edge of the picture the magic brush floods. */
const MAGIC_EDGE = 1024;

/**
 * One stroke of nine points under each eye with at least three contour points: an arc
 * below the eye's lowest point, as wide as the eye (`aspect` is the picture's width over height).
 */
export function darkCircleStrokes(reply: unknown, aspect: number) {
  const strokes: { pts: number[]; size: number; hardness: number; flow: number }[] = [];
  for (const face of landmarkFaces(reply)) {
    for (const eye of [face.leftEye, face.rightEye]) {
      if (!eye || eye.length < 3) continue;
      const x0 = Math.min(...eye.map((p) => p.x));
      const x1 = Math.max(...eye.map((p) => p.x));
      const lowest = Math.max(...eye.map((p) => p.y));
      const w = x1 - x0;
      const c = (x0 + x1) / 2;
      const pts: number[] = [];
      for (let k = 0; k <= 8; k++) {
        const f = k / 8 - 0.5;
        pts.push(c + 0.95 * f * w, lowest + w * aspect * (0.38 - 0.48 * f * f));
      }
      strokes.push({ pts, size: 0.3 * w, hardness: 0.2, flow: 0.8 });
    }
  }
  return strokes;
}
