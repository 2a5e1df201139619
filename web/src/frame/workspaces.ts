// Workspaces: named arrangements of the main window (where the browser and the tools sit,
// which of them show, grid or viewer), built in or saved by the user, and the workspace menu
// that lists them beside the interface size, the language, the accent colour and the panes.

import type { RefObject } from "react";
import { LANGS, setLang, tr, useLang } from "../i18n";
import { settings, useStore, type StoreState } from "../store";
import { performAction } from "./actions";
import { shortcutOf, type ContextItem } from "./contextMenu";
import { ask } from "./dialogs";
import { actionDef } from "./registry";
import { setUiSize, storedSize, UI_SIZES } from "./uiScale";
import { ACCENTS, setAccent, storedAccent } from "./viewerControls";
import { openViewerWindow } from "./windowProtocol";

export interface Layout {
  browserPos: "bottom" | "left" | "right";
  toolsSide: "left" | "right";
  hideTools: boolean;
  hideBrowser: boolean;
  grid: boolean;
}

export interface Workspace {
  name: string;
  layout: Layout;
}

export const BUILTIN_WORKSPACES: readonly Workspace[] = [
  { name: "기본", layout: { browserPos: "right", toolsSide: "left", hideTools: false, hideBrowser: false, grid: false } },
  { name: "필름스트립 아래", layout: { browserPos: "bottom", toolsSide: "left", hideTools: false, hideBrowser: false, grid: false } },
  { name: "컬링 (그리드)", layout: { browserPos: "right", toolsSide: "left", hideTools: true, hideBrowser: false, grid: true } },
];

const POSITIONS = ["bottom", "left", "right"];

/** A stored layout, or null when it is not one (a hand-edited or older entry). */
function layoutOf(v: unknown): Layout | null {
  if (!v || typeof v !== "object") return null;
  const l = v as Record<string, unknown>;
  if (!POSITIONS.includes(l.browserPos as string) || (l.toolsSide !== "left" && l.toolsSide !== "right")) return null;
  if (typeof l.hideTools !== "boolean" || typeof l.hideBrowser !== "boolean" || typeof l.grid !== "boolean") return null;
  return { browserPos: l.browserPos as Layout["browserPos"], toolsSide: l.toolsSide, hideTools: l.hideTools, hideBrowser: l.hideBrowser, grid: l.grid };
}

/** The user's workspaces; entries that cannot be read are left out. */
export function savedWorkspaces(): Workspace[] {
  return settings.workspaces.read().flatMap((v) => {
    const w = v as { name?: unknown; layout?: unknown } | null;
    const layout = layoutOf(w?.layout);
    return w && typeof w.name === "string" && w.name && layout ? [{ name: w.name, layout }] : [];
  });
}

/** The built-in workspaces, then the saved ones: the order the `ws.<n>` actions count in. */
export const allWorkspaces = (): Workspace[] => [...BUILTIN_WORKSPACES, ...savedWorkspaces()];

export function currentLayout(s: Pick<StoreState, "browserPos" | "toolsSide" | "hideTools" | "hideBrowser" | "grid">): Layout {
  return {
    browserPos: (POSITIONS.includes(s.browserPos) ? s.browserPos : "right") as Layout["browserPos"],
    toolsSide: s.toolsSide === "right" ? "right" : "left",
    hideTools: s.hideTools,
    hideBrowser: s.hideBrowser,
    grid: s.grid,
  };
}

/** The saved list with `w` in it; a workspace of the same name is replaced in place. */
export function withWorkspace(list: readonly Workspace[], w: Workspace): Workspace[] {
  const at = list.findIndex((x) => x.name === w.name);
  return at < 0 ? [...list, w] : list.map((x, i) => (i === at ? w : x));
}

export function applyWorkspace(w: Workspace, store: { getState: () => StoreState } = useStore): void {
  const s = store.getState();
  s.setLayout({ browserPos: w.layout.browserPos, toolsSide: w.layout.toolsSide });
  s.setView({ hideTools: w.layout.hideTools, hideBrowser: w.layout.hideBrowser, grid: w.layout.grid });
  s.say(`${tr("작업 공간")}: ${shownName(w)}`);
}

/** Applies the n-th workspace (1-based); a number past the list does nothing. */
export function applyWorkspaceNumber(n: number): void {
  const w = allWorkspaces()[n - 1];
  if (w) applyWorkspace(w);
  else useStore.getState().say(`${tr("작업 공간")} ${n}: ${tr("아직 없음")}`);
}

export async function saveCurrentWorkspace(): Promise<void> {
  const name = (await ask(tr("현재 화면 저장…"), tr("내 작업 공간")))?.trim();
  if (!name) return;
  settings.workspaces.write(withWorkspace(savedWorkspaces(), { name, layout: currentLayout(useStore.getState()) }));
  useStore.getState().say(`${tr("작업 공간")}: ${name}`);
}

function deleteWorkspace(name: string): void {
  settings.workspaces.write(savedWorkspaces().filter((w) => w.name !== name));
}

const shownName = (w: Workspace) => (BUILTIN_WORKSPACES.includes(w) ? tr(w.name) : w.name);

const sameLayout = (a: Layout, b: Layout) => JSON.stringify(a) === JSON.stringify(b);

const action = (id: string, checked?: boolean): ContextItem => ({ label: tr(actionDef(id)?.label ?? id), shortcut: shortcutOf(id), checked, run: () => performAction(id) });

/** The accent part of the workspace menu: the named colours and the system's colour chooser. */
export function accentMenuItems(chooser: RefObject<HTMLInputElement | null>): ContextItem[] {
  const now = storedAccent();
  return [
    { heading: tr("강조색") },
    { chips: ACCENTS.map((a) => ({ label: tr(a.name), title: tr(a.name), color: a.color, on: a.color === now, run: () => setAccent(a.color) })) },
    {
      label: tr("사용자 지정 색…"),
      run: () => {
        const input = chooser.current;
        if (!input) return;
        input.value = storedAccent();
        input.click();
      },
    },
  ];
}

/** The whole workspace menu of the top bar. */
export function workspaceMenuItems(chooser: RefObject<HTMLInputElement | null>): ContextItem[] {
  const s = useStore.getState();
  const now = currentLayout(s);
  const saved = savedWorkspaces();
  const size = storedSize();
  const lang = useLang.getState().lang;
  return [
    { heading: tr("작업 공간") },
    ...allWorkspaces().map((w): ContextItem => ({ label: shownName(w), checked: sameLayout(w.layout, now), run: () => applyWorkspace(w) })),
    { label: tr("현재 화면 저장…"), run: () => saveCurrentWorkspace() },
    ...saved.map((w): ContextItem => ({ label: `${tr("삭제")}: ${w.name}`, danger: true, run: () => deleteWorkspace(w.name) })),
    { heading: tr("인터페이스 크기") },
    ...UI_SIZES.map((v): ContextItem => ({ label: `${Math.round(v * 100)}%`, checked: v === size, run: () => setUiSize(v) })),
    { heading: tr("언어") },
    ...LANGS.map((l): ContextItem => ({ label: l.name, checked: l.id === lang, run: () => setLang(l.id) })),
    ...accentMenuItems(chooser),
    "sep",
    action("win.tools", !s.hideTools),
    action("win.browser", !s.hideBrowser),
    action("view.full", s.hideTools && s.hideBrowser),
    action("view.compare", s.compare),
    action("view.focus", s.focusMask),
    {
      label: tr("보조 모니터용 뷰어 창"),
      run: () => openViewerWindow().catch((e: unknown) => useStore.getState().say(e instanceof Error ? e.message : String(e))),
    },
    action("win.activity"),
    { label: tr("카메라 연결 (테더링)"), run: () => useStore.getState().showTab("tether") },
  ];
}
