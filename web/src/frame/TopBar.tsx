// The top bar: the commands used most, each running its action; tooltips name the keys.

import { tr, useLang } from "../i18n";
import { useStore } from "../store";
import { AUTO_PARTS, autoConfig } from "../colour/auto";
import { performAction } from "./actions";
import { openContextMenu, shortcutOf, type ContextItem } from "./contextMenu";
import { withKeys } from "./keys";
import { actionDef } from "./registry";
import { StatusLine } from "./statusLog";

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

export function TopBar({ phone }: { phone: string }) {
  const count = useStore((s) => s.selected.length);
  const editAll = useStore((s) => s.editAll);
  return (
    <div className="topbar c1bar">
      {BUTTONS.map((id) =>
        id === "adj.auto" ? (
          <span key={id} className="tb-group" onContextMenu={(e) => openContextMenu(e, autoMenuItems())}>
            <ActionButton id={id} />
            <AutoMenuButton />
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
