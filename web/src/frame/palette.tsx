// The command palette: every action, recent folder, album and preset, found by words or by
// the initial consonants of Korean words.

import { useEffect, useMemo, useRef, useState } from "react";
import { create } from "zustand";
import { tr } from "../i18n";
import { textScore } from "../library/browse";
import { settings, useStore } from "../store";
import { performAction } from "./actions";
import { keyLabel, loadKeymap, type KeyMap } from "./keys";
import { ACTIONS } from "./registry";

export interface PaletteEntry {
  id: string;
  label: string;
  group: string;
  key?: string;
  run: () => unknown;
}

export const PALETTE_USE = settings.paletteUse.key;
const MAX_SHOWN = 60;

type Source = () => PaletteEntry[];
const sources = new Set<Source>();

/** Lets a screen add its own entries (tool tabs, sections, styles). */
export function addPaletteSource(fn: Source): () => void {
  sources.add(fn);
  return () => sources.delete(fn);
}

export function lastTwo(path: string): string {
  return path.replace(/\/+$/, "").split("/").filter(Boolean).slice(-2).join(" / ");
}

export function paletteEntries(map: KeyMap = loadKeymap()): PaletteEntry[] {
  const s = useStore.getState();
  const out: PaletteEntry[] = ACTIONS.filter((a) => a.id !== "palette").map((a) => ({
    id: a.id,
    label: tr(a.label),
    group: tr(a.group),
    key: map[a.id],
    run: () => performAction(a.id),
  }));
  for (const p of settings.recent.read())
    out.push({ id: `folder:${p}`, label: tr(`폴더 열기: ${lastTwo(p)}`), group: "", run: () => s.openFolder(p) });
  for (const a of s.albums) out.push({ id: `album:${a.name}`, label: tr(`앨범: ${a.name}`), group: "", run: () => useStore.getState().setAlbum(a) });
  for (const p of s.presets)
    out.push({
      id: `style:${p.name}`,
      label: tr(`스타일 적용: ${p.name}`),
      group: "",
      run: () => {
        const st = useStore.getState();
        return st.applyPreset(p, st.selected.length ? st.selected : st.current ? [st.current] : []);
      },
    });
  for (const src of sources) out.push(...src());
  return out;
}

export function paletteCounts(): Record<string, number> {
  return settings.paletteUse.read();
}

/** Entries that answer the query, best first, then the most used. */
export function queryPalette(entries: PaletteEntry[], query: string, counts: Record<string, number> = {}): PaletteEntry[] {
  const scored: { e: PaletteEntry; score: number; uses: number; i: number }[] = [];
  entries.forEach((e, i) => {
    const score = textScore(query, `${e.label} ${e.group}`);
    if (score > 0) scored.push({ e, score, uses: typeof counts[e.id] === "number" ? counts[e.id] : 0, i });
  });
  scored.sort((a, b) => b.score - a.score || b.uses - a.uses || a.i - b.i);
  return scored.slice(0, MAX_SHOWN).map((x) => x.e);
}

export function runEntry(e: PaletteEntry): void {
  const counts = paletteCounts();
  counts[e.id] = (typeof counts[e.id] === "number" ? counts[e.id] : 0) + 1;
  settings.paletteUse.write(counts);
  usePalette.setState({ open: false });
  void Promise.resolve().then(e.run);
}

export const usePalette = create<{ open: boolean }>()(() => ({ open: false }));
export const openPalette = (): void => usePalette.setState({ open: true });

export function CommandPalette() {
  const open = usePalette((s) => s.open);
  const [query, setQuery] = useState("");
  const [at, setAt] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const entries = useMemo(() => (open ? paletteEntries() : []), [open]);
  const shown = useMemo(() => queryPalette(entries, query, paletteCounts()), [entries, query]);
  useEffect(() => {
    if (open) {
      setQuery("");
      setAt(0);
      queueMicrotask(() => input.current?.focus());
    }
  }, [open]);
  if (!open) return null;
  const close = () => usePalette.setState({ open: false });
  return (
    <div className="palette-back" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="palette" data-testid="palette">
        <input
          ref={input}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setAt(0);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "ArrowDown") setAt((i) => Math.min(shown.length - 1, i + 1));
            else if (e.key === "ArrowUp") setAt((i) => Math.max(0, i - 1));
            else if (e.key === "Escape") close();
            else if (e.key === "Enter" && !e.nativeEvent.isComposing && shown[at]) runEntry(shown[at]);
            else return;
            e.preventDefault();
          }}
        />
        <div className="palette-list">
          {shown.length === 0 ? (
            <div className="palette-empty">찾는 기능이 없어요</div>
          ) : (
            shown.map((e, i) => (
              <div key={e.id} className={i === at ? "palette-row on" : "palette-row"} onClick={() => runEntry(e)} onPointerEnter={() => setAt(i)}>
                <span>{e.label}</span>
                <span className="palette-group">{e.group}</span>
                {e.key ? <span className="palette-key">{keyLabel(e.key)}</span> : null}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
