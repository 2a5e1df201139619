// What a freshly opened photo starts from: the camera's default profile (chosen by the user,
// else its camera look) and the settings saved as that camera's default; raster photos get the
// raster defaults. Only a record that is still exactly the default record is changed.

import type { Info } from "../core/types";
import { COPY_GROUPS, defaultAdjust, lookKey, normalizeAdjust, type Adjust } from "../develop/adjust";
import { sameJson } from "../store/record";
import { settings } from "../store/settings";
import { hasLook as realHasLook, lookCameras as realLookCameras } from "./looks";

export const DEFAULTS_REV = 2;
/** The copy groups a camera default may hold (not crop, layers or retouch). */
export const DEFAULT_GROUPS: readonly string[] = ["wb", "exposure", "hdr", "curves", "color", "detail", "lens", "portrait"];

export interface LookIndex {
  hasLook(key: string): boolean;
  lookCameras(): string[];
  /** Keys with a learned look (from the "c1Look" document). */
  learned(key: string): boolean;
}

type CamInfo = Pick<Info, "make" | "model" | "look">;

const makeModel = (info: CamInfo) => `${info.make ?? ""} ${info.model ?? ""}`;

/** True for a film look without colour. */
export const isMonoLook = (look: string | null | undefined): boolean => !!look && /^(Acros|Monochrome|Sepia)/.test(look);

export function createCameraDefaults(index: LookIndex) {
  /** A look of the same camera for a film look that has none of its own. */
  const c1LookFallback = (info: CamInfo): string | null => {
    if (!info.look) return null;
    const m = makeModel(info);
    if (isMonoLook(info.look) && index.hasLook(`${m} · Acros`)) return `${m} · Acros`;
    for (const film of ["Nostalgic Neg.", "Eterna", "Classic Neg."]) if (index.hasLook(`${m} · ${film}`)) return `${m} · ${film}`;
    return index.lookCameras().find((k) => k.startsWith(`${m} · `)) ?? null;
  };

  /** The profile a new photo of this camera opens with, or null. */
  const defaultProfileFor = (info: CamInfo): string | null => {
    const key = lookKey(info);
    const m = makeModel(info);
    const own = settings.defaultProfile(key).read();
    const stored = own !== null ? own : settings.defaultProfile(m).read();
    const look = [key, m].find((k) => index.hasLook(k)) ?? c1LookFallback(info);
    if (look && (stored === null || stored.startsWith("hvmatch:"))) return "hvc1:" + look;
    return stored ? stored : null;
  };

  const camDefaultFor = (info: CamInfo): Partial<Adjust> | null => {
    const v = settings.camDefault(makeModel(info)).read();
    return v as Partial<Adjust> | null;
  };

  const saveCamDefault = (info: CamInfo, adjust: Adjust, groups: readonly string[]): string[] => {
    const out: Record<string, unknown> = {};
    for (const g of groups) {
      if (!DEFAULT_GROUPS.includes(g)) continue;
      for (const f of COPY_GROUPS[g] ?? []) {
        const v = (adjust as unknown as Record<string, unknown>)[f];
        if (v !== undefined) out[f] = structuredClone(v);
      }
    }
    settings.camDefault(makeModel(info)).write(out);
    return Object.keys(out);
  };

  const clearCamDefault = (info: CamInfo): void => settings.camDefault(makeModel(info)).clear();

  const rasterDefaults = (a: Adjust): Adjust => ({
    ...a,
    base: "linear",
    sharpen: { ...a.sharpen, amount: 0 },
    noise: { ...a.noise, luma: 0, color: 0 },
    lens: { ...a.lens, enabled: false },
  });

  /** The record with the camera's defaults when it still equals the default record; else the record itself. */
  const withCameraDefaults = (adjust: Adjust, info: Info): Adjust => {
    if (info.hdr || !sameJson(adjust, defaultAdjust())) return adjust;
    if (info.kind !== "raw") return rasterDefaults(adjust);
    let next: Adjust = { ...adjust };
    const profile = defaultProfileFor(info);
    if (profile) next = { ...next, profile, base: "profile" };
    if (isMonoLook(info.look) && !(info.look!.startsWith("Sepia") && index.learned(lookKey(info)))) next.bw = true;
    const saved = camDefaultFor(info);
    if (saved) {
      const spread = { ...next, ...saved } as Adjust;
      if (saved.profile === undefined) spread.profile = next.profile;
      next = spread;
    }
    return normalizeAdjust(next);
  };

  /** A raster photo opened under the first raster defaults gets the current ones; null otherwise. */
  const olderRasterOpened = (adjust: Adjust, info: Info, rev: number | undefined): Adjust | null => {
    if (info.kind === "raw" || info.hdr || (rev ?? 0) >= DEFAULTS_REV) return null;
    const d = defaultAdjust();
    const former: Adjust = { ...d, base: "linear", sharpen: { ...d.sharpen, amount: 0 }, noise: { ...d.noise, luma: 0, color: 0 } };
    if (!sameJson(adjust, former)) return null;
    return rasterDefaults(adjust);
  };

  return { c1LookFallback, defaultProfileFor, camDefaultFor, saveCamDefault, clearCamDefault, withCameraDefaults, olderRasterOpened };
}

const learnedKeys = new Set<string>();

/** Notes the keys with a learned look (read at start-up). */
export function setLearnedKeys(keys: Iterable<string>): void {
  learnedKeys.clear();
  for (const k of keys) learnedKeys.add(k);
}

export const cameraDefaults = createCameraDefaults({ hasLook: realHasLook, lookCameras: realLookCameras, learned: (k) => learnedKeys.has(k) });
