// One thumbnail cell and one list row. Each follows only its own photo's fields in the store,
// so a click or a new thumbnail re-renders the cells that change.

import { startCellDrag } from "./dnd";
import { memo, type MouseEvent, type PointerEvent } from "react";
import type { Info } from "../../core/types";
import type { Adjust, Meta } from "../../develop/adjust";
import { captionName, exposureLine, eyeBadge, shakeTest, shotLine, cameraName } from "../../library/cull";
import { basePath, isAdjusted, type DisplayRow } from "../../library/browse";
import { describeChange } from "../../develop/changes";
import { tr } from "../../i18n";
import { cameraDefaultAdjust, useStore } from "../../store";
import { useCulling } from "./culling";
import { tagMenu, cellMenu } from "./menus";
import { selectionSet } from "./selection";

export const LABEL_COLORS: Record<string, string> = {
  red: "#e5484d", yellow: "#e6c229", green: "#46a758", blue: "#3e63dd", purple: "#8e4ec6",
};

/** What the "edited" badges count as changed: a quicker test than the browse module's. */
export function lookedEdited(adjust: Adjust | undefined | null): boolean {
  if (!adjust) return false;
  return adjust.exposure !== 0 || adjust.contrast !== 0 || adjust.wb?.mode !== "asShot" || (adjust.layers?.length ?? 0) > 0 || adjust.crop?.w !== 1;
}

/** The hover text of a cell: name, camera and lens, exposure, time, size and what was edited. */
export function cellTooltip(name: string, info: Info | undefined, adjust?: Adjust | null): string {
  const lines = [name];
  if (!info) return name;
  const cam = cameraName(info);
  if (cam) lines.push(info.look ? `${cam} · ${info.look}` : cam);
  if (info.lens) lines.push(info.lens);
  const exp = shotLine({ ...info, make: "", model: "", look: undefined }).split(" · ");
  if (exp.some(Boolean)) lines.push(exp.filter(Boolean).join(" · "));
  if (info.timestamp) lines.push(new Date(info.timestamp * 1000).toLocaleString("ko-KR", { dateStyle: "medium", timeStyle: "short" }));
  if (info.width && info.height) lines.push(`${info.width} × ${info.height}`);
  if (adjust && isAdjusted(adjust)) {
    const change = describeChange(cameraDefaultAdjust(info), adjust, tr);
    if (change) lines.push(`${tr("보정:")} ${change}`);
  }
  return lines.join("\n");
}

/** Clicking a photo: ⌘/Ctrl toggles, ⇧ selects the range, a click inside a multiple selection keeps it. */
export function clickCell(path: string, e: Pick<MouseEvent, "metaKey" | "ctrlKey" | "shiftKey">): void {
  const st = useStore.getState();
  if (e.metaKey || e.ctrlKey) void st.setCurrent(path, "toggle");
  else if (e.shiftKey) void st.setCurrent(path, "range");
  else void st.setCurrent(path, st.selected.length > 1 && st.selected.includes(path) ? "keep" : undefined);
}

/** The paths a cell's control acts on: the selection when this photo is in it, else this photo. */
function targetsOf(path: string): string[] {
  const st = useStore.getState();
  return st.selected.length > 1 && st.selected.includes(path) ? [...st.selected] : [path];
}

function Stars({ path, rating }: { path: string; rating: number }) {
  return (
    <span className="dots">
      {[1, 2, 3, 4, 5].map((n) => (
        <span
          key={n}
          className={n <= rating ? "dot on" : "dot"}
          onClick={(e) => {
            e.stopPropagation();
            void useStore.getState().setMeta({ rating: n === rating ? 0 : n }, targetsOf(path));
          }}
        />
      ))}
    </span>
  );
}

function LabelChip({ path, label, show }: { path: string; label: string | null; show: boolean }) {
  const color = show && label ? LABEL_COLORS[label] : undefined;
  return (
    <span
      className={color ? "label-chip on" : "label-chip"}
      style={color ? { background: color } : undefined}
      onClick={(e) => {
        e.stopPropagation();
        tagMenu(e, label, targetsOf(path));
      }}
    />
  );
}

export interface CellProps {
  item: DisplayRow;
  x: number;
  y: number;
  size: number;
}

const stop = (e: PointerEvent) => e.stopPropagation();

export const Cell = memo(function Cell({ item, x, y, size }: CellProps) {
  const { row, count, top } = item;
  const path = row.path;
  const current = useStore((s) => s.current === path);
  const selected = useStore((s) => selectionSet(s.selected).has(path));
  const thumb = useStore((s) => s.thumbs[path]);
  const meta = useStore((s) => s.sidecars[path]?.meta) as Partial<Meta> | undefined;
  const adjust = useStore((s) => s.sidecars[path]?.adjust);
  const info = useStore((s) => s.infos[basePath(path)]);
  const ref = useStore((s) => s.compareRef === path);
  const open = useStore((s) => count > 0 && s.openStacks.includes(path));
  const browse = useStore((s) => s.browse);
  const faceOn = useCulling((c) => c.faceOn);
  const crop = useCulling((c) => (c.faceOn ? c.crops[path] : undefined));
  const eyes = useCulling((c) => (c.faceOn ? c.eyes[path] : undefined));
  const edited = useCulling((c) => c.edited[path]);
  const src = (faceOn && crop) || edited || thumb;
  const rating = meta?.rating ?? 0;
  const snapshots = Array.isArray(meta?.snapshots) ? meta.snapshots.length : 0;
  const adjusted = lookedEdited(adjust);
  const shaken = !!info && shakeTest(info.shutter, info.focalLen);
  const cls = `thumb${current ? " cur" : ""}${selected ? " sel" : ""}${ref ? " cmp-ref" : ""}${top && top !== path ? " in-stack" : ""}`;
  const badge = eyes ? eyeBadge(eyes) : null;
  return (
    <div
      className={cls}
      data-path={path}
      style={{ left: x, top: y, width: size, height: size + 40 }}
      onPointerDown={stop}
      draggable
      onDragStart={(e) => startCellDrag(e, path)}
      onClick={(e) => clickCell(path, e)}
      onDoubleClick={() => useStore.getState().setView({ grid: false })}
      onContextMenu={(e) => cellMenu(e, path)}
      onMouseEnter={(e) => {
        e.currentTarget.title = cellTooltip(row.name, info, adjust);
      }}
    >
      <div className="thumb-img" style={{ height: size - 8 }}>
        {src ? <img src={src} alt="" draggable={false} decoding="async" /> : <div className="thumb-ph" />}
        {faceOn && crop === null ? <span className="no-face">얼굴 없음</span> : null}
        {badge ? (
          <span className={badge.cls} title={badge.title}>
            {badge.text}
          </span>
        ) : null}
        {adjusted || meta?.exportedAt || snapshots ? (
          <span className="edited">
            {snapshots ? <span title={`스냅샷 ${snapshots}개`}>◈</span> : null}
            {meta?.exportedAt ? <span title={`내보냄 · ${new Date(meta.exportedAt).toLocaleString("ko-KR")}`}>⇧</span> : null}
            {adjusted ? <span title="보정됨">◐</span> : null}
          </span>
        ) : null}
        {count > 0 ? (
          <span
            className="stack-badge"
            title={open ? "스택 접기" : "스택 펼치기"}
            onClick={(e) => {
              e.stopPropagation();
              const st = useStore.getState();
              st.set({ openStacks: open ? st.openStacks.filter((p) => p !== path) : [...st.openStacks, path] });
            }}
          >
            ▤ {count}
          </span>
        ) : null}
      </div>
      <div className="thumb-row">
        {ref ? <span className="pin">📌</span> : null}
        <LabelChip path={path} label={meta?.label ?? null} show={browse.showLabel} />
        {browse.showRating ? <Stars path={path} rating={rating} /> : null}
      </div>
      {browse.showName ? (
        <div className="thumb-name" data-notr="">
          {captionName(row.name, size)}
        </div>
      ) : null}
      {browse.showExif && info ? (
        <div
          className={shaken ? "exif shake" : "exif"}
          title={shaken ? "셔터가 느려서 흔들렸을 수 있어요 (기준: 1/(2×초점거리))" : undefined}
        >
          <span data-notr="">{exposureLine(info)}</span>
        </div>
      ) : null}
      {typeof meta?.clientRating === "number" || typeof meta?.clientNote === "string" ? (
        <div className="client">
          {typeof meta?.clientRating === "number" ? (
            <span title={`고객 별점 ${meta.clientRating} (Editor 별점과 따로)`}>★{meta.clientRating}</span>
          ) : null}
          {typeof meta?.clientNote === "string" ? <span title={meta.clientNote} data-notr="">✎</span> : null}
        </div>
      ) : null}
    </div>
  );
});

const mb = (bytes: number) => `${(bytes / 1e6).toFixed(1)} MB`;

export const ListRow = memo(function ListRow({ item, y, width }: { item: DisplayRow; y: number; width: number }) {
  const { row } = item;
  const path = row.path;
  const current = useStore((s) => s.current === path);
  const selected = useStore((s) => selectionSet(s.selected).has(path));
  const thumb = useStore((s) => s.thumbs[path]);
  const meta = useStore((s) => s.sidecars[path]?.meta) as Partial<Meta> | undefined;
  const label = meta?.label ?? null;
  return (
    <div
      className={`thumb list-row${current ? " cur" : ""}${selected ? " sel" : ""}`}
      data-path={path}
      style={{ top: y, width }}
      onPointerDown={stop}
      draggable
      onDragStart={(e) => startCellDrag(e, path)}
      onClick={(e) => clickCell(path, e)}
      onDoubleClick={() => useStore.getState().setView({ grid: false })}
      onContextMenu={(e) => cellMenu(e, path)}
    >
      <span className="lr-thumb">{thumb ? <img src={thumb} alt="" draggable={false} /> : null}</span>
      <span className="lr-name" data-notr="">
        {row.name}
      </span>
      <span className="lr-date" data-notr="">
        {new Date(row.mtime * 1000).toLocaleString("ko-KR", { dateStyle: "short", timeStyle: "short" })}
      </span>
      <span className="lr-stars">
        <Stars path={path} rating={meta?.rating ?? 0} />
      </span>
      <span className="lr-label">{label ? <span className="swatch" style={{ background: LABEL_COLORS[label] }} /> : null}</span>
      <span className="lr-size" data-notr="">
        {mb(row.size)}
      </span>
    </div>
  );
});
