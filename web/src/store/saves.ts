// Sidecar saving: one write per image address, 400 ms after its last change. A write that
// fails keeps its record pending, so the next flush (or the next change) tries again; nothing
// the photographer did is dropped because a disk was briefly unwritable.

export const SAVE_DELAY_MS = 400;

export interface SaveQueueOptions {
  write: (address: string, record: unknown) => Promise<unknown>;
  /** Called for every failed write. */
  onFailure: (address: string, err: unknown) => void;
  /** Called when a write succeeds and no failed record is left. */
  onClear: () => void;
  delayMs?: number;
}

export interface SaveQueue {
  /** Stores the record as the address's pending save and restarts its timer. */
  schedule(address: string, record: unknown): void;
  /** Forgets a pending save (the record was removed or written another way). */
  drop(address: string): void;
  /**
   * Keeps an edit that is still reading its photo's record before it can be scheduled: a flush
   * waits for it, so quitting right after a rating of a photo whose sidecar was not yet read
   * still writes the rating. Returns the same promise.
   */
  hold<T>(edit: Promise<T>): Promise<T>;
  /**
   * Writes every pending record now, in parallel, after the held edits have been scheduled;
   * true when all of them (and any in flight) landed.
   */
  flush(): Promise<boolean>;
  /**
   * Writes records of several addresses now, each after any write of it already under way; a
   * pending save of those addresses is superseded (never lands after these). Failed records
   * are not kept for a retry: the caller decides what goes to disk instead. Resolves with the
   * addresses whose write failed.
   */
  writeTogether(entries: readonly (readonly [string, unknown])[]): Promise<string[]>;
  /** Addresses with a save not yet on disk, failed ones included. */
  pending(): string[];
  /** Addresses whose last write failed and that wait for a retry. */
  failed(): string[];
}

export function createSaveQueue(opts: SaveQueueOptions): SaveQueue {
  const delay = opts.delayMs ?? SAVE_DELAY_MS;
  const records = new Map<string, unknown>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const generation = new Map<string, number>();
  const failedSet = new Set<string>();
  const inFlight = new Set<Promise<boolean>>();
  const held = new Set<Promise<unknown>>();
  // The core runs commands on a pool, so two writes to one sidecar sent together may land in
  // either order: each write to an address waits for the one before it.
  const tails = new Map<string, Promise<unknown>>();

  const bump = (address: string): number => {
    const g = (generation.get(address) ?? 0) + 1;
    generation.set(address, g);
    return g;
  };

  const stopTimer = (address: string) => {
    const t = timers.get(address);
    if (t !== undefined) clearTimeout(t);
    timers.delete(address);
  };

  /** Runs a write of an address after the one before it, tracked until it ends. */
  const chained = (address: string, write: () => Promise<boolean>): Promise<boolean> => {
    const before = tails.get(address);
    const p = (async () => {
      if (before) await before;
      return write();
    })();
    inFlight.add(p);
    tails.set(address, p);
    void p.finally(() => {
      inFlight.delete(p);
      if (tails.get(address) === p) tails.delete(address);
    });
    return p;
  };

  const writeNow = (address: string): Promise<boolean> => {
    stopTimer(address);
    if (!records.has(address)) return Promise.resolve(true);
    const record = records.get(address);
    records.delete(address);
    failedSet.delete(address);
    const g = generation.get(address) ?? 0;
    return chained(address, async () => {
      try {
        await opts.write(address, record);
        if (!failedSet.size) opts.onClear();
        return true;
      } catch (err) {
        // A newer change scheduled meanwhile supersedes this record; otherwise keep it for a retry.
        if (!records.has(address) && (generation.get(address) ?? 0) === g) {
          records.set(address, record);
          failedSet.add(address);
        }
        opts.onFailure(address, err);
        return false;
      }
    });
  };

  return {
    schedule(address, record) {
      bump(address);
      records.set(address, record);
      failedSet.delete(address);
      stopTimer(address);
      timers.set(
        address,
        setTimeout(() => {
          void writeNow(address);
        }, delay),
      );
    },
    drop(address) {
      bump(address);
      stopTimer(address);
      records.delete(address);
      failedSet.delete(address);
    },
    hold(edit) {
      held.add(edit);
      void edit.then(
        () => held.delete(edit),
        () => held.delete(edit),
      );
      return edit;
    },
    async flush() {
      // A held edit may start another read before it schedules (a retry): wait until none is left.
      while (held.size) await Promise.allSettled([...held]);
      const running = [...inFlight];
      const writes = [...records.keys()].map(writeNow);
      const results = await Promise.all([...running, ...writes]);
      return results.every(Boolean) && failedSet.size === 0;
    },
    async writeTogether(entries) {
      const writes = entries.map(([address, record]) => {
        bump(address);
        stopTimer(address);
        records.delete(address);
        failedSet.delete(address);
        return chained(address, async () => {
          try {
            await opts.write(address, record);
            return true;
          } catch (err) {
            opts.onFailure(address, err);
            return false;
          }
        }).then((ok) => (ok ? null : address));
      });
      return (await Promise.all(writes)).filter((a): a is string => a !== null);
    },
    pending: () => [...records.keys()],
    failed: () => [...failedSet],
  };
}

/**
 * Writes pending saves when the page is hidden or goes away: a window closed or reloaded
 * mid-debounce would otherwise lose the last 400 ms of edits. Returns the uninstaller.
 */
export function flushOnLeave(flush: () => Promise<unknown>, target: EventTarget | undefined = globalThis as unknown as EventTarget): () => void {
  if (!target || typeof target.addEventListener !== "function") return () => {};
  const doc = (globalThis as { document?: Document }).document;
  const onHide = () => void flush();
  const onVisibility = () => {
    if (doc?.visibilityState === "hidden") void flush();
  };
  target.addEventListener("pagehide", onHide);
  doc?.addEventListener("visibilitychange", onVisibility);
  return () => {
    target.removeEventListener("pagehide", onHide);
    doc?.removeEventListener("visibilitychange", onVisibility);
  };
}
