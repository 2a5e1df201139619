// The browser's menus and the actions they run: colour tags, the cell menu, the empty-area
// menu, the filter menu, quick adjustments, merges, stacks, rename, albums and keywords.

import { renamePhotos } from "../../library/fileActions";
import { albumId } from "../../library/panel";
import { api } from "../../core/api";
import type { Adjust } from "../../develop/adjust";
import { performAction } from "../../frame/actions";
import { openContextMenu, shortcutOf, type ContextItem } from "../../frame/contextMenu";
import { ask, confirmBox } from "../../frame/dialogs";
import { basePath, buildStacks, isAdjusted, type Album } from "../../library/browse";
import { alignShift, mergeInput, MERGE_LIMITS, MERGE_NAMES, quickAdjust, shotLine, type MergeKind, type QuickKind } from "../../library/cull";
import { useStore, type StoreState } from "../../store";
import { fileName, realPath } from "../../store/address";
import { asShotTT, type TempTint } from "../../colour/wb";
import { useLookRef } from "../../colour/lookMatch";
import { matchLookNow } from "../../panels/sections/Matching";
import { visibleRows } from "../../store/selection";
import { exportImages } from "../../export/exportImages";
import { writeLightroomXmp } from "../../export/lightroomXmp";
import { sessionLinked, usable } from "../../export/recipeRules";
import { pickBestFrames, setFaceView, useCulling } from "./culling";

type At = { clientX: number; clientY: number; preventDefault?: () => void; stopPropagation?: () => void };

export const LABELS: [string, string, string][] = [
  ["red", "빨강", "#e5484d"], ["yellow", "노랑", "#e6c229"], ["green", "초록", "#46a758"], ["blue", "파랑", "#3e63dd"], ["purple", "보라", "#8e4ec6"],
];

const st = () => useStore.getState();
const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** The colour-label menu for the given photos. */
export function tagMenu(e: At, current: string | null, paths: string[]): void {
  e.stopPropagation?.();
  openContextMenu(e, [
    { heading: paths.length > 1 ? `색상 태그 (${paths.length}장)` : "색상 태그" },
    labelRow(current, paths),
  ]);
}

function labelRow(current: string | null, paths: string[]): ContextItem {
  return {
    chips: [
      { label: "⊘", title: "색상 태그 지우기", run: () => st().setMeta({ label: null }, paths) },
      ...LABELS.map(([id, name, color]) => ({ label: "●", title: name, color, on: current === id, run: () => st().setMeta({ label: id }, paths) })),
    ],
  };
}

function ratingRow(paths: string[]): ContextItem {
  return {
    chips: [
      { label: "✕", title: "별점 지우기", run: () => st().setMeta({ rating: 0 }, paths) },
      ...[1, 2, 3, 4, 5].map((n) => ({ label: `${n}★`, run: () => st().setMeta({ rating: n }, paths) })),
    ],
  };
}

const act = (label: string, id: string, targets?: string[]): Extract<ContextItem, { label: string }> => ({
  label,
  shortcut: shortcutOf(id),
  run: () => performAction(id, targets),
});

/** The photo's as-shot temperature and tint, or null while its shot information cannot be read. */
async function asShotOf(path: string, get: () => StoreState): Promise<TempTint | null> {
  const real = realPath(path);
  const info = get().infos[real] ?? (await api.info(real).catch(() => null));
  return info ? asShotTT(real, info) : null;
}

/** Each photo from its own value, one undo step per photo. */
export async function quickAdjustAll(
  paths: readonly string[],
  kind: QuickKind,
  step: number,
  name: string,
  store: { getState: () => StoreState } = useStore,
): Promise<number> {
  const get = store.getState;
  let done = 0;
  for (const p of paths) {
    const rec = await get().ensureSidecar(p).catch(() => null);
    if (!rec) continue;
    const adjust = rec.adjust as Adjust;
    const asShot = kind === "wb" && adjust.wb.mode === "asShot" ? await asShotOf(p, get) : null;
    const change = quickAdjust(adjust, kind, step, asShot);
    if (!change) continue;
    await get().applyPreset({ name, adjust: change }, [p]);
    done++;
  }
  return done;
}

function quickRows(paths: string[]): ContextItem[] {
  const run = (kind: QuickKind, step: number, name: string, what?: string, shown?: string) => async () => {
    const n = await quickAdjustAll(paths, kind, step, name);
    if (what && n) st().say(`${n}장의 ${what}을 ${shown} 바꿨어요 (⌘Z 사진마다)`);
  };
  return [
    { heading: paths.length > 1 ? `빠른 조절 · ${paths.length}장 각자 지금 값에서 조절` : "빠른 조절" },
    { label: "노출 −⅓", run: run("exposure", -1 / 3, "노출 조절", "노출", "−⅓") },
    { label: "노출 +⅓", run: run("exposure", 1 / 3, "노출 조절", "노출", "+⅓") },
    { label: "대비 −10", run: run("contrast", -10, "대비 조절", "대비", "−10") },
    { label: "대비 +10", run: run("contrast", 10, "대비 조절", "대비", "+10") },
    { label: "차갑게", run: run("wb", -200, "차갑게") },
    { label: "따뜻하게", run: run("wb", 200, "따뜻하게") },
    { label: "⟲ 왼쪽", run: run("rotate", -1, "왼쪽 회전") },
    { label: "⟳ 오른쪽", run: run("rotate", 1, "오른쪽 회전") },
  ];
}

async function copyText(text: string, ok: string): Promise<void> {
  try {
    if (api.inShell) await api.copyText(text);
    else await navigator.clipboard.writeText(text);
    st().say(ok);
  } catch {
    st().say("클립보드에 복사하지 못했어요");
  }
}

export function copyShotInfo(paths: readonly string[]): Promise<void> {
  const infos = st().infos;
  const lines = paths.map((p) => infos[basePath(p)]).filter((i) => !!i).map(shotLine);
  return copyText(lines.join("\n"), lines.length === 1 ? `복사했어요: ${lines[0]}` : `촬영 정보 ${lines.length}줄을 복사했어요`);
}

export function copyPaths(paths: readonly string[]): Promise<void> {
  const bases = [...new Set(paths.map(basePath))];
  return copyText(bases.join("\n"), bases.length === 1 ? "경로를 복사했어요" : `경로 ${bases.length}개를 복사했어요`);
}

const stemOf = (name: string) => name.replace(/\.[^.]*$/, "");

/** Renames one photo (with its side files) and shows it under the new name. */
export function renameOne(path: string): Promise<void> {
  return renamePhotos([path], false);
}


function albumRows(paths: string[]): ContextItem[] {
  const bases = [...new Set(paths.map(basePath))];
  const manual = st().albums.filter((a): a is Extract<Album, { paths: string[] }> => "paths" in a).slice(0, 6);
  return [
    {
      label: `선택한 ${bases.length}장으로 새 앨범…`,
      run: async () => {
        const name = (await ask("새 앨범 이름", "앨범"))?.trim();
        if (!name) return;
        await st().saveAlbums([...st().albums, { id: albumId(), name, paths: bases }]);
        st().say(`앨범 "${name}"을 만들었어요 (${bases.length}장)`);
      },
    },
    ...manual.map((a) => ({
      label: `▤ ${a.name}`,
      run: async () => {
        const list = st().albums.map((x) => (x.id === a.id && "paths" in x ? { ...x, paths: [...new Set([...x.paths, ...bases])] } : x));
        await st().saveAlbums(list);
        st().say(`"${a.name}" 앨범에 ${bases.length}장을 넣었어요`);
      },
    })),
  ];
}

/** The six keywords used most often in the folder. */
export function topKeywords(records: Readonly<Record<string, { meta?: { keywords?: unknown } | null }>>): string[] {
  const count = new Map<string, number>();
  for (const r of Object.values(records)) {
    const kw = r.meta?.keywords;
    if (Array.isArray(kw)) for (const k of kw) if (typeof k === "string" && k) count.set(k, (count.get(k) ?? 0) + 1);
  }
  return [...count.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0])).slice(0, 6).map(([k]) => k);
}

export async function addKeywords(paths: readonly string[], words: readonly string[]): Promise<void> {
  if (!words.length) return;
  for (const p of paths) {
    const rec = await st().ensureSidecar(p).catch(() => null);
    if (!rec) continue;
    const had = Array.isArray(rec.meta?.keywords) ? (rec.meta.keywords as string[]) : [];
    await st().setMeta({ keywords: [...new Set([...had, ...words])] }, [p]);
  }
  st().say(`키워드 ${words.map((w) => `"${w}"`).join(", ")}를 ${paths.length}장에 넣었어요`);
}

function keywordRows(paths: string[]): ContextItem[] {
  return [
    { heading: "키워드 넣기" },
    ...topKeywords(st().sidecars).map((k) => ({ label: k, run: () => addKeywords(paths, [k]) })),
    {
      label: "키워드 입력…",
      run: async () => {
        const text = await ask("넣을 키워드 (쉼표로 여러 개)", "");
        const words = (text ?? "").split(",").map((w) => w.trim()).filter(Boolean);
        await addKeywords(paths, words);
      },
    },
  ];
}

/** The menu of a right-clicked photo (it becomes current unless it is selected). */
/** One entry per first eight recipes: the photos exported with that recipe alone. */
function recipeRows(paths: string[]): ContextItem[] {
  const s = st();
  const linked = sessionLinked(s.session);
  return s.recipes.slice(0, 8).map((r) => ({
    label: `↳ ${r.name || r.format}`,
    disabled: !usable(r, linked),
    run: () => exportImages(paths, { recipes: [r] }),
  }));
}

export function cellMenu(e: At, path: string): void {
  // The grid's own menu must not replace this one.
  e.stopPropagation?.();
  e.preventDefault?.();
  const s0 = st();
  if (!s0.selected.includes(path)) void s0.setCurrent(path);
  const paths = s0.selected.includes(path) ? [...s0.selected] : [path];
  const one = paths.length === 1;
  const s = st();
  const meta = s.sidecars[path]?.meta;
  const isVariant = basePath(path) !== path;
  const unadjusted = paths.filter((p) => !isAdjusted(s.sidecars[p]?.adjust));
  const gps = s.infos[basePath(path)]?.gps;
  const items: ContextItem[] = [
    { heading: one ? fileName(path) : `선택한 사진 ${paths.length}장` },
    ratingRow(paths),
    labelRow(meta?.label ?? null, paths),
    "sep",
    ...(one ? [act("보정 복사", "adj.copy", paths)] : []),
    { label: "보정 붙여넣기", run: () => st().paste(paths), disabled: !s.clipboard },
    ...(one ? [] : [{ label: `보정 안 한 사진에만 붙여넣기 (${unadjusted.length}장)`, run: () => st().paste(unadjusted), disabled: !s.clipboard || !unadjusted.length }]),
    { label: "보정 초기화", run: () => st().resetPaths(paths) },
    { label: "룩 맞추기 참조로 정하기", shortcut: shortcutOf("look.ref"), run: () => useLookRef.setState({ ref: path }) },
    { label: "룩 참조에 맞추기", shortcut: shortcutOf("look.match"), run: () => matchLookNow(undefined, paths) },
    { label: meta?.pick ? "픽 ⚑ 해제" : "픽 ⚑ 표시", run: () => st().setMeta({ pick: !meta?.pick }, paths) },
    act("새 변형", "variant.new"),
    act("변형 복제", "variant.clone"),
    ...(isVariant && one
      ? [{ label: "이 변형 지우기", danger: true, run: async () => (await confirmBox("이 변형을 지울까요? 원본 파일과 다른 변형은 그대로예요.")) && st().deleteVariant(path) }]
      : []),
    "sep",
    ...quickRows(paths),
    "sep",
    act("내보내기", "file.process", paths),
    ...recipeRows(paths),
    { label: "Lightroom용 XMP 쓰기", run: () => writeLightroomXmp(paths) },
    act("파일 관리자에서 보기", "file.reveal", paths),
    { label: one ? "촬영 정보 복사 (캡션용)" : `촬영 정보 복사 (${paths.length}장)`, run: () => copyShotInfo(paths) },
    ...(one && gps && (gps[0] || gps[1])
      ? [{ label: "지도에서 보기", run: () => api.openUrl(`https://www.openstreetmap.org/?mlat=${gps[0].toFixed(6)}&mlon=${gps[1].toFixed(6)}`) }]
      : []),
    { label: "파일 경로 복사", run: () => copyPaths(paths) },
    ...(one && !isVariant ? [{ label: "이름 바꾸기…", run: () => renameOne(path) }] : []),
    "sep",
    ...albumRows(paths),
    "sep",
    ...keywordRows(paths),
    "sep",
    { heading: "같은 사진 모두 선택" },
    act("날짜", "sel.sameDay"),
    act("카메라", "sel.sameCamera"),
    act("렌즈", "sel.sameLens"),
    act("별점", "sel.sameRating"),
    act("라벨", "sel.sameTag"),
    "sep",
    act("Selects로 옮기기", "file.selects", paths),
    { ...act("휴지통으로", "file.trash", paths), danger: true },
  ];
  openContextMenu(e, items);
}

/** The menu of the grid's empty area. */
export function emptyMenu(e: At): void {
  const sort = (label: string, by: string): ContextItem => ({ label, checked: st().browse.sortBy === by, run: () => st().setBrowse({ sortBy: by }) });
  openContextMenu(e, [
    act("모두 선택", "sel.all"),
    act("선택 해제", "sel.none"),
    act("선택 반전", "sel.invert"),
    act("파일 이름 목록으로 선택…", "sel.byList"),
    { heading: "정렬" },
    sort("이름", "name"),
    sort("촬영 시각", "date"),
    sort("별점", "rating"),
    sort("색 라벨", "label"),
    sort("사용자 지정", "custom"),
    "sep",
    act(st().grid ? "뷰어로 돌아가기" : "그리드로 보기", "view.viewer"),
    act("파일 이름 목록 복사", "file.filenames"),
  ]);
}

/** The browser's main pop-up menu: moving the selection, variants, merges and the grid. */
export function mainMenuItems(): ContextItem[] {
  const s = st();
  const cur = s.current;
  const variant = !!cur && basePath(cur) !== cur;
  const merge = (kind: MergeKind, label: string, id: string): ContextItem => ({ label, shortcut: shortcutOf(id), run: () => mergeSelected(kind) });
  return [
    { heading: "사진" },
    act("선택한 사진 → Selects", "file.selects"),
    act("선택한 사진 → 휴지통", "file.trash"),
    act("변형 복제", "variant.clone"),
    act("새 변형", "variant.new"),
    {
      label: "이 변형 삭제",
      danger: true,
      disabled: !variant,
      run: async () => {
        if (cur && (await confirmBox("이 변형을 삭제할까요? 원본 RAW와 다른 변형은 그대로예요."))) await st().deleteVariant(cur);
      },
    },
    { heading: "합치기 (선택한 사진)" },
    merge("hdr", "HDR 병합 (2–9장)", "img.hdr"),
    merge("pano", "파노라마 (2–12장)", "img.pano"),
    merge("focus", "포커스 스택 (2–15장)", "img.focus"),
    "sep",
    act(s.grid ? "뷰어로" : "그리드로", "view.viewer"),
  ];
}

/** The preset thumbnail sizes; each is shown as chosen up to its upper bound. */
export const THUMB_SIZES: readonly [string, number, number][] = [
  ["작게", 100, 110],
  ["보통", 150, 180],
  ["크게", 230, Infinity],
];

/** The browser's settings menu: the preset thumbnail sizes. */
export function sizeMenuItems(): ContextItem[] {
  const size = st().browse.thumbSize;
  const on = THUMB_SIZES.findIndex(([, , upTo]) => size <= upTo);
  return [
    { heading: "썸네일 크기" },
    ...THUMB_SIZES.map(([label, value], i): ContextItem => ({ label, checked: i === on, run: () => st().setBrowse({ thumbSize: value }) })),
  ];
}

/** The filter button's menu: ratings, labels and the face view. */
export function filterMenu(e: At): void {
  const s = st();
  const c = useCulling.getState();
  openContextMenu(e, [
    { heading: "별점" },
    { label: "모든 별점", checked: s.filterRating === 0, run: () => st().setFilterRating(0) },
    ...[1, 2, 3, 4, 5].map((n) => ({ label: `${"★".repeat(n)} 이상`, checked: s.filterRating === n, run: () => st().setFilterRating(n) })),
    { heading: "색상 태그" },
    { label: "모든 태그", checked: !s.filterLabel, run: () => st().set({ filterLabel: null }) },
    ...LABELS.map(([id, name]) => ({ label: name, checked: s.filterLabel === id, run: () => st().set({ filterLabel: id }) })),
    { heading: "얼굴" },
    { label: "얼굴 확대 보기", checked: c.faceOn, run: () => setFaceView(!c.faceOn) },
    { label: "눈 감은 사진 숨기기", checked: c.hideClosed, run: () => useCulling.setState({ hideClosed: !c.hideClosed }) },
    { label: "베스트 컷 고르기", disabled: !c.faceOn, run: () => pickBestFrames() },
  ]);
}

const RUNNING: Record<MergeKind, string> = { hdr: "HDR 병합 중… (", pano: "파노라마 합치는 중… (", focus: "포커스 스태킹 중… (" };

/** Merges the selected photos into one: HDR, panorama or focus stack. */
export async function mergeSelected(kind: MergeKind): Promise<void> {
  const s = st();
  const name = MERGE_NAMES[kind];
  const order = visibleRows(s).map((r) => r.path);
  const input = mergeInput(kind, s.selected, order);
  if (!input) {
    s.say(`${name}: 사진을 2–${MERGE_LIMITS[kind]}장 선택하세요`);
    return;
  }
  const paths = input.map(basePath);
  s.say(`${RUNNING[kind]}${paths.length}장)`);
  try {
    let result: string;
    let path: string;
    if (kind === "hdr") {
      const r = await api.hdrMerge(paths);
      path = r.path;
      result = `HDR ${r.frames}장 병합 (노출 차 ${(r.evSpan ?? 0).toFixed(1)} EV) → ${fileName(r.path)}`;
    } else if (kind === "pano") {
      let r;
      try {
        r = await api.panoMerge(paths);
      } catch (e) {
        if (!errorText(e).includes("초점거리")) throw e;
        const f = Number(await ask("35mm 환산 초점거리 (mm)", "35"));
        if (!(f > 0)) throw e;
        r = await api.panoMerge(paths, f);
      }
      path = r.path;
      result = `파노라마 ${r.frames}장 → ${r.width}×${r.height} (${fileName(r.path)})`;
    } else {
      const r = await api.focusStack(paths);
      path = r.path;
      result = `포커스 스택 ${r.frames}장 → ${fileName(r.path)}${alignShift(r.align) > 0.05 ? " (정렬 보정 적용)" : ""}`;
    }
    await st().refreshFolder();
    await st().setCurrent(path);
    st().say(result);
  } catch (e) {
    st().say(`${name} 실패: ${errorText(e)}`);
  }
}

/** The stacks of the browser now: time stacks by the gap, or the similar ones once computed. */
export function currentStacks(): Map<string, string[]> {
  const s = st();
  if (!s.browse.stack) return new Map();
  if (s.browse.stackMode === "similar") return useCulling.getState().similar ?? new Map();
  return buildStacks(s.images, s.browse.stackGap ?? 2);
}

/** Opens or closes every stack, or those holding a selected (or the current) photo. */
export function setStacksOpen(open: boolean, all: boolean): void {
  const s = st();
  const stacks = currentStacks();
  if (!stacks.size) {
    s.say("스택이 없어요 (보기 › 스택으로 묶기)");
    return;
  }
  const chosen = new Set((s.selected.length ? s.selected : s.current ? [s.current] : []).map(basePath));
  const tops = [...stacks.entries()].filter(([, members]) => all || members.some((m) => chosen.has(m))).map(([top]) => top);
  const openSet = new Set(s.openStacks);
  for (const t of tops) {
    if (open) openSet.add(t);
    else openSet.delete(t);
  }
  s.set({ openStacks: [...openSet] });
}

type Same = (path: string) => string | number | null | undefined;

function selectSame(key: Same, what: string): void {
  const s = st();
  if (!s.current) return;
  const want = key(s.current);
  if (want === null || want === undefined || want === "") {
    s.say(`${what} 정보가 없어요`);
    return;
  }
  const picked = visibleRows(s).map((r) => r.path).filter((p) => key(p) === want);
  s.select(picked, `${picked.length}장 선택`);
}

const dayOf = (p: string): string | null => {
  const t = st().infos[basePath(p)]?.timestamp;
  if (!t) return null;
  const d = new Date(t * 1000);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
};

/** Selects the photos whose file names are in a pasted list (names with or without extension). */
export function pickByList(text: string, rows: readonly { path: string; name: string }[]): string[] {
  const names = new Set(text.split(/[\n,;\t]+/).map((n) => n.trim().toLowerCase()).filter(Boolean));
  return rows.filter((r) => names.has(r.name.toLowerCase()) || names.has(stemOf(r.name).toLowerCase())).map((r) => r.path);
}

/** The browser's actions, registered while it is shown. */
export function browserActions(focusSearch: () => void, openFilter: () => void): Record<string, (t: string[]) => unknown> {
  const sortBy = (by: string) => () => st().setBrowse({ sortBy: by });
  return {
    "sort.name": sortBy("name"),
    "sort.date": sortBy("date"),
    "sort.rating": sortBy("rating"),
    "sort.label": sortBy("label"),
    "sort.size": sortBy("size"),
    "sort.type": sortBy("type"),
    "sort.custom": sortBy("custom"),
    "sort.desc": () => st().setBrowse({ sortDesc: !st().browse.sortDesc }),
    "stack.expand": () => setStacksOpen(true, false),
    "stack.collapse": () => setStacksOpen(false, false),
    "stack.expandAll": () => setStacksOpen(true, true),
    "stack.collapseAll": () => setStacksOpen(false, true),
    "img.hdr": () => mergeSelected("hdr"),
    "img.pano": () => mergeSelected("pano"),
    "img.focus": () => mergeSelected("focus"),
    "filter.open": () => openFilter(),
    "search.focus": () => focusSearch(),
    "view.faces": () => setFaceView(!useCulling.getState().faceOn),
    "sel.sameDay": () => selectSame(dayOf, "촬영 날짜"),
    "sel.sameCamera": () => selectSame((p) => { const i = st().infos[basePath(p)]; return i ? `${i.make} ${i.model}` : null; }, "카메라"),
    "sel.sameLens": () => selectSame((p) => st().infos[basePath(p)]?.lens, "렌즈"),
    "sel.sameRating": () => selectSame((p) => st().sidecars[p]?.meta?.rating ?? 0, "별점"),
    "sel.sameTag": () => selectSame((p) => st().sidecars[p]?.meta?.label ?? null, "라벨"),
    "sel.byList": async () => {
      const text = await ask("파일 이름 목록 (한 줄에 하나)", "");
      if (!text) return;
      const picked = pickByList(text, visibleRows(st()));
      st().select(picked, `${picked.length}장 선택`);
    },
  };
}
