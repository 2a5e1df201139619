// The per-photo history push shared by commits, pastes and resets.

import type { Adjust } from "../develop/adjust";
import type { Ctx } from "./context";

export const HISTORY_MAX = 100;

/**
 * Pushes a record onto a photo's past (the last 100 kept), clears its future, stamps it.
 * Records are never changed in place, so the history holds them as they are.
 */
export function pushPast(ctx: Ctx, address: string, adjust: Adjust): void {
  const { book } = ctx;
  const h = ctx.get().history[address] ?? { past: [], future: [] };
  const past = [...h.past, adjust];
  const stamps = [...(book.pastSeq.get(address) ?? []), ++book.seq];
  const drop = Math.max(0, past.length - HISTORY_MAX);
  book.pastSeq.set(address, stamps.slice(drop));
  book.futureSeq.set(address, []);
  ctx.set((s) => ({ history: { ...s.history, [address]: { past: past.slice(drop), future: [] } } }));
}
