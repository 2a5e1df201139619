// The browser's bar: filter and settings buttons, the count, the similar-stack progress and the
// search box; the chips of active filters; the settings popup.

import { useState, type ReactNode, type RefObject } from "react";
import { useShallow } from "zustand/react/shallow";
import type { DisplayRow, HideKind } from "../../library/browse";
import { THUMB_MAX, THUMB_MIN } from "../../library/cull";
import { settings, useStore } from "../../store";
import { useCulling } from "./culling";
import { filterMenu, LABELS, mainMenuItems, sizeMenuItems } from "./menus";
import { openContextMenu } from "../../frame/contextMenu";

const STATUS_NAMES: Record<string, string> = { adjusted: "보정함", unadjusted: "보정 안 함", exported: "내보냄", notExported: "안 내보냄" };

interface Chip {
  text: string;
  clear: () => void;
}

/** The chips of the filters now on, each with its clearing action. */
function useChips(): Chip[] {
  const s = useStore(
    useShallow((x) => ({
      filterRating: x.filterRating, filterLabel: x.filterLabel, filterKeyword: x.filterKeyword, search: x.search, album: x.album,
      filterStatus: x.filterStatus, facets: x.facets,
    })),
  );
  const st = () => useStore.getState();
  const chips: Chip[] = [];
  if (s.filterRating) chips.push({ text: `★${s.filterRating} 이상`, clear: () => st().setFilterRating(0) });
  if (s.filterLabel) chips.push({ text: `라벨: ${LABELS.find((l) => l[0] === s.filterLabel)?.[1] ?? s.filterLabel}`, clear: () => st().set({ filterLabel: null }) });
  if (s.filterKeyword) chips.push({ text: `키워드: ${s.filterKeyword}`, clear: () => st().set({ filterKeyword: null }) });
  if (s.search) chips.push({ text: `검색: ${s.search}`, clear: () => st().set({ search: "" }) });
  if (s.album) chips.push({ text: `앨범: ${s.album.name}`, clear: () => st().setAlbum(null) });
  if (s.filterStatus) chips.push({ text: STATUS_NAMES[s.filterStatus] ?? s.filterStatus, clear: () => st().set({ filterStatus: null }) });
  for (const [k, v] of Object.entries(s.facets)) {
    if (v === undefined) continue;
    chips.push({
      text: String(v),
      clear: () => {
        const facets = { ...st().facets };
        delete facets[k as keyof typeof facets];
        st().set({ facets });
      },
    });
  }
  return chips;
}

function clearAll(): void {
  const st = useStore.getState();
  st.set({ filterRating: 0, filterLabel: null, filterKeyword: null, search: "", filterStatus: null, facets: {}, album: null });
}

function Choice<T extends string | number | boolean>({ label, value, options, set }: { label: string; value: T; options: [T, string][]; set: (v: T) => void }) {
  return (
    <div className="bs-row">
      <span className="bs-label">{label}</span>
      {options.map(([v, text]) => (
        <button key={String(v)} className={v === value ? "bs-opt on" : "bs-opt"} onClick={() => set(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

const HIDE_KINDS: [HideKind, string][] = [
  ["jpegPair", "RAW+JPEG/HEIF의 JPEG·HEIF"], ["jpeg", "모든 JPEG"], ["raw", "RAW"], ["tiff", "TIFF"], ["png", "PNG"], ["heif", "HEIF"],
];

function SettingsPopup({ close }: { close: () => void }) {
  const s = useStore(useShallow((x) => ({ browse: x.browse, grid: x.grid, browserPos: x.browserPos, toolsSide: x.toolsSide })));
  const b = s.browse;
  const st = () => useStore.getState();
  const layout = (p: Partial<{ browserPos: string; toolsSide: string }>) => {
    st().setLayout(p);
    st().setView({ hideBrowser: false, hideTools: false });
  };
  const display = s.grid ? "grid" : "strip";
  const [autoNext, setAutoNext] = useState(settings.autoNext.read());
  const hide = new Set(b.hide ?? []);
  const row = (label: string, body: ReactNode) => (
    <div className="bs-row">
      <span className="bs-label">{label}</span>
      {body}
    </div>
  );
  return (
    <div className="browser-settings" onPointerDown={(e) => e.stopPropagation()}>
      <button className="bs-close" onClick={close}>
        ✕
      </button>
      <Choice label="브라우저 위치" value={s.browserPos} options={[["bottom", "아래"], ["left", "왼쪽"], ["right", "오른쪽"]]} set={(v) => layout({ browserPos: v })} />
      <Choice label="도구 위치" value={s.toolsSide} options={[["left", "왼쪽"], ["right", "오른쪽"]]} set={(v) => layout({ toolsSide: v })} />
      <Choice label="표시" value={display} options={[["strip", "필름스트립"], ["grid", "그리드"]]} set={(v) => st().setView({ grid: v === "grid" })} />
      <Choice label="보기" value={b.view} options={[["thumbs", "썸네일"], ["list", "목록"]]} set={(v) => st().setBrowse({ view: v })} />
      <Choice
        label="정렬"
        value={b.sortBy}
        options={[["name", "이름"], ["date", "날짜"], ["rating", "별점"], ["label", "컬러 태그"], ["type", "파일 형식"], ["size", "파일 크기"], ["custom", "사용자 지정 (끌어서 순서 바꾸기)"]]}
        set={(v) => st().setBrowse({ sortBy: v })}
      />
      <Choice label="순서" value={b.sortDesc} options={[[false, "↑ 오름"], [true, "↓ 내림"]]} set={(v) => st().setBrowse({ sortDesc: v })} />
      {row(
        "숨기기",
        HIDE_KINDS.map(([k, text]) => (
          <label key={k} className="bs-check">
            <input
              type="checkbox"
              checked={hide.has(k)}
              onChange={(e) => st().setBrowse({ hide: e.target.checked ? [...hide, k] : [...hide].filter((x) => x !== k) })}
            />
            {text}
          </label>
        )),
      )}
      {row(
        "스택",
        <label className="bs-check">
          <input type="checkbox" checked={!!b.stack} onChange={(e) => st().setBrowse({ stack: e.target.checked })} /> 연사·브라케팅 묶기
        </label>,
      )}
      {b.stack ? (
        <>
          <Choice label="묶는 기준" value={b.stackMode ?? "time"} options={[["time", "시간 기준"], ["similar", "비슷한 사진 (AI)"]]} set={(v) => st().setBrowse({ stackMode: v })} />
          {(b.stackMode ?? "time") === "time" ? (
            <Choice label="간격" value={b.stackGap ?? 2} options={[1, 2, 5, 10, 30].map((n) => [n, `${n}초 이내`] as [number, string])} set={(v) => st().setBrowse({ stackGap: v })} />
          ) : (
            <Choice label="비슷한 정도" value={b.stackSim ?? 0.5} options={[[0.35, "거의 같은 사진만"], [0.5, "비슷한 사진"], [0.65, "넓게 묶기"]]} set={(v) => st().setBrowse({ stackSim: v })} />
          )}
        </>
      ) : null}
      {row(
        "크기",
        <input type="range" min={THUMB_MIN} max={THUMB_MAX} value={b.thumbSize} onChange={(e) => st().setBrowse({ thumbSize: Number(e.target.value) })} />,
      )}
      {row(
        "캡션",
        (
          [
            ["showName", "파일명"], ["showRating", "별점"], ["showLabel", "태그"], ["showExif", "촬영 정보"],
          ] as const
        ).map(([k, text]) => (
          <label key={k} className="bs-check">
            <input type="checkbox" checked={!!b[k]} onChange={(e) => st().setBrowse({ [k]: e.target.checked })} />
            {text}
          </label>
        )),
      )}
      {row(
        "컬링",
        <label className="bs-check">
          <input
            type="checkbox"
            checked={autoNext}
            onChange={(e) => {
              settings.autoNext.write(e.target.checked);
              setAutoNext(e.target.checked);
            }}
          />
          별점·라벨 후 다음 사진으로
        </label>,
      )}
    </div>
  );
}

export function BrowserBar({ rows, searchBox, filterButton }: { rows: DisplayRow[]; searchBox: RefObject<HTMLInputElement | null>; filterButton: RefObject<HTMLButtonElement | null> }) {
  const selected = useStore((s) => s.selected);
  const current = useStore((s) => s.current);
  const total = useStore((s) => s.images.length);
  const search = useStore((s) => s.search);
  const filtered = useStore((s) => !!(s.filterRating || s.filterLabel));
  const faceOn = useCulling((c) => c.faceOn);
  const progress = useCulling((c) => c.progress);
  const chips = useChips();
  const [popup, setPopup] = useState(false);
  const shown = rows.length;
  const nSel = selected.length || (current ? 1 : 0);
  const at = current ? rows.findIndex((r) => r.row.path === current) : -1;
  const title = `${nSel}장 선택 · ${shown}/${total}장 표시${at >= 0 ? ` · 지금 사진 ${at + 1}번째` : ""}`;
  return (
    <>
      <div className="browser-bar" onPointerDown={(e) => e.stopPropagation()}>
        <button
          ref={filterButton}
          className={filtered || faceOn ? "bb-btn on" : "bb-btn"}
          title="보기 필터 — 별점·색상 태그·얼굴"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            filterMenu({ clientX: r.left, clientY: r.bottom });
          }}
        >
          ▾
        </button>
        <button
          className={popup ? "bb-btn on" : "bb-btn"}
          title="정렬·표시 설정"
          onClick={() => setPopup(!popup)}
          onContextMenu={(e) => {
            e.stopPropagation();
            openContextMenu(e, sizeMenuItems());
          }}
        >
          ⚙
        </button>
        <button
          className="bb-btn bb-menu"
          title="사진 메뉴"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openContextMenu({ clientX: r.left, clientY: r.bottom }, mainMenuItems());
          }}
        >
          ⋯
        </button>
        <span className="bb-count" title={title}>
          {nSel} / {shown}
        </span>
        {progress ? <span className="bb-progress">{progress}</span> : null}
        <input
          ref={searchBox}
          className="bb-search"
          placeholder="검색"
          title="파일명·키워드·제목 (⌘F)"
          value={search}
          onChange={(e) => useStore.getState().set({ search: e.target.value })}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape") {
              useStore.getState().set({ search: "" });
              e.currentTarget.blur();
            } else if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
      </div>
      {chips.length ? (
        <div className="active-filters" onPointerDown={(e) => e.stopPropagation()}>
          {chips.map((c) => (
            <span key={c.text} className="chip">
              <span>{c.text}</span>
              <button title="이 필터 해제" onClick={c.clear}>
                ✕
              </button>
            </span>
          ))}
          {chips.length >= 2 ? <button onClick={clearAll}>모두 지우기</button> : null}
        </div>
      ) : null}
      {chips.length && !shown && total ? (
        <div className="none-shown">
          필터에 맞는 사진이 없어요 ({total}장 숨김) · <button onClick={clearAll}>필터 지우기</button>
        </div>
      ) : null}
      {popup ? <SettingsPopup close={() => setPopup(false)} /> : null}
    </>
  );
}
