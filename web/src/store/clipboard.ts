// Copy and paste of setting groups between photos, and presets (saved clipboards).

import type { JsonObject } from "../core/types";
import { COPY_GROUPS, defaultAdjust, normalizeAdjust, type Adjust } from "../develop/adjust";
import type { Ctx } from "./context";
import { keepOwnStrokes } from "./editing";
import { pushPast } from "./history";
import { sameJson } from "./record";
import { infoOf } from "./selection";
import type { Preset, StoreActions } from "./state";

/** What `copy` takes when no groups are named: everything but the crop and the spot retouching. */
export const DEFAULT_COPY_GROUPS = Object.keys(COPY_GROUPS).filter((g) => g !== "crop" && g !== "retouch");

const PORTRAIT_KEYS = ["liquify", "skinRetouch", "backdrop", "faceFix"] as const;
const isObj = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);
const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** Copies of the named groups' keys of a record (keys the record does not hold are left out). */
export function copyGroups(adjust: Adjust, groups: readonly string[]): Partial<Adjust> {
  const out: Record<string, unknown> = {};
  for (const g of groups) {
    for (const k of COPY_GROUPS[g] ?? []) {
      const v = (adjust as unknown as Record<string, unknown>)[k];
      if (v !== undefined) out[k] = clone(v);
    }
  }
  return out as Partial<Adjust>;
}

function hasAiLayer(settings: Partial<Adjust>): boolean {
  return (settings.layers ?? []).some((l) => !!l.auto || (isObj(l.mask) && !!l.mask.ai));
}

function wantsPeople(settings: Partial<Adjust>): boolean {
  if (PORTRAIT_KEYS.some((k) => settings[k] !== undefined)) return true;
  return Array.isArray(settings.people) && settings.people.length > 0;
}

/** The presets of a stored list that are presets: a name and an object of settings. */
export function presetList(stored: unknown): Preset[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((p): p is Preset => isObj(p) && typeof p.name === "string" && isObj(p.adjust));
}

export function clipboardActions(
  ctx: Ctx,
): Pick<StoreActions, "copy" | "paste" | "applyPreset" | "savePreset" | "deletePreset" | "loadPresets"> {
  const { get, set, deps } = ctx;

  const pushOld = (address: string, adjust: Adjust) => pushPast(ctx, address, adjust);

  /** Lays settings over each target in turn; returns the targets that took them. */
  const lay = (settings: Partial<Adjust>, addresses: string[], commitCurrentFirst: boolean, ownStrokes = false): Promise<string[]> =>
    ctx.saves.hold(layEach(settings, addresses, commitCurrentFirst, ownStrokes));
  const layEach = async (settings: Partial<Adjust>, addresses: string[], commitCurrentFirst: boolean, ownStrokes: boolean): Promise<string[]> => {
    const done: string[] = [];
    for (const address of addresses) {
      // A photo whose record cannot be read is left as it is on disk.
      const rec = await get().ensureSidecar(address).catch(() => null);
      if (!rec) continue;
      let base = rec.adjust;
      if (sameJson(base, defaultAdjust())) {
        const info = await infoOf(ctx, address);
        if (info) base = deps.cameraDefaults.withCameraDefaults(base, info);
      }
      const merged = normalizeAdjust({ ...clone(base), ...clone(settings) });
      const next = ownStrokes ? merged : keepOwnStrokes(merged, rec.adjust);
      if (address !== get().current) pushOld(address, rec.adjust);
      else if (commitCurrentFirst) get().commit();
      const latest = get().sidecars[address] ?? rec;
      ctx.putRecord(address, { ...latest, adjust: next });
      done.push(address);
    }
    return done;
  };

  const afterLay = async (settings: Partial<Adjust>, addresses: string[], rebind: boolean) => {
    if (rebind && hasAiLayer(settings)) {
      let n = 0;
      for (const a of addresses) {
        try {
          n += await deps.people.rebindAiLayers(a);
        } catch {
          /* a photo whose masks cannot be refitted keeps the pasted ones */
        }
      }
      if (n > 0) set({ status: `AI 마스크·얼굴 위치 ${n}개를 사진마다 새로 맞췄어요` });
    }
    if (wantsPeople(settings)) void deps.people.predetect(addresses, true).catch(() => {});
  };

  const targetsOr = (addresses: string[] | undefined): string[] => {
    const s = get();
    return addresses ?? (s.selected.length ? s.selected : s.current ? [s.current] : []);
  };

  const copy: StoreActions["copy"] = (groups) => {
    const s = get();
    const rec = s.current ? s.sidecars[s.current] : undefined;
    if (!rec) return;
    const chosen = groups ?? DEFAULT_COPY_GROUPS;
    const clip = copyGroups(rec.adjust, chosen);
    const layersCopied = chosen.includes("layers") && Array.isArray(clip.layers);
    if (layersCopied && s.copyLayers) clip.layers = clip.layers!.filter((l) => s.copyLayers!.includes(l.id));
    const n = layersCopied ? clip.layers!.length : 0;
    set({ clipboard: clip, status: n ? `보정 복사 (레이어 ${n}개)` : "보정을 복사했어요" });
  };

  const paste: StoreActions["paste"] = async (addresses) => {
    const clip = get().clipboard;
    if (!clip) return;
    const targets = targetsOr(addresses);
    if (!targets.length) return;
    const done = await lay(clip, targets, true);
    if (get().current && done.includes(get().current!)) get().commit();
    // Photos whose records could not be read are left out; the status already says why.
    if (!done.length) return;
    set({ status: `${done.length}장에 붙여 넣었어요 (⌘Z 되돌리기)` });
    await afterLay(clip, done, true);
  };

  const applyPreset: StoreActions["applyPreset"] = async (preset, addresses, opts) => {
    const targets = targetsOr(addresses);
    if (!targets.length) return;
    const settings = clone(preset.adjust ?? {});
    // The current photo is not committed before the preset lands, so the preset and the
    // change it replaces come back with one undo.
    const done = await lay(settings, targets, false, opts?.ownStrokes === true);
    get().commit();
    if (!done.length) return;
    set({ status: `"${preset.name}"을(를) ${done.length}장에 적용했어요 (⌘Z 되돌리기)` });
    await afterLay(settings, done, preset.name !== "AI mask");
  };

  let presetsRead = false;

  const loadPresets: StoreActions["loadPresets"] = async () => {
    const stored: unknown = await deps.api.readPresets();
    presetsRead = true;
    set({ presets: presetList(stored) });
  };

  /** Writes the list made from the stored one; the stored list is read first when it never was. */
  const changePresets = async (change: (list: Preset[]) => Preset[]) => {
    if (!presetsRead) await loadPresets();
    const presets = change(get().presets);
    set({ presets });
    await deps.api.writePresets(presets);
  };

  const savePreset: StoreActions["savePreset"] = async (name, groups) => {
    const s = get();
    const rec = s.current ? s.sidecars[s.current] : undefined;
    if (!rec) return;
    const preset = { name, adjust: copyGroups(rec.adjust, groups) };
    await changePresets((list) => [...list.filter((p) => p.name !== name), preset]);
  };

  const deletePreset: StoreActions["deletePreset"] = async (name) => {
    await changePresets((list) => list.filter((p) => p.name !== name));
  };

  return { copy, paste, applyPreset, savePreset, deletePreset, loadPresets };
}
