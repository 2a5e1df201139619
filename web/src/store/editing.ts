// Changing records: the current photo's adjustments (optionally spread to the selection), the
// per-photo undo history, the rating and label undo list, resets and the camera-JPEG match.

import type { JsonObject, JsonValue } from "../core/types";
import { defaultAdjust, normalizeMeta, type Adjust, type Meta } from "../develop/adjust";
import { realPath } from "./address";
import type { Ctx, MetaItem } from "./context";
import { produce } from "immer";
import { sameJson, sharedRecord, type SidecarRecord } from "./record";
import { infoOf } from "./selection";
import { HISTORY_MAX, pushPast as pushHistory } from "./history";
import type { History, StoreActions } from "./state";

export const META_UNDO_MAX = 200;

/** Keys that stay with their photo when an edit is spread to the selection. */
export const NEVER_SPREAD = new Set(["layers", "spots", "fills", "crop", "rotate", "flipH", "keystone", "jpegMatch"]);

const META_KEYS = ["rating", "label", "pick"] as const;

const isObj = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);
const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** Makes `target` hold exactly the keys and values of `source`. */
export function resetTo<T extends object>(target: T, source: T): T {
  const t = target as Record<string, unknown>;
  for (const k of Object.keys(t)) delete t[k];
  Object.assign(t, clone(source));
  return target;
}

/**
 * Liquify strokes belong to their photo: a merged record keeps the target's own. Changes
 * `merged` (a new record or a draft); the strokes are shared, records being never changed in place.
 */
export function keepOwnStrokes(merged: Adjust, target: Adjust): Adjust {
  const own = isObj(target.liquify) ? target.liquify.strokes : undefined;
  if (isObj(merged.liquify)) {
    const liq: JsonObject = { ...merged.liquify };
    if (own !== undefined) liq.strokes = own;
    else delete liq.strokes;
    merged.liquify = liq;
  } else if (own !== undefined) {
    merged.liquify = { face: {}, body: {}, strokes: own };
  }
  return merged;
}

const metaValue = (meta: Partial<Meta> | undefined, key: (typeof META_KEYS)[number]): JsonValue => {
  const v = meta?.[key];
  if (key === "rating") return typeof v === "number" ? v : 0;
  if (key === "pick") return typeof v === "boolean" ? v : false;
  return (v as JsonValue | undefined) ?? null;
};

export function editingActions(
  ctx: Ctx,
): Pick<
  StoreActions,
  | "update"
  | "appendStrokePts"
  | "appendLiqPts"
  | "commit"
  | "undo"
  | "redo"
  | "historyJump"
  | "setMeta"
  | "reset"
  | "setJpegMatch"
  | "resetPaths"
> {
  const { get, set, deps, book } = ctx;

  const historyOf = (address: string): History => get().history[address] ?? { past: [], future: [] };
  const seqs = (m: Map<string, number[]>, a: string): number[] => m.get(a) ?? [];
  const stampOf = (address: string): number => seqs(book.pastSeq, address).at(-1) ?? 0;

  const setHistory = (address: string, h: History) => set((s) => ({ history: { ...s.history, [address]: h } }));

  const pushPast = (address: string, adjust: Adjust) => pushHistory(ctx, address, adjust);

  const putAdjust = (address: string, adjust: Adjust) => {
    const rec = get().sidecars[address];
    if (rec) ctx.putRecord(address, { ...rec, adjust });
  };

  const commit: StoreActions["commit"] = () => {
    const s = get();
    for (const [address, base] of book.editAllBases) {
      const rec = s.sidecars[address];
      if (rec && !sameJson(rec.adjust, base)) pushPast(address, base);
    }
    book.editAllBases.clear();
    const cur = s.current;
    const rec = cur ? get().sidecars[cur] : undefined;
    if (!cur || !rec) return;
    const base = book.historyBase;
    if (base && base.address === cur) {
      if (sameJson(rec.adjust, base.adjust)) return;
      pushPast(cur, base.adjust);
    }
    book.historyBase = { address: cur, adjust: rec.adjust };
  };

  const update: StoreActions["update"] = (edit, options) => {
    const s = get();
    const cur = s.current;
    const rec = cur ? s.sidecars[cur] : undefined;
    if (!cur || !rec) return;
    const before = rec.adjust;
    let next: Adjust;
    const pick = s.personPick;
    const path = realPath(cur);
    const detection = pick && (pick.path === cur || pick.path === path) ? deps.people.detectionOf(path) : undefined;
    if (pick && detection && detection.faces[pick.face]) {
      const folded = deps.people.foldPerson(before, detection, pick.face);
      edit(folded);
      next = deps.people.unfoldPerson(before, folded, detection, pick.face);
    } else {
      // Only what the edit touches is copied; every other part keeps its identity.
      next = produce(before, (draft) => void edit(draft as Adjust));
    }
    if (next !== before) ctx.putRecord(cur, { ...rec, adjust: next });

    if (s.editAll && next !== before) {
      const keys = new Set([...Object.keys(before), ...Object.keys(next)]);
      const bag = (a: Adjust) => a as unknown as Record<string, unknown>;
      const changed = [...keys].filter((k) => !NEVER_SPREAD.has(k) && !sameJson(bag(before)[k], bag(next)[k]));
      if (changed.length) {
        for (const other of s.selected) {
          if (other === cur) continue;
          const orec = get().sidecars[other];
          if (!orec) continue;
          if (!book.editAllBases.has(other)) book.editAllBases.set(other, orec.adjust);
          const merged = produce(orec.adjust, (draft) => {
            for (const k of changed) {
              const v = bag(next)[k];
              if (v === undefined) delete bag(draft as Adjust)[k];
              else bag(draft as Adjust)[k] = v;
            }
            keepOwnStrokes(draft as Adjust, orec.adjust);
          });
          putAdjust(other, merged);
        }
      }
    }
    if (options?.commit) commit();
  };

  /**
   * Appends to the live record without saving; the gesture's closing update saves it. Strokes
   * only grow at their end: a point copies the open stroke's points and the lists that hold it,
   * while every closed stroke keeps its identity.
   */
  const appendInPlace = (fn: (a: Adjust) => void) => {
    const s = get();
    const rec = s.current ? s.sidecars[s.current] : undefined;
    if (!s.current || !rec) return;
    const adjust = produce(rec.adjust, (draft) => void fn(draft as Adjust));
    if (adjust === rec.adjust) return;
    set({ sidecars: { ...s.sidecars, [s.current]: sharedRecord({ ...rec, adjust }) } });
  };

  const appendStrokePts: StoreActions["appendStrokePts"] = (points, pressures) => {
    const layerId = get().activeLayer;
    appendInPlace((a) => {
      const layer = a.layers.find((l) => l.id === layerId);
      const stroke = layer?.mask.strokes.at(-1) as (JsonObject & { pts: number[]; pressure?: number[] }) | undefined;
      if (!stroke) return;
      stroke.pts.push(...points);
      if (Array.isArray(stroke.pressure) && pressures) stroke.pressure.push(...pressures);
    });
  };

  const appendLiqPts: StoreActions["appendLiqPts"] = (points) => {
    appendInPlace((a) => {
      const liq = isObj(a.liquify) ? a.liquify : null;
      const strokes = liq && Array.isArray(liq.strokes) ? liq.strokes : null;
      const last = strokes?.at(-1);
      if (isObj(last) && Array.isArray(last.pts)) (last.pts as JsonValue[]).push(...points);
    });
  };

  const applyMetaValues = (items: MetaItem[], which: "before" | "after") => {
    const sidecars = { ...get().sidecars };
    for (const item of items) {
      const rec = sidecars[item.path];
      if (!rec) continue;
      const updated = sharedRecord({ ...rec, meta: normalizeMeta({ ...rec.meta, ...item[which] }) });
      sidecars[item.path] = updated;
      ctx.saves.schedule(item.path, updated);
    }
    set({ sidecars });
  };

  const undo: StoreActions["undo"] = () => {
    const s = get();
    const cur = s.current;
    if (!cur) return;
    const last = book.metaUndo.at(-1);
    if (last && last.seq > stampOf(cur)) {
      book.metaUndo.pop();
      book.metaRedo.push(last);
      applyMetaValues(last.items, "before");
      set({ metaUndoN: book.metaUndo.length, status: `별점·라벨을 되돌렸어요 (${last.items.length}장)` });
      return;
    }
    const targets = s.editAll ? [cur, ...s.selected.filter((a) => a !== cur)] : [cur];
    for (const t of targets) {
      const h = historyOf(t);
      const rec = get().sidecars[t];
      if (!h.past.length || !rec) continue;
      const prev = h.past[h.past.length - 1];
      setHistory(t, { past: h.past.slice(0, -1), future: [rec.adjust, ...h.future] });
      const ps = seqs(book.pastSeq, t);
      book.futureSeq.set(t, [ps.at(-1) ?? 0, ...seqs(book.futureSeq, t)]);
      book.pastSeq.set(t, ps.slice(0, -1));
      putAdjust(t, prev);
      if (t === cur) book.historyBase = { address: cur, adjust: prev };
    }
  };

  const redo: StoreActions["redo"] = () => {
    const s = get();
    const cur = s.current;
    if (!cur) return;
    if (book.metaRedo.length && !historyOf(cur).future.length) {
      const entry = book.metaRedo.pop()!;
      book.metaUndo.push(entry);
      applyMetaValues(entry.items, "after");
      set({ metaUndoN: book.metaUndo.length, status: `별점·라벨을 다시 적용했어요 (${entry.items.length}장)` });
      return;
    }
    const targets = s.editAll ? [cur, ...s.selected.filter((a) => a !== cur)] : [cur];
    for (const t of targets) {
      const h = historyOf(t);
      const rec = get().sidecars[t];
      if (!h.future.length || !rec) continue;
      const next = h.future[0];
      setHistory(t, { past: [...h.past, rec.adjust].slice(-HISTORY_MAX), future: h.future.slice(1) });
      const fs = seqs(book.futureSeq, t);
      book.pastSeq.set(t, [...seqs(book.pastSeq, t), fs[0] ?? ++book.seq].slice(-HISTORY_MAX));
      book.futureSeq.set(t, fs.slice(1));
      putAdjust(t, next);
      if (t === cur) book.historyBase = { address: cur, adjust: next };
    }
  };

  const historyJump: StoreActions["historyJump"] = (index) => {
    const s = get();
    const cur = s.current;
    const rec = cur ? s.sidecars[cur] : undefined;
    if (!cur || !rec) return;
    const h = historyOf(cur);
    const line = [...h.past, rec.adjust, ...h.future];
    const pos = h.past.length;
    if (!Number.isInteger(index) || index < 0 || index >= line.length || index === pos) return;
    const seqLine = [...seqs(book.pastSeq, cur), 0, ...seqs(book.futureSeq, cur)];
    // The current state takes the stamp of the step that led to it.
    seqLine[pos] = seqs(book.pastSeq, cur).at(-1) ?? 0;
    setHistory(cur, { past: line.slice(0, index), future: line.slice(index + 1) });
    book.pastSeq.set(cur, seqLine.slice(0, index));
    book.futureSeq.set(cur, seqLine.slice(index + 1));
    const target = line[index];
    putAdjust(cur, target);
    book.historyBase = { address: cur, adjust: target };
  };

  const applyMeta = (fields: Partial<Meta>, addresses: string[], record: boolean) => {
    if (record && META_KEYS.some((k) => k in fields)) {
      const items: MetaItem[] = [];
      for (const a of addresses) {
        const meta = get().sidecars[a]?.meta;
        const before: Partial<Meta> = {};
        const after: Partial<Meta> = {};
        for (const k of META_KEYS) {
          if (!(k in fields)) continue;
          const now = metaValue(meta, k);
          const want = metaValue(fields, k);
          if (!sameJson(now, want)) {
            (before as Record<string, JsonValue>)[k] = now;
            (after as Record<string, JsonValue>)[k] = want;
          }
        }
        if (Object.keys(after).length) items.push({ path: a, before, after });
      }
      if (items.length) {
        book.metaUndo.push({ seq: ++book.seq, items });
        if (book.metaUndo.length > META_UNDO_MAX) book.metaUndo.shift();
        book.metaRedo = [];
        set({ metaUndoN: book.metaUndo.length });
      }
    }
    for (const a of addresses) {
      const rec = get().sidecars[a];
      if (rec) ctx.putRecord(a, { ...rec, meta: normalizeMeta({ ...rec.meta, ...fields }) });
    }
  };

  const setMeta: StoreActions["setMeta"] = (fields, addresses, record = true) => {
    const s = get();
    const targets = addresses ?? (s.selected.length ? s.selected : s.current ? [s.current] : []);
    const missing = targets.filter((a) => !s.sidecars[a]);
    if (!missing.length) {
      applyMeta(fields, targets, record);
      return Promise.resolve();
    }
    // A rating given to a photo whose record was never read must not replace what is on disk:
    // photos whose read fails are left out (the read is retried and the status says so).
    return ctx.saves.hold(
      Promise.allSettled(missing.map((a) => get().ensureSidecar(a))).then(() =>
        applyMeta(fields, targets.filter((a) => get().sidecars[a]), record),
      ),
    );
  };

  const cameraDefaultRecord = (address: string): Adjust => {
    const info = get().infos[realPath(address)];
    const base = defaultAdjust();
    return info ? deps.cameraDefaults.withCameraDefaults(base, info) : base;
  };

  const reset: StoreActions["reset"] = () => {
    const s = get();
    const cur = s.current;
    const rec = cur ? s.sidecars[cur] : undefined;
    if (!cur || !rec) return;
    const target = cameraDefaultRecord(cur);
    const match = rec.adjust.jpegMatch;
    update(
      (a) => {
        resetTo(a, target);
        if (match !== undefined) a.jpegMatch = clone(match);
      },
      { commit: true },
    );
  };

  const setJpegMatch: StoreActions["setJpegMatch"] = async (on) => {
    const s = get();
    const cur = s.current;
    const rec = cur ? s.sidecars[cur] : undefined;
    if (!cur || !rec) return false;
    if (!on) {
      update((a) => {
        delete a.jpegMatch;
      }, { commit: true });
      return true;
    }
    const info = await infoOf(ctx, cur);
    if (!info || info.kind !== "raw" || info.hdr) return false;
    try {
      const matcher = await deps.loadJpegMatcher();
      if (!matcher) return false;
      const fit = await matcher.fitForPhoto(realPath(cur), rec.adjust, info);
      if (!fit || get().current !== cur) return false;
      update((a) => {
        a.jpegMatch = fit as JsonValue;
      }, { commit: true });
      return true;
    } catch {
      return false;
    }
  };

  const resetPaths: StoreActions["resetPaths"] = (addresses) => ctx.saves.hold(resetEach(addresses));
  const resetEach = async (addresses: string[]) => {
    const cur = get().current;
    let done = 0;
    for (const a of addresses) {
      // A photo whose record cannot be read is left as it is on disk.
      const rec = get().sidecars[a] ?? (await get().ensureSidecar(a).catch(() => null));
      if (!rec) continue;
      done++;
      if (a === cur) {
        reset();
        continue;
      }
      pushPast(a, rec.adjust);
      ctx.putRecord(a, { ...get().sidecars[a], adjust: defaultAdjust() });
    }
    if (done) set({ status: `${done}장의 보정을 초기화했어요 (⌘Z 되돌리기)` });
  };

  return { update, appendStrokePts, appendLiqPts, commit, undo, redo, historyJump, setMeta, reset, setJpegMatch, resetPaths };
}
