// The portrait fields of the adjustment record as the Portrait Retouch tab edits them: the
// slider tables, presets and finishes, the writes that keep the fields tidy (a 0 is no value,
// an emptied group is no group), the people bar's per-person moves, and the seam through
// which the tab reaches the analysis (detection, skin map, liquify fields).

import type { JsonObject, JsonValue } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { detectionFailure, detectionSummary, ensureDetection, forgetDetection, onDetection } from "./detect";
import { computeLiquify, onLiquifyField, setLiquifyBusy, warmLiquify } from "./liquify";
import { faceOrder, updatePerson, type Detection } from "./people";

export type PortraitField = "skinRetouch" | "faceFix" | "hair" | "backdrop";

export interface PortraitSlider {
  key: string;
  label: string;
  min: number;
  max: number;
}

const row = (key: string, label: string, min = 0, max = 100): PortraitSlider => ({ key, label, min, max });
const signed = (key: string, label: string): PortraitSlider => row(key, label, -100, 100);

export const SKIN_KEYS: readonly PortraitSlider[] = [
  row("smooth", "피부 매끄럽게"), row("texture", "질감 유지"), row("sharp", "피부 선명도"), row("blemish", "잡티 제거"),
  row("moles", "점 제거"), row("even", "얼룩 고르게"), row("uniform", "피부톤 균일"), row("toneMatch", "몸 피부톤 맞춤"),
  row("bodyLift", "몸 피부 밝기"), row("redness", "붉은기 제거"), row("shine", "번들거림 제거"), row("glow", "피부 광채"),
  signed("bright", "피부 밝기"), signed("warm", "피부 톤"), signed("skinSat", "피부 채도"),
  row("volume", "얼굴 볼륨"), row("volFore", "이마 볼륨"), row("volCheek", "볼 볼륨"), row("volEye", "눈두덩 볼륨"),
  row("volNose", "코 볼륨"), row("volChin", "턱 볼륨"), row("volMid", "중안면 볼륨"), row("volBrow", "눈썹뼈 볼륨"),
  row("volMouth", "입가 볼륨"), row("contour", "윤곽 입체감"), row("eyeBags", "눈밑 다크서클·지방"), row("eyeLift", "눈밑 밝히기"),
  row("aegyo", "애교살 유지"), row("nasolabial", "팔자 주름"), row("forehead", "이마 주름"), row("eyeLines", "눈가·미간 주름"),
  row("mouthLines", "입가 주름"), row("cheekLines", "콧등·볼 주름"), row("neck", "목주름"), row("eyes", "눈 밝게"),
  row("nostrils", "콧구멍 정리"), row("teeth", "치아 미백"), row("teethCool", "치아 노란기 제거"), row("teethAlign", "치아 정렬"),
  signed("lips", "입술 색"), row("lipSmooth", "입술 주름·각질"),
];

/** Headings shown before the skin slider of that key. */
export const SKIN_GROUPS: Readonly<Record<string, string>> = {
  smooth: "피부결", uniform: "톤·광택", volume: "입체감", eyeBags: "주름·눈밑", eyes: "눈·코·입",
};

export interface NamedValues {
  id: string;
  name: string;
  values: Readonly<Record<string, number>>;
}

export const SKIN_PRESETS: readonly NamedValues[] = [
  { id: "natural", name: "자연스럽게", values: { smooth: 24, texture: 0, lipSmooth: 18, bright: 5, neck: 16, glow: 5, redness: 42, eyeBags: 24, eyeLift: 60, teeth: 24, teethCool: 60, blemish: 30, bodyLift: 27 } },
  { id: "medium", name: "보통", values: { smooth: 40, texture: 0, lipSmooth: 30, bright: 9, neck: 26, glow: 9, redness: 70, eyeBags: 40, eyeLift: 100, teeth: 40, teethCool: 100, blemish: 50, bodyLift: 45 } },
  { id: "strong", name: "강하게", values: { smooth: 56, texture: 0, lipSmooth: 42, bright: 13, neck: 36, glow: 13, redness: 98, eyeBags: 56, eyeLift: 100, teeth: 56, teethCool: 100, blemish: 70, bodyLift: 63 } },
];

export const SKIN_FINISH: readonly NamedValues[] = [
  { id: "matte", name: "매트", values: { shine: 100, glow: 0, sharp: 22 } },
  { id: "satin", name: "새틴", values: { shine: 0, glow: 28, sharp: 4 } },
  { id: "dewy", name: "이슬", values: { shine: 0, glow: 88, sharp: 0 } },
];

export const FACEFIX_KEYS: readonly PortraitSlider[] = [
  row("glare", "안경 반사광 제거"), row("braces", "교정기 지우기"), row("stubble", "면도 자국 줄이기"), row("faceHair", "얼굴 위 머리카락 정리"),
];

export const EYE_KEYS: readonly PortraitSlider[] = [
  row("sclera", "흰자 맑게"), row("iris", "홍채 선명하게"), row("catch", "눈 반사광"), row("catchAdd", "캐치라이트 넣기"),
  row("redEye", "적목 제거"), row("liner", "아이라인"), row("lash", "속눈썹 진하게"), row("shadow", "아이섀도"),
  row("brow", "눈썹 진하게"), row("browFill", "눈썹 빈 곳 채우기"), row("browTidy", "눈썹 잔털 정리"), row("irisTint", "홍채 색 입히기"),
  signed("irisHue", "홍채 색상"),
];

export const MAKEUP_KEYS: readonly PortraitSlider[] = [
  row("blush", "블러셔"), row("contour", "컨투어"), row("highlight", "하이라이트"), signed("lipSat", "입술 채도"),
  signed("lipLight", "입술 밝기"), row("lipGloss", "입술 윤기"), row("lipTint", "립스틱"), signed("lipHue", "립스틱 색상"),
];

export const HAIR_KEYS: readonly PortraitSlider[] = [
  row("shine", "머리 윤기"), signed("bright", "머리 밝기"), signed("sat", "머리 채도"), signed("warm", "머리 색 온도"),
  signed("hue", "머리 색조"), row("grey", "흰머리 커버"),
];

/** The flyaway sliders of the hair section; their values live in `faceFix`. */
export const FLYAWAY_KEYS: readonly PortraitSlider[] = [row("flyOut", "잔머리 외곽"), row("flyIn", "잔머리 내부")];

export const HAIR_PRESETS: readonly NamedValues[] = [
  { id: "ash", name: "애쉬", values: { sat: -45, warm: -45, bright: 8 } },
  { id: "warmbrown", name: "웜 브라운", values: { warm: 45, sat: 20, bright: 6 } },
  { id: "bright", name: "밝게", values: { bright: 45, sat: -15, shine: 20 } },
  { id: "darkgloss", name: "어둡고 윤기 있게", values: { bright: -30, shine: 60, sat: 10 } },
];

export const BACKDROP_KEYS: readonly PortraitSlider[] = [
  row("clean", "배경 정리"), row("uniform", "배경 색 균일"), row("blur", "배경 흐림"), row("feather", "경계 페더"),
  signed("bright", "배경 밝기"), signed("sat", "배경 채도"),
];

export const FACE_KEYS: readonly PortraitSlider[] = [
  signed("eyeSize", "눈 크기"), signed("eyeHeight", "눈 높이"), signed("eyeWidth", "눈 너비"), signed("eyeInner", "앞트임"),
  signed("eyeOuter", "뒷트임"), signed("eyeTilt", "눈 기울기"), signed("eyeDistance", "눈 사이 거리"), signed("browHeight", "눈썹 높이"),
  signed("browTilt", "눈썹 기울기"), signed("noseHeight", "코 높이"), signed("noseWidth", "코 너비"), signed("noseBridge", "콧대 너비"),
  signed("nostril", "콧볼"), signed("smile", "미소"), signed("upperLip", "윗입술"), signed("lowerLip", "아랫입술"),
  signed("mouthWidth", "입 너비"), signed("mouthHeight", "입 높이"), signed("philtrum", "인중 길이"), signed("forehead", "이마"),
  signed("chinLift", "턱 높이"), signed("jawline", "턱선"), signed("faceWidth", "얼굴 너비"), signed("cheekbone", "광대"),
  signed("cheekVolume", "광대 볼륨"),
];

/** Face sliders shown only once they hold a value. */
export const FACE_HIDDEN: ReadonlySet<string> = new Set(["philtrum", "eyeWidth"]);

export const FACE_PRESETS: readonly NamedValues[] = [
  { id: "vline", name: "V라인", values: { faceWidth: -35, jawline: 45, cheekbone: 20, chinLift: -15, cheekVolume: 20 } },
  { id: "small", name: "작은 얼굴", values: { faceWidth: -45, cheekbone: 35, jawline: 5, chinLift: 25, cheekVolume: 20 } },
  { id: "softjaw", name: "부드러운 턱", values: { jawline: 40, cheekbone: 30, faceWidth: -10 } },
  { id: "eyesnose", name: "또렷한 눈·코", values: { eyeSize: 35, eyeInner: 15, noseWidth: -35, nostril: -20, noseBridge: -25 } },
  { id: "smile", name: "은은한 미소", values: { smile: 35, eyeSize: 10 } },
];

export const BODY_KEYS: readonly PortraitSlider[] = [
  signed("slim", "전체 슬림"), signed("shoulders", "어깨 너비"), signed("arms", "팔 슬림"), signed("waist", "허리 슬림"),
  signed("hips", "골반"), signed("legs", "다리 길이"), signed("legSlim", "다리 슬림"), signed("neck", "목 슬림"), signed("head", "머리 크기"),
];

export const LIQ_TOOLS: readonly { id: string; name: string; hint: string }[] = [
  { id: "push", name: "밀기", hint: "끄는 방향으로 밀어요" },
  { id: "bloat", name: "부풀리기", hint: "누르고 있으면 브러시 가운데부터 점점 커져요" },
  { id: "pucker", name: "오므리기", hint: "누르고 있으면 브러시 가운데로 점점 모여요" },
  { id: "restore", name: "복원", hint: "칠한 곳의 리퀴파이를 점점 원래대로 되돌려요(슬라이더 리퀴파이는 그대로)" },
];

export const LOG_PATH = "~/.local/state/halvane/halvane.log";

const isObj = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);
const bag = (a: Adjust) => a as unknown as Record<string, JsonValue | undefined>;

/** The numbers of a portrait group (an empty object when absent or malformed). */
export function valuesOf(v: unknown): Record<string, number> {
  if (!isObj(v)) return {};
  const out: Record<string, number> = {};
  for (const [k, x] of Object.entries(v)) if (typeof x === "number" && Number.isFinite(x)) out[k] = x;
  return out;
}

/** Writes one value of a portrait group: 0 deletes the key, an emptied group leaves the record. */
export function setPortraitValue(a: Adjust, field: PortraitField, key: string, value: number): void {
  const group: JsonObject = isObj(bag(a)[field]) ? { ...(bag(a)[field] as JsonObject) } : {};
  if (!value) delete group[key];
  else group[key] = value;
  if (Object.keys(group).length) bag(a)[field] = group;
  else delete bag(a)[field];
}

/** Replaces every skin value with the preset's. */
export function applySkinPreset(a: Adjust, preset: NamedValues): void {
  a.skinRetouch = nonZero(preset.values);
  if (!Object.keys(a.skinRetouch as JsonObject).length) delete a.skinRetouch;
}

/** Sets the finish's shine, glow and sharpness, leaving every other skin value alone. */
export function applySkinFinish(a: Adjust, finish: NamedValues): void {
  for (const [k, v] of Object.entries(finish.values)) setPortraitValue(a, "skinRetouch", k, v);
}

/** Replaces the hair values with the preset's; the flyaway values (in `faceFix`) stay. */
export function applyHairPreset(a: Adjust, preset: NamedValues): void {
  const values = nonZero(preset.values);
  if (Object.keys(values).length) a.hair = values;
  else delete a.hair;
}

function nonZero(values: Readonly<Record<string, number>>): JsonObject {
  const out: JsonObject = {};
  for (const [k, v] of Object.entries(values)) if (v) out[k] = v;
  return out;
}

/** The record's `liquify` object (a copy; empty when absent). */
export function liquifyOf(a: Adjust | null | undefined): JsonObject {
  const v = a ? bag(a).liquify : undefined;
  return isObj(v) ? (JSON.parse(JSON.stringify(v)) as JsonObject) : {};
}

/** One member of the record's `liquify` as stored (no copy, so a store selector stays stable). */
export function liquifyPart(a: Adjust | null | undefined, part: string): JsonValue | undefined {
  const v = a ? bag(a).liquify : undefined;
  return isObj(v) ? v[part] : undefined;
}

/** Writes one face or body liquify value (0 removes the key) and marks a live drag. */
export function setLiquifyValue(a: Adjust, part: "face" | "body", key: string, value: number, drag: boolean): void {
  const liq = liquifyOf(a);
  const values = valuesOf(liq[part]);
  if (!value) delete values[key];
  else values[key] = value;
  liq[part] = values;
  if (drag) liq.drag = 1;
  bag(a).liquify = liq;
}

/** True when the face values equal the preset's exactly. */
export function presetOn(values: Readonly<Record<string, number>>, preset: NamedValues): boolean {
  const want = nonZero(preset.values);
  const keys = Object.keys(values).filter((k) => values[k]);
  return keys.length === Object.keys(want).length && keys.every((k) => want[k] === values[k]);
}

/** A face preset's button: an active preset clears the face values, any other replaces them. */
export function toggleFacePreset(a: Adjust, preset: NamedValues): void {
  const liq = liquifyOf(a);
  liq.face = presetOn(valuesOf(liq.face), preset) ? {} : nonZero(preset.values);
  bag(a).liquify = liq;
}

/** Removes the live-drag mark of `liquify`. */
export function endLiquifyDrag(a: Adjust): void {
  const liq = liquifyOf(a);
  if (!("drag" in liq)) return;
  delete liq.drag;
  bag(a).liquify = liq;
}

export function strokesOf(a: Adjust | null | undefined): JsonValue[] {
  const s = liquifyPart(a, "strokes");
  return Array.isArray(s) ? s : [];
}

/** Drops the last brush stroke (all of them with `all`); slider values stay. */
export function dropStrokes(a: Adjust, all: boolean): void {
  const liq = liquifyOf(a);
  const strokes = strokesOf(a);
  if (!strokes.length) return;
  if (all || strokes.length === 1) delete liq.strokes;
  else liq.strokes = strokes.slice(0, -1);
  bag(a).liquify = liq;
}

// The people bar ----------------------------------------------------------------------------

/** Lays the people entries of `next` (a record the people functions returned) over `a`. */
export function takePeople(a: Adjust, next: Adjust): void {
  if (next.people === undefined) delete bag(a).people;
  else bag(a).people = JSON.parse(JSON.stringify(next.people)) as JsonValue;
}

/** Switches portrait retouching off (or on again) for one person. */
export function setPersonOff(a: Adjust, detection: Detection, face: number, off: boolean): void {
  takePeople(
    a,
    updatePerson(a, detection, face, (e) => {
      if (off) e.off = true;
      else delete e.off;
    }),
  );
}

/** The chip label of each face in person order: face index -> "인물 N". */
export function personLabels(detection: Detection): Map<number, string> {
  const out = new Map<number, string>();
  faceOrder(detection).forEach((face, i) => out.set(face, `인물 ${i + 1}`));
  return out;
}

// The analysis as the tab sees it -------------------------------------------------------------

/** What the tab needs from the portrait analysis; the engine installs its own through `setPortraitEngine`. */
export interface PortraitEngine {
  ensureDetection(path: string, record: Adjust): Promise<Detection>;
  detectionSummary(path: string): string | null;
  detectionFailure(path: string): string | null;
  /** Drops the stored results of a path (memory, caches and the stored copy). */
  forgetDetection(path: string): Promise<void> | void;
  onDetection(listener: (path: string) => void): () => void;
  ensureSkinMap(path: string, record: Adjust): Promise<unknown>;
  /** Whether the analysis found a thing ("hair", "glare", "braces", "eyesOpen") on the photo; null when unknown. */
  found(path: string, what: "hair" | "glare" | "braces" | "eyesOpen"): boolean | null;
  /** Computes the fields of a `liquify` object (with the record's `people` for per-person values), then calls `done`. */
  computeLiquify(path: string, liquify: JsonObject, done: () => void, people?: JsonValue): void;
  onLiquifyField(listener: () => void): () => void;
  setLiquifyBusy(on: boolean): void;
  warmLiquify(path: string, part: "face" | "body"): void;
}

/** Detection and liquify are the engine's own; the skin map finds nothing until installed. */
const idle: PortraitEngine = {
  ensureDetection: (path, record) => ensureDetection(path, record),
  detectionSummary,
  detectionFailure,
  forgetDetection: (path) => forgetDetection(path),
  onDetection: (listener) => onDetection((path) => listener(path)),
  ensureSkinMap: async () => null,
  found: () => null,
  computeLiquify: (path, liquify, done, people) => computeLiquify(path, liquify, done, people),
  onLiquifyField: (listener) => onLiquifyField(() => listener()),
  setLiquifyBusy,
  warmLiquify: (path, part) => void warmLiquify(path, part).catch(() => undefined),
};

let engine: PortraitEngine = idle;

export const portraitEngine = (): PortraitEngine => engine;

/** Installs the analysis the tab calls (null puts back the one that finds nothing). */
export function setPortraitEngine(next: Partial<PortraitEngine> | null): void {
  engine = next ? { ...idle, ...next } : idle;
}

/** Below this size (of the picture's width) a face is too small for eye and make-up work. */
export const SMALL_FACE = 0.04;

/** The eye section's note: no faces big enough, or no open eyes; null when there is work to do. */
export function eyeNote(d: Detection | undefined | null, eyesOpen: boolean | null): string | null {
  if (!d || !d.faces.length) return null;
  if (d.faces.every((f) => f.size < SMALL_FACE)) return "얼굴이 작아 건너뜀";
  return eyesOpen === false ? "뜬 눈 없음" : null;
}

export function makeupNote(d: Detection | undefined | null): string | null {
  if (!d) return null;
  if (!d.faces.length) return "얼굴 없음";
  return d.faces.every((f) => f.size < SMALL_FACE) ? "얼굴이 작아 건너뜀" : null;
}

/** The glasses/braces note: the items set but not found, each note a whole text of its own to translate. */
export function faceFixNote(values: Readonly<Record<string, number>>, found: (what: "glare" | "braces") => boolean | null): string | null {
  const glare = !!values.glare && found("glare") === false;
  const braces = !!values.braces && found("braces") === false;
  return glare && braces ? "반사광·교정기 없음" : glare ? "반사광 없음" : braces ? "교정기 없음" : null;
}
