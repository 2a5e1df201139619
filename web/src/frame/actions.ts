// `performAction`: the one runner behind keys, menus, buttons and the palette. The shared
// rules live here; a feature registers the final effect of its own actions with `handleAction`.

import { settings, useStore, type StoreState, type ViewFlag } from "../store";
import { visibleRows } from "../store/selection";
import { isAdjusted } from "../library/browse";
import { actionDef } from "./registry";
import { updateBlocking } from "./update";

export type ActionHandler = (targets: string[], extend: boolean) => unknown;
/** Handlers per id, latest last: the latest one runs, and removing it gives the id back to the one before. */
const handlers = new Map<string, ActionHandler[]>();

/** Lets a screen give its own actions their effect; returns the remover. */
export function handleAction(id: string, fn: ActionHandler): () => void {
  handlers.set(id, [...(handlers.get(id) ?? []), fn]);
  return () => {
    const left = (handlers.get(id) ?? []).filter((h) => h !== fn);
    if (left.length) handlers.set(id, left);
    else handlers.delete(id);
  };
}

const handlerOf = (id: string): ActionHandler | undefined => handlers.get(id)?.at(-1);

export interface ToolDef {
  /** The store's name of the tool. */
  tool: string;
  /** The tab its controls live in. */
  tab?: string;
  /** For the "colorpick" tool: the pick target it arms. */
  pick?: string;
  /** For the "heal" tool: the repair mode it starts in. */
  healMode?: string;
}

/** Tools by action id, latest registration winning as for handlers. */
const tools = new Map<string, ToolDef[]>();

/** Lets a screen add tools its action ids switch on; returns the remover. */
export function handleTools(defs: Record<string, ToolDef>): () => void {
  for (const [id, def] of Object.entries(defs)) tools.set(id, [...(tools.get(id) ?? []), def]);
  return () => {
    for (const [id, def] of Object.entries(defs)) {
      const left = (tools.get(id) ?? []).filter((d) => d !== def);
      if (left.length) tools.set(id, left);
      else tools.delete(id);
    }
  };
}

export const autoNextOn = (): boolean => settings.autoNext.read();

type Store = { getState: () => StoreState; setState: (p: Partial<StoreState>) => void };

const TOOLS: Record<string, string> = {
  "tool.select": "select", "tool.hand": "hand", "tool.loupe": "loupe", "tool.original": "original", "tool.zoom": "zoom",
  "tool.crop": "crop", "tool.straighten": "level", "tool.keystone": "keystone", "tool.spot": "heal",
  "tool.wb": "wb", "tool.colorpick": "colorpick",
  "tool.tat": "tat", "tool.readout": "readout", "tool.keyline": "keyline", "tool.aierase": "aierase", "tool.normalize": "normalize",
  "tool.copyapply": "copyapply", "tool.brush": "brush", "tool.erase": "erase", "tool.linear": "linear",
  "tool.radial": "radial", "tool.annotate": "annotate",
};

/** The tab a tool's controls live in. */
const TOOL_TABS: Record<string, string> = {
  crop: "crop", level: "crop", keystone: "crop", keyline: "crop", heal: "local", aierase: "local",
  wb: "color", brush: "local", erase: "local", linear: "local", radial: "local", annotate: "meta",
};

/** Eyedroppers and repair modes: a tool armed for a target or a mode, by action id. */
const PICKS: Record<string, ToolDef> = {
  "tool.curvepick": { tool: "colorpick", pick: "curve", tab: "exposure" },
  "pick.levelW": { tool: "colorpick", pick: "levelW", tab: "exposure" },
  "pick.levelB": { tool: "colorpick", pick: "levelB", tab: "exposure" },
  "tool.healmask": { tool: "heal", healMode: "heal", tab: "local" },
  "tool.clonemask": { tool: "heal", healMode: "clone", tab: "local" },
};

// The frame's own tools, the first of each id's list.
handleTools({ ...Object.fromEntries(Object.entries(TOOLS).map(([id, tool]) => [id, { tool, tab: TOOL_TABS[tool] }])), ...PICKS });

/** The tab the controls of a tool live in, by the latest registration naming the tool. */
function tabOfTool(tool: string): string | undefined {
  let tab: string | undefined;
  for (const defs of tools.values()) for (const d of defs) if (d.tool === tool && d.tab) tab = d.tab;
  return tab;
}

const BACKGROUNDS: Record<string, string | null> = {
  "view.bg1": "0,0,0", "view.bg2": "1,1,1", "view.bg3": "0.2,0.2,0.21", "view.bg4": "0.45,0.45,0.46",
  "view.bg5": "0.72,0.72,0.73", "view.bg6": null,
};

const ZOOMS: Record<string, number | "fit"> = { "zoom.fit": "fit", "zoom.100": 1, "zoom.200": 2, "zoom.400": 4, "zoom.800": 8, "zoom.1600": 16 };
const THUMBS: Record<string, number> = { "thumb.xs": 90, "thumb.s": 120, "thumb.m": 160, "thumb.l": 220, "thumb.xl": 300 };

/** One zoom-in step: ×1.5 up to 4, starting from 0.25 at "fit". */
export function zoomIn(z: "fit" | number): number {
  return Math.min(4, (z === "fit" ? 0.25 : z) * 1.5);
}
/** One zoom-out step: ÷1.5, back to "fit" below 0.12. */
export function zoomOut(z: "fit" | number): "fit" | number {
  if (z === "fit") return "fit";
  const n = z / 1.5;
  return n < 0.12 ? "fit" : n;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The visible tool tabs in the user's order; the tool panel replaces this when it mounts. */
let visibleTabs: () => string[] = () => ["library", "crop", "styles", "adjust", "quick", "exposure", "color", "detail", "local", "portrait", "export", "tether", "meta"];
export function setVisibleTabs(fn: () => string[]): void {
  visibleTabs = fn;
}

function editable(el: Element | null): "field" | "text" | null {
  if (!el) return null;
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA") return "field";
  if ((el as HTMLElement).isContentEditable) return "text";
  return null;
}

function step(store: Store, by: number, extend: boolean): void {
  const s = store.getState();
  const rows = visibleRows(s).map((r) => r.path);
  if (!rows.length) return;
  const at = s.current ? rows.indexOf(s.current) : -1;
  const next = rows[clamp(at < 0 ? 0 : at + by, 0, rows.length - 1)];
  if (next && next !== s.current) void s.setCurrent(next, extend ? "range" : undefined);
}

function jumpTo(store: Store, index: number, extend: boolean): void {
  const s = store.getState();
  const rows = visibleRows(s).map((r) => r.path);
  const next = rows[clamp(index < 0 ? rows.length - 1 : index, 0, rows.length - 1)];
  if (next) void s.setCurrent(next, extend ? "range" : undefined);
}

function seek(store: Store, by: 1 | -1, test: (s: StoreState, path: string) => boolean, none: string): void {
  const s = store.getState();
  const rows = visibleRows(s).map((r) => r.path);
  const at = s.current ? rows.indexOf(s.current) : -1;
  for (let i = 1; i <= rows.length; i++) {
    const p = rows[(((at + by * i) % rows.length) + rows.length) % rows.length];
    if (p !== s.current && test(s, p)) {
      void s.setCurrent(p);
      return;
    }
  }
  s.say(none);
}

function brushStep(store: Store, id: string): void {
  const s = store.getState();
  const grow = id === "brush.bigger" ? 1.2 : 1 / 1.2;
  if (id === "brush.softer" || id === "brush.harder") {
    const d = id === "brush.harder" ? 0.1 : -0.1;
    s.setBrushes({ brush: { hardness: clamp(Math.round((s.brush.hardness + d) * 10) / 10, 0, 1) } });
    return;
  }
  if (s.tool === "liquify") s.setBrushes({ liqBrush: { size: clamp(s.liqBrush.size * grow, 0.005, 0.5) } });
  else if (s.tool === "heal" || s.tool === "spot" || s.tool === "healmask" || s.tool === "clonemask")
    s.setBrushes({ heal: { size: clamp(s.heal.size * grow, 0.002, 0.2) } });
  else s.setBrushes({ brush: { size: clamp(s.brush.size * grow, 0.002, 0.3) } });
}

const VIEW_FIELDS: Record<string, ViewFlag> = {
  "view.before": "before", "view.clip": "clip", "view.guides": "guides", "view.mask": "showMask",
  "view.focus": "focusMask", "view.compare": "compare", "view.grid": "grid", "view.range": "viewRange",
  "view.proofMargin": "proofMargin", "view.slideshow": "slideshow",
};

const TAGS: Record<string, string | null> = {
  "tag.red": "red", "tag.yellow": "yellow", "tag.green": "green", "tag.blue": "blue", "tag.purple": "purple", "tag.none": null,
};

/**
 * Runs one action. `targets` (image addresses) go to the rating, label and pick actions and
 * default to the selection; `extend` makes navigation extend the selection.
 */
export function performAction(id: string, targets?: string[], extend = false, store: Store = useStore): boolean {
  if (updateBlocking()) return false;
  const s = store.getState();
  const doc = typeof document !== "undefined" ? document : null;

  if (id === "edit.undo" || id === "edit.redo" || id === "sel.all") {
    const kind = editable(doc?.activeElement ?? null);
    if (kind === "field") {
      // The browser's own undo and select-all act on the field's text.
      doc!.execCommand(id === "edit.undo" ? "undo" : id === "edit.redo" ? "redo" : "selectAll");
      return true;
    }
    if (kind === "text") {
      if (id === "sel.all") doc!.execCommand("selectAll");
      else {
        const el = doc!.activeElement!;
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "z", code: "KeyZ", ctrlKey: true, metaKey: true, shiftKey: id === "edit.redo", bubbles: true }));
      }
      return true;
    }
  }

  const custom = handlerOf(id);
  const tgt = targets ?? (s.selected.length ? s.selected : s.current ? [s.current] : []);

  const def = tools.get(id)?.at(-1);
  if (def?.pick || def?.healMode) {
    const on = s.tool === def.tool && (!def.pick || s.pickTarget === def.pick) && (!def.healMode || s.heal.mode === def.healMode);
    if (!on && def.pick) store.setState({ pickTarget: def.pick });
    if (!on && def.healMode) s.setBrushes({ heal: { mode: def.healMode } });
    s.setTool(on ? "hand" : def.tool, on ? undefined : def.tab);
    return true;
  }
  const tool = def?.tool;
  if (tool) {
    const next = s.tool === tool ? "hand" : tool;
    s.setTool(next, tabOfTool(next));
    return true;
  }

  const rate = /^rate\.([0-5])$/.exec(id);
  if (rate) {
    void s.setMeta({ rating: Number(rate[1]) }, tgt);
    if (autoNextOn()) step(store, 1, false);
    return true;
  }
  if (id in TAGS) {
    void s.setMeta({ label: TAGS[id] }, tgt);
    return true;
  }
  if (id === "meta.pick") {
    const cur = s.current ? s.sidecars[s.current]?.meta?.pick : false;
    void s.setMeta({ pick: !cur }, tgt);
    return true;
  }
  const stars = /^filter\.stars\.([0-5])$/.exec(id);
  if (stars) {
    const n = Number(stars[1]);
    s.setFilterRating(n);
    return true;
  }
  const tab = /^tab\.([1-7])$/.exec(id);
  if (tab) {
    const t = visibleTabs()[Number(tab[1]) - 1];
    if (t) s.showTab(t);
    return true;
  }

  switch (id) {
    case "nav.prev":
      return step(store, -1, extend), true;
    case "nav.next":
      return step(store, 1, extend), true;
    case "nav.prevPage":
      return step(store, -12, extend), true;
    case "nav.nextPage":
      return step(store, 12, extend), true;
    case "nav.first":
      return jumpTo(store, 0, extend), true;
    case "nav.last":
      return jumpTo(store, -1, extend), true;
    case "nav.nextUnrated":
    case "nav.prevUnrated":
      return seek(store, id === "nav.nextUnrated" ? 1 : -1, (st, p) => !(st.sidecars[p]?.meta?.rating ?? 0), "별점 없는 사진이 더 없어요"), true;
    case "nav.nextUnedited":
      return seek(store, 1, (st, p) => !isAdjusted(st.sidecars[p]?.adjust), "보정 안 한 사진이 더 없어요"), true;
    case "nav.nextUnlabeled":
      return seek(store, 1, (st, p) => !st.sidecars[p]?.meta?.label, "라벨 없는 사진이 더 없어요"), true;
    case "brush.smaller":
    case "brush.bigger":
    case "brush.softer":
    case "brush.harder":
      return brushStep(store, id), true;
    case "zoom.in":
    case "zoom.out":
      if (s.grid) {
        const size = s.browse.thumbSize ?? 160;
        s.setBrowse({ thumbSize: clamp(Math.round(id === "zoom.in" ? size * 1.2 : size / 1.2), 80, 320) });
      } else s.setView({ zoom: id === "zoom.in" ? zoomIn(s.zoom) : zoomOut(s.zoom) });
      return true;
    case "thumb.smaller":
    case "thumb.bigger":
      s.setBrowse({ thumbSize: clamp((s.browse.thumbSize ?? 160) + (id === "thumb.bigger" ? 20 : -20), 80, 320) });
      return true;
    case "win.browserPos": {
      const order = ["bottom", "right", "left"];
      const next = order[(order.indexOf(s.browserPos) + 1) % order.length];
      s.setLayout({ browserPos: next });
      return true;
    }
    case "win.toolsPos": {
      const next = s.toolsSide === "left" ? "right" : "left";
      s.setLayout({ toolsSide: next });
      return true;
    }
    case "win.browser":
      return s.toggleView("hideBrowser"), true;
    case "win.tools":
      return s.toggleView("hideTools"), true;
    case "tab.prev":
    case "tab.next": {
      const tabs = visibleTabs();
      if (!tabs.length) return true;
      const at = tabs.indexOf(s.tab);
      const by = id === "tab.next" ? 1 : -1;
      s.showTab(tabs[(((at < 0 ? 0 : at + by) % tabs.length) + tabs.length) % tabs.length]);
      return true;
    }
    case "sel.all":
      s.selectAll();
      s.say(`${store.getState().selected.length}장 선택`);
      return true;
    case "sel.none":
      s.select(s.current ? [s.current] : []);
      return true;
    case "sel.invert": {
      const rows = visibleRows(s).map((r) => r.path);
      const sel = rows.filter((p) => !s.selected.includes(p));
      s.select(sel, `${sel.length}장 선택`);
      return true;
    }
    case "view.info": {
      const on = !s.viewInfo;
      s.setLayout({ viewInfo: on });
      return true;
    }
    case "edit.undo":
      return s.undo(), true;
    case "edit.redo":
      return s.redo(), true;
  }

  if (id in ZOOMS) return s.setView({ zoom: ZOOMS[id] }), true;
  if (id in THUMBS) return s.setBrowse({ thumbSize: THUMBS[id] }), true;
  if (id in BACKGROUNDS) return s.setView({ viewerBg: BACKGROUNDS[id] }), true;
  if (!custom && id in VIEW_FIELDS) {
    const f = VIEW_FIELDS[id];
    s.toggleView(f);
    return true;
  }
  if (custom) {
    void Promise.resolve()
      .then(() => custom(tgt, extend))
      .catch((e: unknown) => store.getState().say(e instanceof Error ? e.message : String(e)));
    return true;
  }
  // Unknown ids, and actions whose screen has not registered yet, do nothing.
  return !!actionDef(id) && false;
}
