// The top bar: the commands used most, each running its action; tooltips name the keys.

import { tr, useLang } from "../i18n";
import { useStore } from "../store";
import { performAction } from "./actions";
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

export function TopBar({ phone }: { phone: string }) {
  const count = useStore((s) => s.selected.length);
  const editAll = useStore((s) => s.editAll);
  return (
    <div className="topbar c1bar">
      {BUTTONS.map((id) => (
        <ActionButton key={id} id={id} />
      ))}
      <button className={editAll ? "tb-btn on" : "tb-btn"} onClick={() => useStore.getState().toggleView("editAll")}>
        {tr("선택한 사진 모두 편집")}
        {count > 1 ? <span className="badge">{count}</span> : null}
      </button>
      <StatusLine />
      {phone ? <span className="phone-status">{phone}</span> : null}
    </div>
  );
}
