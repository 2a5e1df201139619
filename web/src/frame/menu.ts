// The native application menu, built from the action registry and sent to the shell.

import { tr } from "../i18n";
import { api } from "../core/api";
import { settings } from "../store";
import { keyLabel, loadKeymap, splitKey, type KeyMap } from "./keys";
import { actionDef } from "./registry";
import { lastTwo } from "./palette";
import { shellOps, type MenuEntry } from "./shellOps";

export type MenuItem =
  | { type: "action"; id: string; label: string; accelerator?: string }
  | { type: "separator" }
  | { type: "system"; role: "about" | "cut" | "copy" | "paste" | "hide" | "hideOthers" | "showAll" | "quit" | "minimize"; label: string }
  | { type: "item"; id: string; label: string; enabled?: boolean }
  | { type: "submenu"; label: string; items: MenuItem[] };

const SEP = "-";
type Spec = string | { sub: string; items: Spec[] } | { special: string };

const MENUS: [string, Spec[]][] = [
  ["파일", ["file.newSession", "file.newCatalog", "file.addFolder", SEP, "file.open", "file.openSession", { special: "recent" }, SEP,
    "file.import", "file.export", "file.process", "file.print", "adj.exportLut", "file.revealExport", SEP, "file.reveal", "file.openWith",
    "file.editWith", "file.chooseApp", SEP, "file.selects", "file.trash", "file.delete", "file.deleteDisk", "file.emptyTrash", SEP,
    "file.regenerate", "file.sync", "meta.load", "meta.sync", "file.lrXmp"]],
  ["편집", ["edit.undo", "edit.redo", SEP, { special: "cut" }, { special: "copy" }, { special: "paste" }, SEP, "adj.copy", "adj.apply",
    "img.copy", "adj.fromPrev", "adj.copyApply", SEP, "sel.all", "sel.none", "sel.invert", SEP, "palette"]],
  ["이미지", ["variant.new", "variant.clone", "snap.save", "variant.promote", "variant.demote", SEP, "rot.left", "rot.right", "rot.auto",
    "rot.autoSel", SEP, "img.hdr", "img.pano", "img.focus", SEP, "img.rename", "img.batchRename", "img.moveTo", SEP,
    "meta.copyPrimary", "meta.copyKeywords", "meta.changeTime"]],
  ["조정", ["adj.auto", "adj.autoLevels", "wb.auto", "wb.face", SEP, "adj.reset", "adj.resetKeep", "crop.reset", "crop.ai", SEP,
    "exp.up", "exp.down", "con.up", "con.down", "sat.up", "sat.down", "wb.kUp", "wb.kDown", "wb.tUp", "wb.tDown", SEP,
    "look.ref", "look.match", "dust.auto", "retouch.skin", "retouch.eyes"]],
  ["레이어", ["layer.newEmpty", "layer.newFilled", "layer.fromBase", "layer.duplicate", "layer.delete", SEP, "layer.toggle",
    "layers.toggleAll", "layer.up", "layer.down", "layer.opUp", "layer.opDown", "layer.bg", SEP, "mask.subject", "mask.background",
    "mask.people", "mask.luma", "mask.fill", "mask.clear", "mask.invert", "mask.feather", "mask.refine", "mask.fade", SEP,
    "layer.copySel", "layer.saveStyleBrush"]],
  ["선택", ["sel.all", "sel.none", "sel.invert", SEP, "sel.primary", "sel.primaryVariants", "sel.noPrimary", "sel.sameImage",
    "sel.sameTag", "sel.sameRating", "sel.sameDay", "sel.sameCamera", "sel.sameLens", "sel.sameLook", "sel.sameOrient", "sel.shake",
    "sel.byList", SEP, { sub: "별점", items: ["rate.0", "rate.1", "rate.2", "rate.3", "rate.4", "rate.5"] },
    { sub: "색 라벨", items: ["tag.red", "tag.yellow", "tag.green", "tag.blue", "tag.purple", "tag.none"] }, "meta.pick", SEP,
    { sub: "별점 필터", items: ["filter.stars.0", "filter.stars.1", "filter.stars.2", "filter.stars.3", "filter.stars.4", "filter.stars.5"] },
    "filter.open", "search.focus"]],
  ["카메라", ["cap.capture", "cap.af", "cap.decrement", SEP, "cap.autoSelect", "cap.hotUse", "cap.hotPick", "cap.setCounter",
    "cap.resetCounter", "cap.composition"]],
  ["보기", ["view.before", "view.split", "view.full", "view.grid", "view.compare", "view.culling", "view.slideshow", SEP,
    "zoom.fit", "zoom.100", "zoom.in", "zoom.out", SEP, "view.clip", "view.info", "view.guides", "view.proofing", "view.faces",
    "view.focus", "view.mask", SEP, { sub: "정렬", items: ["sort.name", "sort.date", "sort.rating", "sort.label", "sort.size", "sort.type", "sort.custom", SEP, "sort.desc"] },
    SEP, "ui.bigger", "ui.smaller", "ui.reset"]],
  ["창", ["win.browser", "win.browserPos", "win.tools", "win.toolsPos", SEP, "tab.prev", "tab.next", "tabs.showAll", SEP,
    "ws.1", "ws.2", "ws.3", "ws.4", "ws.5", "ws.save", SEP, { special: "showMain" }, SEP, "win.activity"]],
  ["도움말", ["help", "palette", "app.licenses"]],
];

const ACCEL_KEYS: Record<string, string> = {
  "=": "Equal", "-": "Minus", ",": "Comma", ".": "Period", backslash: "Backslash", "/": "Slash", "[": "BracketLeft",
  "]": "BracketRight", backspace: "Backspace", enter: "Enter", arrowleft: "Left", arrowright: "Right", arrowup: "Up",
  arrowdown: "Down", home: "Home", end: "End", "+": "Plus", delete: "Delete",
};
const ACCEL_MODS: [string, string][] = [["cmd", "Cmd"], ["ctrl", "Ctrl"], ["alt", "Alt"], ["shift", "Shift"]];

/** The accelerator of a key string, or null when the key is shown in the label instead. */
export function accelerator(key: string): string | null {
  if (!key) return null;
  const { mods, key: k } = splitKey(key);
  const fn = /^f\d{1,2}$/.test(k);
  if (!fn && !mods.has("cmd") && !mods.has("ctrl") && !mods.has("alt")) return null;
  const parts = ACCEL_MODS.filter(([m]) => mods.has(m)).map(([, name]) => name);
  parts.push(ACCEL_KEYS[k] ?? k.toUpperCase());
  return parts.join("+");
}

function actionItem(id: string, map: KeyMap): MenuItem | null {
  const def = actionDef(id);
  if (!def) return null;
  const key = map[id] ?? def.key;
  const acc = accelerator(key);
  const label = tr(def.label);
  if (acc) return { type: "action", id, label, accelerator: acc };
  return { type: "action", id, label: key ? `${label}   ${keyLabel(key)}` : label };
}

function build(specs: Spec[], map: KeyMap, recent: string[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const s of specs) {
    if (s === SEP) out.push({ type: "separator" });
    else if (typeof s === "string") {
      const item = actionItem(s, map);
      if (item) out.push(item);
    } else if ("sub" in s) out.push({ type: "submenu", label: tr(s.sub), items: build(s.items, map, recent) });
    else if (s.special === "recent")
      out.push({
        type: "submenu",
        label: tr("최근 자료 열기"),
        items: recent.length
          ? recent.map((p) => ({ type: "item" as const, id: `open:${p}`, label: lastTwo(p) }))
          : [{ type: "item", id: "recent.none", label: tr("(없음)"), enabled: false }],
      });
    else if (s.special === "showMain") out.push({ type: "item", id: "win.showMain", label: tr("메인 창 보기") });
    else if (s.special === "minimize") out.push({ type: "system", role: "minimize", label: tr("최소화") });
    else {
      const labels: Record<string, string> = { cut: "잘라내기", copy: "복사", paste: "붙여넣기" };
      out.push({ type: "system", role: s.special as "cut", label: tr(labels[s.special]) });
    }
  }
  return out;
}

/** The whole menu tree: the application menu, then the command menus. */
export function menuTree(map: KeyMap = loadKeymap()): { label: string; items: MenuItem[] }[] {
  const recent = settings.recent.read();
  // Hiding other applications and showing them all again has no counterpart on this desktop.
  const app: MenuItem[] = [
    { type: "system", role: "about", label: "About Halvane Studio" },
    { type: "item", id: "app.licenses", label: tr("오픈소스 라이선스") },
    { type: "separator" },
    { type: "system", role: "hide", label: tr("Halvane Studio 가리기") },
    { type: "separator" },
    { type: "system", role: "quit", label: tr("Halvane Studio 종료") },
  ];
  return [{ label: "Halvane Studio", items: app }, ...MENUS.map(([label, specs]) => ({ label: tr(label), items: build(specs, map, recent) }))];
}

/** Ids the page gives the system entries; "app.quit" and "win.showMain" the shell handles itself. */
export const SYSTEM_IDS: Record<string, string> = {
  about: "app.about", cut: "edit.cut", copy: "edit.copy", paste: "edit.paste", hide: "app.hide", quit: "app.quit",
  hideOthers: "app.hideOthers", showAll: "app.showAll", minimize: "win.minimize",
};

function entries(items: MenuItem[]): MenuEntry[] {
  return items.map((i): MenuEntry => {
    switch (i.type) {
      case "separator":
        return { separator: true };
      case "submenu":
        return { label: i.label, items: entries(i.items) };
      case "system":
        return { id: SYSTEM_IDS[i.role], label: i.label };
      case "item":
        return i.enabled === false ? { id: i.id, label: i.label, enabled: false } : { id: i.id, label: i.label };
      case "action":
        return i.accelerator ? { id: i.id, label: i.label, accelerator: i.accelerator } : { id: i.id, label: i.label };
    }
  });
}

/** The tree in the shell's form. */
export function menuEntries(map?: KeyMap): MenuEntry[] {
  return menuTree(map).map((m) => ({ label: m.label, items: entries(m.items) }));
}

export async function sendMenu(): Promise<void> {
  try {
    await shellOps.setMenu(menuEntries());
  } catch (e) {
    void api.log(`menu: ${e instanceof Error ? e.message : String(e)}`);
  }
}
