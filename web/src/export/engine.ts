// Export progress and the batch history, beside the main store: the export tab, the header's
// progress toast and the self-test read them.

import { create } from "zustand";

export interface Exporting {
  done: number;
  total: number;
  /** File name of the photo in work. */
  current: string;
}

export interface BatchEntry {
  id: number;
  /** Start time, ms since the epoch. */
  at: number;
  total: number;
  done: number;
  /** The recipes' names (a nameless recipe's format), joined by ", ". */
  recipes: string;
  status: "running" | "done" | "error";
  /** Paths written so far; failed writes are left out. */
  outputs: string[];
  error?: string;
}

export interface EngineState {
  exporting: Exporting | null;
  /** Newest first, at most `BATCH_KEEP`. */
  batch: BatchEntry[];
}

export const BATCH_KEEP = 50;

export const useEngine = create<EngineState>()(() => ({ exporting: null, batch: [] }));

let nextId = 1;

/** Puts a new running entry in front of the history; its id. */
export function startEntry(total: number, recipes: string, at = Date.now()): number {
  const id = nextId++;
  const entry: BatchEntry = { id, at, total, done: 0, recipes, status: "running", outputs: [] };
  useEngine.setState((s) => ({ batch: [entry, ...s.batch].slice(0, BATCH_KEEP) }));
  return id;
}

export function updateEntry(id: number, fields: Partial<BatchEntry>): void {
  useEngine.setState((s) => ({ batch: s.batch.map((e) => (e.id === id ? { ...e, ...fields } : e)) }));
}

/** Removes every entry that is no longer running. */
export function clearFinished(): void {
  useEngine.setState((s) => ({ batch: s.batch.filter((e) => e.status === "running") }));
}
