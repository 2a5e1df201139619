// The cursor-tool groups of the top bar and the name of the current tool. Each group remembers
// the item last run from it; a click runs that item, the caret opens the group's menu.

import { useReducer } from "react";
import { tr, useLang } from "../i18n";
import { settings, useStore } from "../store";
import { performAction } from "./actions";
import { openContextMenu, shortcutOf } from "./contextMenu";
import { withKeys } from "./keys";

export interface ToolItem {
  /** The store's tool the item picks; null for an item that only runs its action. */
  tool: string | null;
  label: string;
  action: string;
}

export interface ToolGroup {
  key: string;
  icon: string;
  title: string;
  items: ToolItem[];
}

const item = (tool: string | null, label: string, action: string): ToolItem => ({ tool, label, action });

export const TOOL_GROUPS: readonly ToolGroup[] = [
  { key: "select", icon: "cursor", title: "선택", items: [item(null, "선택", "tool.select")] },
  { key: "pan", icon: "hand", title: "손 도구", items: [item("hand", "손 도구", "tool.hand"), item("zoom", "확대 도구", "tool.zoom")] },
  { key: "loupe", icon: "loupe", title: "루페", items: [item("loupe", "루페", "tool.loupe")] },
  { key: "original", icon: "original", title: "원본 보기", items: [item("original", "원본 보기 (누르는 동안)", "tool.original")] },
  { key: "crop", icon: "crop", title: "크롭", items: [item("crop", "크롭", "tool.crop")] },
  {
    key: "rotate",
    icon: "rotate",
    title: "회전",
    items: [item("level", "수평 맞추기", "tool.straighten"), item(null, "왼쪽으로 회전", "rot.left"), item(null, "오른쪽으로 회전", "rot.right"), item(null, "자동 수평", "rot.auto")],
  },
  { key: "keystone", icon: "keystone", title: "키스톤", items: [item("keyline", "키스톤 (선 두 개로 맞추기)", "tool.keyline"), item(null, "키스톤 도구 (형태 탭)", "tool.keystone")] },
  {
    key: "mask",
    icon: "brush",
    title: "마스크 그리기",
    items: [item("brush", "마스크 그리기", "tool.brush"), item("linear", "선형 그라데이션 마스크", "tool.linear"), item("radial", "원형 그라데이션 마스크", "tool.radial")],
  },
  {
    key: "heal",
    icon: "heal",
    title: "잡티 제거",
    items: [item("heal", "잡티 제거", "tool.spot"), item(null, "힐 브러시", "tool.healmask"), item(null, "클론 브러시", "tool.clonemask"), item("aierase", "AI 지우개", "tool.aierase")],
  },
  { key: "erase", icon: "eraser", title: "마스크 지우기", items: [item("erase", "마스크 지우기", "tool.erase")] },
  {
    key: "pick",
    icon: "picker",
    title: "피커",
    items: [
      item("wb", "화이트 밸런스 피커", "tool.wb"),
      item("colorpick", "컬러 에디터 색 고르기", "tool.colorpick"),
      item("tat", "사진 위에서 끌어 색 조절", "tool.tat"),
      item("readout", "컬러 리드아웃", "tool.readout"),
      item(null, "커브 점 찍기", "tool.curvepick"),
      item(null, "노멀라이즈", "tool.normalize"),
    ],
  },
  { key: "copy", icon: "copyApply", title: "조정 복사/적용", items: [item(null, "조정 복사", "tool.copyapply"), item(null, "조정 적용", "adj.apply")] },
  { key: "annotate", icon: "pencil", title: "주석", items: [item("annotate", "주석 그리기", "tool.annotate")] },
];

/** The name of each tool shown beside the groups, with the action whose key goes with it. */
export const TOOL_NAMES: Readonly<Record<string, { name: string; action?: string }>> = {
  loupe: { name: "루페", action: "tool.loupe" },
  original: { name: "원본 보기", action: "tool.original" },
  zoom: { name: "확대 도구", action: "tool.zoom" },
  level: { name: "수평 맞추기", action: "tool.straighten" },
  heal: { name: "잡티 제거", action: "tool.spot" },
  wb: { name: "화이트 밸런스", action: "tool.wb" },
  colorpick: { name: "색 고르기", action: "tool.colorpick" },
  brush: { name: "마스크 그리기", action: "tool.brush" },
  erase: { name: "마스크 지우기", action: "tool.erase" },
  linear: { name: "선형 그라데이션", action: "tool.linear" },
  radial: { name: "원형 그라데이션", action: "tool.radial" },
  annotate: { name: "주석", action: "tool.annotate" },
  magic: { name: "매직 브러시", action: "tool.brush" },
  chart: { name: "컬러체커 모서리 찍기" },
  readout: { name: "컬러 리드아웃", action: "tool.readout" },
  keyline: { name: "키스톤 선 긋기", action: "tool.keyline" },
  aierase: { name: "AI 지우개", action: "tool.aierase" },
};

/** The remembered item of a group (a missing one is the first, one past the end the last). */
export function rememberedItem(group: ToolGroup, stored: Record<string, number> = settings.cursorLast.read()): number {
  const i = stored[group.key];
  return typeof i === "number" && i >= 0 ? Math.min(i, group.items.length - 1) : 0;
}

/** Runs item i of a group and remembers it. */
export function runToolItem(group: ToolGroup, i: number): void {
  const it = group.items[i];
  if (!it) return;
  settings.cursorLast.write({ ...settings.cursorLast.read(), [group.key]: i });
  if (it.tool === "hand") useStore.getState().setTool("hand");
  else performAction(it.action);
}

const ICON_PATHS: Record<string, string> = {
  cursor: "M6 3l12 9-6 1-3 6z",
  hand: "M8 12V6a1.5 1.5 0 0 1 3 0v5M11 11V4.5a1.5 1.5 0 0 1 3 0V11M14 11V6a1.5 1.5 0 0 1 3 0v7c0 4-2.5 7-6 7s-5-2-7-5l-1.5-3a1.5 1.5 0 0 1 2.6-1.4L8 13",
  loupe: "M10 4a6 6 0 1 0 0 12 6 6 0 0 0 0-12zM14.5 14.5 20 20M10 7v6M7 10h6",
  original: "M4 5h16v14H4zM12 5v14",
  crop: "M6 2v16h16M2 6h16v16",
  rotate: "M4 12a8 8 0 1 0 2.3-5.6M4 4v5h5",
  keystone: "M7 5h10l3 14H4z",
  brush: "M18 3l3 3-9 9-3-3zM9 12c-3 0-4 2-4 4s-1 3-3 3c2 2 7 2 8-1 .6-1.8 0-3.5-1-4",
  heal: "M9 3h6v6h6v6h-6v6H9v-6H3V9h6z",
  eraser: "M16 3l5 5-10 10H6l-3-3zM9 21h12",
  picker: "M15 4l5 5M13 6l5 5M16 8l-9 9-4 1 1-4 9-9",
  copyApply: "M9 9h11v11H9zM5 15H4V4h11v1",
  pencil: "M4 20l1-5 11-11 4 4-11 11zM14 6l4 4",
};

function ToolIcon({ name }: { name: string }) {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={ICON_PATHS[name] ?? ICON_PATHS.cursor} />
    </svg>
  );
}

function GroupButton({ group }: { group: ToolGroup }) {
  const tool = useStore((s) => s.tool);
  // The remembered item lives in local storage: running one shows its tooltip at once.
  const [, shown] = useReducer((n: number) => n + 1, 0);
  const run = (i: number) => {
    runToolItem(group, i);
    shown();
  };
  const at = rememberedItem(group);
  const it = group.items[at];
  const on = group.items.some((x) => x.tool !== null && x.tool === tool);
  const menu = (e: React.MouseEvent) => {
    e.stopPropagation();
    openContextMenu(
      e,
      group.items.map((x, i) => ({ label: tr(x.label), shortcut: shortcutOf(x.action), run: () => run(i) })),
    );
  };
  return (
    <span className={`cur-g${on ? " on" : ""}`} data-group={group.key}>
      <button className="cur-b" title={withKeys(tr(it.label), [it.action])} onClick={() => run(at)} onContextMenu={menu}>
        <ToolIcon name={group.icon} />
      </button>
      {group.items.length > 1 && (
        <button className="cur-caret" title={tr(group.title)} onClick={menu}>
          ⌄
        </button>
      )}
    </span>
  );
}

export function CursorTools() {
  useLang((s) => s.lang);
  const tool = useStore((s) => s.tool);
  const named = TOOL_NAMES[tool];
  return (
    <span className="cursor-pill">
      {TOOL_GROUPS.map((g) => (
        <GroupButton key={g.key} group={g} />
      ))}
      <button className="tool-ind-lbl" title={tr("Esc: 손 도구로")} onClick={() => useStore.getState().setTool("hand")}>
        {named ? withKeys(tr(named.name), named.action ? [named.action] : []) : tr("커서 툴")}
      </button>
    </span>
  );
}
