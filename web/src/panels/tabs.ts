// The tool tabs: what each holds, which fields it stands for, and the user's order and
// hidden set of them.

import { settings } from "../store/settings";
import { create } from "zustand";
import { lsSet, lsStrings } from "../store";

export interface TabDef {
  id: string;
  icon: string;
  label: string;
  short: string;
  /**
   * The full name the strip's tooltip shows, in Korean like the rest of the page's own texts, so
   * that it is translated into every language. The English label cannot serve: words such as
   * "Exposure" or "Capture" are also section titles and folder names that stay as written.
   */
  name: string;
}

export const TABS: readonly TabDef[] = [
  { id: "library", icon: "library", label: "Library", short: "라이브러리", name: "라이브러리" },
  { id: "crop", icon: "crop", label: "Lens & Crop", short: "형태", name: "렌즈·크롭" },
  { id: "styles", icon: "styles", label: "Styles & Base", short: "스타일", name: "스타일·기본" },
  { id: "adjust", icon: "adjust", label: "Adjustments", short: "조정", name: "보정" },
  { id: "quick", icon: "quick", label: "Quick", short: "빠른", name: "빠른 도구" },
  { id: "exposure", icon: "exposure", label: "Exposure", short: "노출", name: "노출" },
  { id: "color", icon: "color", label: "Color", short: "컬러", name: "컬러" },
  { id: "detail", icon: "detail", label: "Details", short: "세부", name: "세부" },
  { id: "local", icon: "local", label: "Layers & Retouch", short: "레이어", name: "레이어·리터치" },
  { id: "portrait", icon: "portrait", label: "Portrait Retouch", short: "인물", name: "인물 리터치" },
  { id: "export", icon: "export", label: "Export", short: "출력", name: "내보내기" },
  { id: "tether", icon: "tether", label: "Capture", short: "캡처", name: "촬영" },
  { id: "meta", icon: "meta", label: "Metadata", short: "메타", name: "메타데이터" },
];

export const TAB_IDS: readonly string[] = TABS.map((t) => t.id);
export const tabDef = (id: string): TabDef | undefined => TABS.find((t) => t.id === id);

/** Section ids each tab shows, in their natural order. */
export const TAB_SECTIONS: Readonly<Record<string, readonly string[]>> = {
  adjust: ["camstatus", "layersmini", "wb", "exposure", "hdr", "levels", "curve", "coloreditor", "balance", "bw", "clarity", "dehaze", "vignette", "sharpen", "noise", "moire", "grain", "diffusion", "normalize", "smart", "matchlook", "calib"],
  exposure: ["exposure", "hdr", "levels", "curve", "clarity", "dehaze", "vignette", "normalize", "smart"],
  color: ["base", "wb", "balance", "bw", "coloreditor", "skin", "matchlook", "calib"],
  detail: ["navigator", "sharpen", "noise", "moire", "grain", "diffusion"],
  styles: ["styles", "base", "lut"],
  crop: ["t:Crop", "t:Orientation", "keystone", "lens", "lcc"],
  local: [
    "spots", "t:Layers", "t:Mask", "t:Layer Adjustments", "t:Layer Levels", "t:Layer Curve", "t:Layer Color Balance",
    "t:Layer Color Editor", "t:Layer Skin Tone", "t:Layer Detail",
  ],
  portrait: ["peoplebar", "portraitfind", "skinretouch", "eyefix", "makeup", "hair", "facefix", "backdrop", "liqface", "liqbody", "liqbrush"],
  quick: ["snapshots", "history"],
  library: ["t:Folder", "catalogs", "albums", "filters", "summary", "rename"],
  export: ["t:Process Recipes", "recipe", "t:Process", "gallery-client", "gallery-others", "t:Export Originals", "t:Batch", "t:Print", "copyapply"],
  tether: [
    "t:Camera", "t:Wi-Fi Camera", "t:Camera Settings", "t:Overlay", "t:Next Capture Naming", "t:Hot Folder", "t:Tethered Capture",
    "t:Live View", "t:Next Capture Adjustments", "t:Next Capture Metadata", "t:Log",
  ],
  meta: ["annotations", "iptc", "kwlib", "metapresets", "exif"],
};

/** Tabs whose tools work without a current photo (the camera comes before the first frame). */
export const PHOTO_FREE_TABS: ReadonlySet<string> = new Set(["tether"]);

/** Tabs that begin with the histogram. */
export const HISTOGRAM_TABS = new Set(TAB_IDS.filter((t) => !["library", "export", "tether", "meta"].includes(t)));

/** The sections that can be moved to another tab or pinned to Quick, with their titles. */
export const SECTIONS: Readonly<Record<string, string>> = {
  navigator: "Navigator", layersmini: "Layers & Mask", moire: "Moiré", diffusion: "Diffusion", styles: "Styles",
  base: "Base Characteristics", wb: "White Balance", exposure: "Exposure", hdr: "High Dynamic Range", clarity: "Clarity",
  dehaze: "Dehaze", levels: "Levels", curve: "Curve", balance: "Color Balance", coloreditor: "Color Editor",
  calib: "Calibration", skin: "Skin Tone", bw: "Black & White", sharpen: "Sharpening", noise: "Noise Reduction",
  grain: "Film Grain", lens: "Lens Correction", lcc: "LCC", smart: "Smart Adjustments", matchlook: "Match Look",
  normalize: "Normalize", vignette: "Vignetting", spots: "Spot Removal", keystone: "Keystone", skinretouch: "피부 보정",
  eyefix: "눈·눈썹", makeup: "메이크업", hair: "헤어", facefix: "안경·교정기·얼굴 정리",
  backdrop: "배경 보정", liqface: "얼굴 리퀴파이", liqbody: "몸 리퀴파이", liqbrush: "자유 리퀴파이", lut: "LUT",
};

const EXPOSURE_FIELDS = ["exposure", "contrast", "brightness", "saturation", "vibrance", "highlights", "shadows", "whites", "blacks", "hlRecover", "clarity", "clarityMode", "structure", "dehaze", "dehazeTone", "levels", "levelsRGB", "curves"];
const COLOR_FIELDS = ["hsl", "colorRanges", "balance", "gradeBlend", "gradeBias", "calib", "skin", "bw", "bwMix", "split"];
const DETAIL_FIELDS = ["sharpen", "noise", "grain", "grainType", "grainSize", "moire", "defringe", "diffusion"];

/** The record fields each tab stands for: its changed mark, its reset and its apply. */
export const TAB_FIELDS: Readonly<Record<string, readonly string[]>> = {
  styles: ["profile", "base", "lut"],
  exposure: [...EXPOSURE_FIELDS, "vignette"],
  color: ["wb", "profile", "base", ...COLOR_FIELDS],
  detail: DETAIL_FIELDS,
  local: ["layers", "spots", "fills"],
  portrait: ["skinRetouch", "faceFix", "hair", "backdrop", "liquify", "people"],
  adjust: ["wb", ...EXPOSURE_FIELDS, ...COLOR_FIELDS, ...DETAIL_FIELDS, "vignette"],
  crop: ["crop", "rotate", "flipH", "keystone", "lens", "vignette", "lcc"],
};

export const TAB_ORDER_KEY = settings.tabOrder.key;
export const HIDDEN_TABS_KEY = settings.hiddenTabs.key;

const idList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/**
 * The tabs in the stored order: stored ids that name tabs, then every tab the list lacks
 * (one added by a newer version) at its default place, or at the end when the list is shorter.
 */
export function orderedTabs(stored: unknown): string[] {
  const out: string[] = [];
  for (const id of idList(stored)) if (TAB_IDS.includes(id) && !out.includes(id)) out.push(id);
  TAB_IDS.forEach((id, i) => {
    if (!out.includes(id)) out.splice(Math.min(i, out.length), 0, id);
  });
  return out;
}

const storedHidden = (): string[] => lsStrings(HIDDEN_TABS_KEY).filter((id) => TAB_IDS.includes(id));

export const useTabOrder = create<{ order: string[] }>()(() => ({ order: orderedTabs(lsStrings(TAB_ORDER_KEY)) }));
export const useHiddenTabs = create<{ hidden: string[] }>()(() => ({ hidden: storedHidden() }));

export function setTabOrder(ids: string[]): void {
  const order = orderedTabs(ids);
  lsSet(TAB_ORDER_KEY, JSON.stringify(order));
  useTabOrder.setState({ order });
}

/** Hides or shows a tab; a hidden active tab gives its place to Quick. */
export function setTabHidden(id: string, hidden: boolean, active?: { get: () => string; set: (tab: string) => void }): void {
  const now = useHiddenTabs.getState().hidden;
  const next = hidden ? (now.includes(id) ? now : [...now, id]) : now.filter((t) => t !== id);
  lsSet(HIDDEN_TABS_KEY, JSON.stringify(next));
  useHiddenTabs.setState({ hidden: next });
  if (hidden && active && active.get() === id) active.set("quick");
}

/** The tabs the strip shows, in the user's order. */
export function visibleTabIds(): string[] {
  const hidden = useHiddenTabs.getState().hidden;
  return useTabOrder.getState().order.filter((t) => !hidden.includes(t));
}

/** Re-reads the stored order and hidden set (a reload, or a test with a new storage). */
export function reloadTabs(): void {
  useTabOrder.setState({ order: orderedTabs(lsStrings(TAB_ORDER_KEY)) });
  useHiddenTabs.setState({ hidden: storedHidden() });
}
