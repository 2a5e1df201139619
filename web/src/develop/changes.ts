// What one step of the edit history changed, in a line: the record's top-level fields whose
// stored form differs, each with its label and, where it says something, before and after.

import type { Adjust } from "./adjust";

export const FIELD_LABELS: Readonly<Record<string, string>> = {
  exposure: "노출", contrast: "대비", brightness: "밝기", saturation: "채도", vibrance: "바이브런스",
  highlights: "하이라이트", shadows: "섀도", whites: "화이트", blacks: "블랙", clarity: "명료도",
  dehaze: "디헤이즈", structure: "구조", wb: "화이트 밸런스", curves: "커브", hsl: "컬러 에디터",
  colorRanges: "컬러 에디터(고급)", balance: "컬러 밸런스", bw: "흑백", bwMix: "흑백 혼합", split: "스플릿 토닝",
  skin: "피부톤", sharpen: "샤프닝", noise: "노이즈 감소", vignette: "비네팅", lens: "렌즈 보정",
  grain: "그레인", grainType: "그레인", grainSize: "그레인", crop: "크롭", rotate: "회전", flipH: "뒤집기",
  keystone: "키스톤", base: "기본 커브", hlRecover: "하이라이트 복원", profile: "프로파일", levels: "레벨",
  levelsRGB: "레벨", defringe: "프린지 제거", diffusion: "디퓨전", moire: "모아레", lcc: "LCC", lut: "LUT",
  layers: "레이어", spots: "스팟·힐", fills: "AI 지우개", gradeBlend: "컬러 밸런스 Blending",
  gradeBias: "컬러 밸런스 Balance", calib: "Calibration", colorModel: "색 계산 방식", clarityMode: "명료도 방식",
  dehazeTone: "안개 색", liquify: "리퀴파이", skinRetouch: "피부 보정", backdrop: "배경 보정",
  faceFix: "눈·메이크업·안경", hair: "헤어", people: "인물별 보정",
};

const LISTS = new Set(["layers", "spots", "colorRanges", "fills"]);
const json = (v: unknown) => JSON.stringify(v ?? null);
/** A count and its word: Korean counters join the number, other languages take a blank. */
const counted = (n: number, piece: string) => (/^[A-Za-z]/.test(piece) ? `${n} ${piece}` : `${n}${piece}`);
const round2 = (v: number) => String(Math.round(v * 100) / 100);

/** The fields whose stored form differs between two records (in the newer record's key order). */
export function changedFields(before: Adjust, after: Adjust): string[] {
  const a = before as unknown as Record<string, unknown>;
  const b = after as unknown as Record<string, unknown>;
  const keys = [...new Set([...Object.keys(b), ...Object.keys(a)])];
  return keys.filter((k) => json(a[k]) !== json(b[k]));
}

/** Translates one fixed piece of a description (the identity keeps the Korean). */
export type Translate = (text: string) => string;
const same: Translate = (s) => s;

function describeField(k: string, before: unknown, after: unknown, t: Translate): string {
  const label = t(FIELD_LABELS[k] ?? k);
  if (typeof before === "number" && typeof after === "number") {
    const show =
      k === "exposure" ? (v: number) => (v >= 0 ? "+" : "") + v.toFixed(2) : k === "rotate" ? (v: number) => `${v * 90}°` : round2;
    return `${label} ${show(before)} → ${show(after)}`;
  }
  if (typeof after === "boolean") return `${label} ${t(after ? "켬" : "끔")}`;
  if (k === "wb" && after && typeof after === "object") {
    const wb = after as { mode?: string; temp?: number };
    return wb.mode === "asShot" ? `${label} ${t("촬영 시 값")}` : `${label} ${Math.round(wb.temp ?? 0)}K`;
  }
  if (LISTS.has(k)) {
    const n0 = Array.isArray(before) ? before.length : 0;
    const n1 = Array.isArray(after) ? after.length : 0;
    if (n1 > n0) return `${label} ${counted(n1 - n0, t("개 추가"))}`;
    if (n1 < n0) return `${label} ${counted(n0 - n1, t("개 삭제"))}`;
    return `${label} ${t("수정")}`;
  }
  return label;
}

/** The change from one record to the next; empty when nothing differs. */
export function describeChange(before: Adjust, after: Adjust, t: Translate = same): string {
  const fields = changedFields(before, after);
  if (!fields.length) return "";
  if (fields.length > 4) return counted(fields.length, t("가지 보정 (스타일·붙여넣기·초기화)"));
  const a = before as unknown as Record<string, unknown>;
  const b = after as unknown as Record<string, unknown>;
  return fields.map((k) => describeField(k, a[k], b[k], t)).join(" · ");
}

/** A photo's undo line, oldest first, and where the current record stands in it. */
export function historyLine(past: readonly Adjust[], current: Adjust, future: readonly Adjust[]): { records: Adjust[]; at: number } {
  return { records: [...past, current, ...future], at: past.length };
}

/** The text of one entry of the undo line. */
export function historyEntryText(records: readonly Adjust[], index: number, t: Translate = same): string {
  if (index === 0) return t("처음 상태");
  return describeChange(records[index - 1], records[index], t) || t("변경 없음");
}

/** What undo (or redo) would change now, or null when there is no step that way. */
export function stepDescription(past: readonly Adjust[], current: Adjust, future: readonly Adjust[], redo: boolean, t: Translate = same): string | null {
  const other = redo ? future[0] : past.at(-1);
  if (!other) return null;
  return (redo ? describeChange(current, other, t) : describeChange(other, current, t)) || t("변경 없음");
}
