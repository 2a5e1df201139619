// Pattern rules: a regular expression over the whole text and its replacement ("$1", "$2" ...).
// These run over every visible text, file names included, so each one is anchored at both ends
// and uses only bounded, non-nested quantifiers over a class that cannot overlap the literal
// that follows it: matching is linear in the text's length whatever the input.

export interface PatternRule {
  readonly re: RegExp;
  readonly to: string;
}

// A count as the page prints it: digits with optional thousands separators.
const N = "([0-9][0-9,]{0,11})";

function rule(source: string, to: string): PatternRule {
  return { re: new RegExp(`^${source}$`, "u"), to };
}

const UNDO_KO = " \\(⌘Z 되돌리기\\)";
const UNDO_EN = " (⌘Z to undo)";

export const enRules: readonly PatternRule[] = [
  rule(`${N}장에 적용했어요`, "Applied to $1 photos"),
  rule(`${N}장에 적용했어요${UNDO_KO}`, `Applied to $1 photos${UNDO_EN}`),
  rule(`${N}장에 붙여 넣었어요${UNDO_KO}`, `Pasted to $1 photos${UNDO_EN}`),
  rule(`${N}장의 보정을 초기화했어요${UNDO_KO}`, `Reset adjustments of $1 photos${UNDO_EN}`),
  rule(`${N}장 선택`, "$1 selected"),
  rule(`${N}장 선택 · ${N}장 표시`, "$1 selected · $2 shown"),
  rule(`${N}장 표시`, "$1 shown"),
  rule(`${N}장을 열었어요`, "Opened $1 photos"),
  rule(`${N}장을 내보냈어요`, "Exported $1 photos"),
  rule(`${N}장 수평을 맞췄어요`, "Straightened $1 photos"),
  rule(`${N}장은 수평선을 찾지 못했어요`, "No horizon found in $1 photos"),
  rule(`${N}장 이름을 바꿨어요`, "Renamed $1 photos"),
  rule(`${N}장을 휴지통으로 옮겼어요`, "Moved $1 photos to the Trash"),
  rule(`${N}장 가져오기`, "Import $1 photos"),
  rule(`${N}장 맞추기`, "Match $1 photos"),
  rule(`${N}장 올리기`, "Upload $1 photos"),
  rule(`${N}장 올렸어요`, "Uploaded $1 photos"),
  rule(`${N}장 추가`, "Add $1 photos"),
  rule(`${N}장 적용`, "Apply to $1 photos"),
  rule(`${N}장 원본 내보내기`, "Export $1 originals"),
  rule(`${N}장 발견`, "$1 photos found"),
  rule(`${N}장 받음`, "$1 photos received"),
  rule(`${N}장 중 ${N}장`, "$2 of $1 photos"),
  rule(`${N}장을 선택했어요 — 별점이나 Selects로 옮기세요`, "Selected $1 photos — rate them or move them to Selects"),
  rule(`${N}개를 복사했어요`, "Copied $1"),
  rule(`${N}개 이름 바꾸기`, "Rename $1"),
  rule(`${N}개 실패`, "$1 failed"),
  rule(`${N}개 폴더`, "$1 folders"),
  rule(`${N}개 항목 저장됨 — 처음 여는 이 카메라 사진에 적용돼요`, "$1 items saved — applied to photos from this camera when first opened"),
  rule(`별 ${N}개 이상만 보여요`, "Showing $1 stars or more only"),
  rule(`${N}초 이내`, "Within $1 s"),
  rule(`${N}일 남음`, "$1 days left"),
  rule(`${N}번째`, "#$1"),
  rule(`${N}명`, "$1 people"),
  rule(`${N}장의 촬영 시간을 ${N}초 옮겼어요 \\(내보내기 EXIF·이름에 반영\\)`, "Shifted the capture time of $1 photos by $2 s (reflected in export EXIF and names)"),
  rule(`${N}개를 클립보드에 복사했어요`, "Copied $1 to the clipboard"),
];

export const koRules: readonly PatternRule[] = [
  rule(`${N} selected`, "$1장 선택"),
  rule(`${N} images?`, "$1장"),
  rule(`${N} photos?`, "$1장"),
  rule(`${N} of ${N}`, "$2장 중 $1장"),
  rule(`${N} shown`, "$1장 표시"),
  rule(`${N} failed`, "$1개 실패"),
  rule(`${N} folders?`, "$1개 폴더"),
  rule(`${N} items?`, "$1개"),
];
