// A tool's values: reset, copy to the page-wide tool clipboard, paste, apply to the other
// selected photos, and the tool presets kept in "halvane.toolPresets".

import { settings } from "../store/settings";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import { ask } from "../frame/dialogs";
import { openContextMenu, type ContextItem } from "../frame/contextMenu";
import { useStore } from "../store";
import { lsJson, lsSet } from "../store/local";
import { fieldsFor, setPath, valuesAt } from "./paths";
import { setFields } from "./edit";

export const TOOL_PRESETS_KEY = settings.toolPresets.key;

export interface ToolPreset {
  name: string;
  values: Record<string, unknown>;
}

let toolClipboard: { tool: string; values: Record<string, unknown> } | null = null;

/** What the tool clipboard holds (tests and the paste entry). */
export const toolClip = () => toolClipboard;
export const clearToolClip = (): void => void (toolClipboard = null);

/** The plain default of each path. */
export function defaultsOf(paths: readonly string[]): Record<string, unknown> {
  return valuesAt(defaultAdjust(), paths);
}

/** Sets the given values (by path) on the current photo and commits. */
export function resetFields(values: Record<string, unknown>): void {
  setFields(values);
}

/** The current record with the values laid over it (a preview that is never stored). */
export function recordWith(adjust: Adjust, values: Record<string, unknown>): Adjust {
  const next = JSON.parse(JSON.stringify(adjust)) as Adjust;
  for (const [p, v] of Object.entries(values)) setPath(next, p, v);
  return next;
}

/** Other photos of the selection than the current one. */
export function othersSelected(): string[] {
  const s = useStore.getState();
  return s.selected.filter((a) => a !== s.current);
}

/**
 * Writes the values into each photo, keeping its other fields: every top-level field the
 * paths touch starts as that photo's own value.
 */
export async function applyFieldsTo(values: Record<string, unknown>, photos: readonly string[], name: string): Promise<void> {
  const st = useStore.getState();
  for (const photo of photos) {
    const rec = await st.ensureSidecar(photo);
    await useStore.getState().applyPreset({ name, adjust: fieldsFor(rec.adjust, values) }, [photo]);
  }
  if (photos.length) useStore.getState().say(`"${name}"을(를) ${photos.length}장에 적용했어요 (⌘Z 되돌리기)`);
}

export function readToolPresets(tool: string): ToolPreset[] {
  const all = lsJson<unknown>(TOOL_PRESETS_KEY, {});
  const list = all && typeof all === "object" && !Array.isArray(all) ? (all as Record<string, unknown>)[tool] : null;
  if (!Array.isArray(list)) return [];
  return list.filter((p): p is ToolPreset => !!p && typeof p === "object" && typeof (p as ToolPreset).name === "string" && !!(p as ToolPreset).values && typeof (p as ToolPreset).values === "object");
}

function writeToolPresets(tool: string, list: ToolPreset[]): void {
  const all = lsJson<unknown>(TOOL_PRESETS_KEY, {});
  const next = all && typeof all === "object" && !Array.isArray(all) ? { ...(all as Record<string, unknown>) } : {};
  next[tool] = list;
  lsSet(TOOL_PRESETS_KEY, JSON.stringify(next));
}

const currentValues = (paths: readonly string[]): Record<string, unknown> | null => {
  const s = useStore.getState();
  const adj = s.current ? s.sidecars[s.current]?.adjust : undefined;
  return adj ? valuesAt(adj, paths) : null;
};

const previewWith = (values: Record<string, unknown> | null) => {
  const s = useStore.getState();
  const adj = s.current ? s.sidecars[s.current]?.adjust : undefined;
  useStore.setState({ previewAdjust: values && adj ? recordWith(adj, values) : null });
};

function copyItems(tool: string, label: string, paths: readonly string[]): ContextItem[] {
  const others = othersSelected();
  const n = others.length;
  const clip = toolClipboard && toolClipboard.tool === tool ? toolClipboard : null;
  return [
    {
      label: n ? `선택한 사진에 적용 (${n}장)` : "선택한 사진에 적용",
      disabled: !n,
      run: () => {
        const v = currentValues(paths);
        if (v) return applyFieldsTo(v, others, label);
      },
    },
    {
      label: "이 도구 값 복사",
      run: () => {
        const v = currentValues(paths);
        if (!v) return;
        toolClipboard = { tool, values: v };
        useStore.getState().say(`${label} 값을 복사했어요`);
      },
    },
    {
      label: n ? `붙여넣기 (이 사진 + ${n}장)` : "붙여넣기",
      disabled: !clip,
      run: async () => {
        if (!clip) return;
        setFields(clip.values);
        if (n) await applyFieldsTo(clip.values, others, label);
      },
    },
  ];
}

function presetItems(tool: string, label: string, paths: readonly string[]): ContextItem[] {
  const presets = readToolPresets(tool);
  const items: ContextItem[] = [{ heading: presets.length ? "프리셋" : "저장한 프리셋 없음" }];
  for (const p of presets) {
    items.push({
      label: p.name,
      preview: (on) => previewWith(on ? p.values : null),
      run: () => {
        useStore.setState({ previewAdjust: null });
        setFields(p.values);
      },
    });
  }
  items.push({
    label: "지금 값을 프리셋으로 저장…",
    run: async () => {
      const v = currentValues(paths);
      if (!v) return;
      const name = await ask(`${label} 프리셋 이름`);
      if (!name) return;
      writeToolPresets(tool, [...readToolPresets(tool).filter((x) => x.name !== name), { name, values: v }]);
      useStore.getState().say(`${label} 프리셋 "${name}"을 저장했어요`);
    },
  });
  if (presets.length) {
    items.push({
      label: "프리셋 지우기…",
      run: () => {
        const list: ContextItem[] = [{ heading: `${label} 프리셋 지우기` }];
        for (const p of readToolPresets(tool)) {
          list.push({ label: p.name, danger: true, run: () => writeToolPresets(tool, readToolPresets(tool).filter((x) => x.name !== p.name)) });
        }
        openContextMenu(lastAt, list);
      },
    });
  }
  return items;
}

let lastAt = { clientX: 0, clientY: 0 };

/** The menu of a tool's values: "copy", "presets", or "all" of them. */
export function toolMenuItems(tool: string, label: string, paths: readonly string[], part: "all" | "copy" | "presets"): ContextItem[] {
  if (part === "copy") return copyItems(tool, label, paths);
  if (part === "presets") return presetItems(tool, label, paths);
  return [...copyItems(tool, label, paths), "sep", ...presetItems(tool, label, paths)];
}

export function toolMenu(e: { clientX: number; clientY: number; preventDefault?: () => void }, tool: string, label: string, paths: readonly string[], part: "all" | "copy" | "presets"): void {
  lastAt = { clientX: e.clientX, clientY: e.clientY };
  openContextMenu(e, toolMenuItems(tool, label, paths, part));
}
