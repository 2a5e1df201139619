// The top bar: the commands used most, each running its action; tooltips name the keys.

import { tr, useLang } from "../i18n";
import { useStore } from "../store";
import { AUTO_PARTS, autoConfig } from "../colour/auto";
import { performAction } from "./actions";
import { openContextMenu, shortcutOf, type ContextItem } from "./contextMenu";
import { withKeys } from "./keys";
import { actionDef } from "./registry";
import { StatusLine } from "./statusLog";
import { CursorTools } from "./CursorTools";
import { ACCENTS, setAccent, storedAccent } from "./viewerControls";
import { useRef, type RefObject } from "react";

const BUTTONS = ["file.import", "file.export", "edit.undo", "edit.redo", "adj.auto", "adj.copy", "adj.apply", "view.before", "view.grid", "view.clip", "palette"];

function ActionButton({ id }: { id: string }) {
  useLang((s) => s.lang);
  const def = actionDef(id);
  if (!def) return null;
  const label = tr(def.label);
  return (
    <button className="tb-btn" data-action={id} title={withKeys(label, [id])} onClick={() => performAction(id)}>
      {label}
    </button>
  );
}

/** The Auto button's menu: the commands beside it and the parts the Auto command runs. */
export function autoMenuItems(): ContextItem[] {
  const cfg = autoConfig();
  const cmd = (id: string): ContextItem => ({ label: tr(actionDef(id)?.label ?? id), run: () => performAction(id), shortcut: shortcutOf(id) });
  return [
    cmd("adj.auto"),
    cmd("adj.autoLevels"),
    cmd("adj.fromPrev"),
    "sep",
    { heading: tr("자동 조정 구성") },
    ...AUTO_PARTS.map((p): ContextItem => ({ label: tr(p.label), checked: cfg[p.key], run: () => performAction(`auto.cfg.${p.key}`) })),
  ];
}

function AutoMenuButton() {
  useLang((s) => s.lang);
  return (
    <button className="tb-btn tb-menu" data-menu="adj.auto" title={tr("자동 조정 구성")} onClick={(e) => openContextMenu(e, autoMenuItems())}>
      ▾
    </button>
  );
}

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

function WorkspaceButton() {
  useLang((s) => s.lang);
  const chooser = useRef<HTMLInputElement>(null);
  return (
    <>
      <button className="tb-btn tb-ws" title={tr("작업 공간")} onClick={(e) => openContextMenu(e, accentMenuItems(chooser))}>
        ☰
      </button>
      {/* Every change of the chooser applies at once; the last one stays. */}
      <input ref={chooser} className="accent-chooser" type="color" tabIndex={-1} aria-hidden="true" onInput={(e) => setAccent(e.currentTarget.value)} onChange={(e) => setAccent(e.currentTarget.value)} />
    </>
  );
}

export function TopBar({ phone }: { phone: string }) {
  const count = useStore((s) => s.selected.length);
  const editAll = useStore((s) => s.editAll);
  return (
    <div className="topbar c1bar">
      <WorkspaceButton />
      {BUTTONS.map((id) =>
        id === "adj.auto" ? (
          <span key={id} className="tb-cluster">
            <span className="tb-group" onContextMenu={(e) => openContextMenu(e, autoMenuItems())}>
              <ActionButton id={id} />
              <AutoMenuButton />
            </span>
            <CursorTools />
          </span>
        ) : (
          <ActionButton key={id} id={id} />
        ),
      )}
      <button className={editAll ? "tb-btn on" : "tb-btn"} onClick={() => useStore.getState().toggleView("editAll")}>
        {tr("선택한 사진 모두 편집")}
        {count > 1 ? <span className="badge">{count}</span> : null}
      </button>
      <StatusLine />
      {phone ? <span className="phone-status">{phone}</span> : null}
    </div>
  );
}
