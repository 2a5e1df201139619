// The frame's own actions and the shell's menu clicks and drops, wired to `performAction`.

import { useStore } from "../store";
import { performAction } from "./actions";
import { registerFeature } from "./features";
import { openDropped } from "./drop";
import { openPalette } from "./palette";
import { sendMenu } from "./menu";
import { shellOps } from "./shellOps";
import { notify } from "./dialogs";
import { openStatusLog } from "./statusLog";
import { stepUiSize } from "./uiScale";
import { updateBlocking } from "./update";
import { api } from "../core/api";
import { create } from "zustand";
import { HIDE_FAILED, OPEN_FAILED, reported } from "./report";
import { openShortcuts } from "./ShortcutsDialog";
import { addGuide, setGuides, toggleLabReadout } from "./viewerControls";
import { applyWorkspaceNumber, saveCurrentWorkspace } from "./workspaces";

export const useDropOverlay = create<{ on: boolean }>()(() => ({ on: false }));

/** The frame's own actions, as one feature. */
export function registerFrameActions(): () => void {
  const st = () => useStore.getState();
  return registerFeature({
    actions: {
      palette: () => openPalette(),
      "win.activity": () => openStatusLog(),
      "ui.bigger": () => stepUiSize(1),
      "ui.smaller": () => stepUiSize(-1),
      "ui.reset": () => stepUiSize(0),
      // G: between the grid and the viewer.
      "view.viewer": () => st().setView({ grid: !st().grid }),
      "view.full": () => {
        const s = st();
        const on = !(s.hideTools && s.hideBrowser);
        s.setView({ hideTools: on, hideBrowser: on });
      },
      "file.open": async () => {
        const p = await api.pickFolder();
        if (p) await st().openFolder(p);
      },
      "file.sync": () => st().refreshFolder(),
      "adj.copy": () => st().copy(),
      "adj.apply": (t) => st().paste(t),
      "adj.reset": () => st().reset(),
      "file.selects": () => st().moveSelected("Selects"),
      "file.trash": () => st().moveSelected("Trash"),
      help: () => openShortcuts(),
      "view.lab": () => toggleLabReadout(),
      ...Object.fromEntries([1, 2, 3, 4, 5].map((n) => [`ws.${n}`, () => applyWorkspaceNumber(n)])),
      "ws.save": () => saveCurrentWorkspace(),
      "guide.addH": () => addGuide("h"),
      "guide.addV": () => addGuide("v"),
      "guide.reset": () => setGuides({ h: [], v: [] }),
      "variant.promote": () => st().moveVariant(-1),
      "variant.demote": () => st().moveVariant(1),
      "variant.new": () => st().newVariant(false),
      "variant.clone": () => st().newVariant(true),
      "sel.sameImage": () => {
        const cur = st().current;
        if (!cur) return;
        const base = cur.split("#")[0];
        const picked = st().images.filter((i) => i.path.split("#")[0] === base).map((i) => i.path);
        st().select(picked, `${picked.length}장 선택`);
      },
    },
  });
}

/** Menu clicks from the shell: action ids, recent folders, the licences entry. */
export function listenMenu(): () => void {
  const offMenu = shellOps.onMenu((id) => {
    // Nothing in the menu runs while the update screen covers the page.
    if (updateBlocking()) return;
    if (id.startsWith("open:")) void reported(OPEN_FAILED, () => useStore.getState().openFolder(id.slice(5)));
    else if (id === "edit.cut" || id === "edit.copy" || id === "edit.paste") document.execCommand(id.slice(5));
    else if (id === "app.hide") void reported(HIDE_FAILED, () => shellOps.hideMainWindow());
    else if (id === "app.about") void notify("Halvane Studio");
    else performAction(id);
  });
  const rebuild = () => void sendMenu();
  window.addEventListener("halvane-keymap", rebuild);
  return () => {
    offMenu();
    window.removeEventListener("halvane-keymap", rebuild);
  };
}

/** Drops from the system: the overlay while hovering, the opening routine on drop. */
export function listenDrops(): () => void {
  // The shell names the dragged paths only on the drop, so any hovering drag shows the overlay.
  return shellOps.onDrop(({ type, paths }) => {
    useDropOverlay.setState({ on: type === "enter" || type === "over" });
    if (type === "drop" && paths.length) void openDropped(paths);
  });
}
