// The top bar: the commands used most, each running its action; tooltips name the keys.

import { tr, useLang } from "../i18n";
import { useStore, type History } from "../store";
import type { Adjust } from "../develop/adjust";
import { historyEntryText, historyLine, stepDescription } from "../develop/changes";
import { cameraReadout, useCamera } from "../capture/camera";
import { useHot } from "../capture/hot";
import { AUTO_PARTS, autoConfig } from "../colour/auto";
import { performAction } from "./actions";
import { openContextMenu, shortcutOf, type ContextItem } from "./contextMenu";
import { withKeys } from "./keys";
import { actionDef } from "./registry";
import { StatusLine } from "./statusLog";
import { CursorTools } from "./CursorTools";
import { setAccent } from "./viewerControls";
import { workspaceMenuItems } from "./workspaces";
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

/** The undo or redo button's tooltip: its name and keys, and the step it would take. */
export function stepTitle(id: "edit.undo" | "edit.redo", h: History | undefined, current: Adjust | undefined): string {
  const title = withKeys(tr(actionDef(id)?.label ?? id), [id]);
  const step = current ? stepDescription(h?.past ?? [], current, h?.future ?? [], id === "edit.redo", tr) : null;
  return step ? `${title}: ${step}` : title;
}

/** The history menu of the undo and redo buttons: the current photo's steps, newest first. */
export function historyMenuItems(h: History | undefined, current: Adjust): ContextItem[] {
  const { records, at } = historyLine(h?.past ?? [], current, h?.future ?? []);
  return [
    { heading: tr("보정 기록") },
    ...records
      .map((_, i): ContextItem => ({ label: `${i}  ${historyEntryText(records, i, tr)}`, checked: i === at, run: () => useStore.getState().historyJump(i) }))
      .reverse(),
  ];
}

/** Undo or redo; its tooltip follows the current photo's history. */
function StepButton({ id }: { id: "edit.undo" | "edit.redo" }) {
  useLang((s) => s.lang);
  const h = useStore((s) => (s.current ? s.history[s.current] : undefined));
  const current = useStore((s) => (s.current ? s.sidecars[s.current]?.adjust : undefined));
  return (
    <button
      className="tb-btn"
      data-action={id}
      title={stepTitle(id, h, current)}
      onClick={() => performAction(id)}
      onContextMenu={(e) => {
        if (current) openContextMenu(e, historyMenuItems(h, current));
      }}
    >
      {tr(actionDef(id)?.label ?? id)}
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

function WorkspaceButton() {
  useLang((s) => s.lang);
  const chooser = useRef<HTMLInputElement>(null);
  return (
    <>
      <button className="tb-btn tb-ws" title={tr("작업 공간")} onClick={(e) => openContextMenu(e, workspaceMenuItems(chooser))}>
        ☰
      </button>
      {/* Every change of the chooser applies at once; the last one stays. */}
      <input ref={chooser} className="accent-chooser" type="color" tabIndex={-1} aria-hidden="true" onInput={(e) => setAccent(e.currentTarget.value)} onChange={(e) => setAccent(e.currentTarget.value)} />
    </>
  );
}

/** The connected camera at a glance; a click opens the capture tab. */
function CameraReadout() {
  const cam = useCamera();
  const hotOn = useHot((h) => h.on);
  const r = cameraReadout(cam, hotOn);
  if (!r) return null;
  return (
    <button className="tb-camera" onClick={() => useStore.getState().showTab("tether")}>
      <b>{r.name}</b>
      {r.parts.map((p, i) => (
        <span key={i}>{p}</span>
      ))}
      {r.battery ? <span className="tb-camera-low">{`🔋 ${r.battery}`}</span> : null}
    </button>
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
        ) : id === "edit.undo" || id === "edit.redo" ? (
          <StepButton key={id} id={id} />
        ) : (
          <ActionButton key={id} id={id} />
        ),
      )}
      <button className={editAll ? "tb-btn on" : "tb-btn"} onClick={() => useStore.getState().toggleView("editAll")}>
        {tr("선택한 사진 모두 편집")}
        {count > 1 ? <span className="badge">{count}</span> : null}
      </button>
      <StatusLine />
      <CameraReadout />
      {phone ? <span className="phone-status">{phone}</span> : null}
    </div>
  );
}
