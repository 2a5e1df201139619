// The colour model on the page: white balance, camera profiles, camera looks and the
// defaults a new photo of a camera opens with.

import type { Info } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { asShotMul, isRaw } from "../develop/renderer/colour";
import { notify } from "../frame/dialogs";
import { registerFeature } from "../frame/features";
import { useStore } from "../store";
import { cameraDefaults as defaults, setLearnedKeys } from "./defaults";
import { looks } from "./looks";
import { profiles, type ProfileRecord } from "./profiles";
import { applyAutoWb, faceWbSelected } from "./tools";
import { AUTO_PARTS, runAuto, runAutoLevels, toggleAutoPart } from "./auto";
import { startAutoMatch } from "./cameraMatch";
import { searchTempTint, type TempTint } from "./wb";

export * from "./wb";
export { profiles, PROFILES_EVENT, type ProfileRecord } from "./profiles";
export { hasLook, lookCameras, lookAndCurve, LOOK_ALIASES } from "./looks";
export { cameraDefaults as cameraDefaultsModule, DEFAULT_GROUPS, DEFAULTS_REV, isMonoLook } from "./defaults";
export { AUTO_PARTS, autoConfig, toggleAutoPart, runAuto, runAutoLevels, autoExposure, installTonePicks } from "./auto";
export { focusScore } from "./focus";
export { mapCaptureOne, type CaptureOneResult, type CaptureOneSettings } from "./captureOne";
export { applyAutoWb, installColourTools, faceWbFor, faceWbSelected, pickLayerWb, pickWb } from "./tools";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * Reads the learned looks, then the shipped look index, then the camera tables the learned
 * looks name. Nothing here fails: an unreadable part is left out.
 */
export async function loadLearnedLooks(): Promise<void> {
  const doc = await profiles.settingsDoc("c1Look");
  const keys = doc ? Object.keys(doc) : [];
  setLearnedKeys(keys);
  looks.addLearned(keys);
  await looks.loadShippedLooks(new Set(keys)).catch(() => undefined);
  const names = new Set<string>();
  for (const v of Object.values(doc ?? {})) {
    const icc = (v as ProfileRecord | null)?.icc;
    if (icc && typeof icc.name === "string") names.add(icc.name);
  }
  await Promise.all([...names].map((n) => profiles.loadC1Icc(n)));
}

/** The as-shot temperature and tint of a raw photo. */
export function asShotWhiteBalance(info: Info): TempTint {
  return isRaw(info) ? searchTempTint(info, asShotMul(info)) : { temp: 6500, tint: 0 };
}

/** The record with the camera's develop defaults applied. */
export const cameraDefaults = (adjust: Adjust, info: Info): Adjust => defaults.withCameraDefaults(adjust, info);

/** Loads the camera profile a record names. */
export const loadCameraProfile = (id: string): Promise<ProfileRecord> => profiles.loadProfile(id);

/** Runs face white balance on the selection and reports it. */
export async function runFaceWb(): Promise<void> {
  try {
    const text = await faceWbSelected();
    useStore.getState().say(`얼굴 기준 화이트 밸런스: ${text}`);
  } catch (e) {
    void notify(errorText(e));
  }
}

/** The colour model's actions. */
export function registerColourActions(): () => void {
  const cfg = Object.fromEntries(AUTO_PARTS.map((p) => [`auto.cfg.${p.key}`, () => void toggleAutoPart(p.key)]));
  const stopMatch = startAutoMatch();
  const off = registerFeature({
    actions: {
      "wb.auto": () => applyAutoWb(),
      "wb.face": () => runFaceWb(),
      "adj.auto": () => runAuto(),
      "adj.autoLevels": () => runAutoLevels(false),
      ...cfg,
    },
  });
  return () => {
    off();
    stopMatch();
  };
}
