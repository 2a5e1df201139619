// Sidecar reads that failed. The core answers null for "no sidecar", so a rejected read means
// the record on disk is unknown (a lost connection rejects every call in flight): such an
// address gets no record, and so nothing can be saved over its edits, until a read succeeds.
// Failed addresses are read again after a pause that grows with each failure.

export const READ_RETRY_MS = [1000, 2000, 5000, 10000, 30000] as const;

export interface ReadRetryOptions {
  /** Reads the addresses again; reports each outcome through `failed` and `succeeded`. */
  retry: (addresses: string[]) => Promise<void>;
  /** Called for every failed read. */
  onFailure: (addresses: string[], err: unknown) => void;
  /** Called when a read succeeds and no failed address is left. */
  onClear: () => void;
  delaysMs?: readonly number[];
}

export interface ReadRetry {
  failed(addresses: readonly string[], err: unknown): void;
  succeeded(addresses: readonly string[]): void;
  /** True while the address's last read failed. */
  has(address: string): boolean;
  list(): string[];
  /** Stops retrying an address (its photo left the folder). */
  forget(address: string): void;
}

export function createReadRetry(opts: ReadRetryOptions): ReadRetry {
  const delays = opts.delaysMs ?? READ_RETRY_MS;
  const unreadable = new Set<string>();
  let attempt = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const arm = () => {
    if (timer !== null || !unreadable.size) return;
    const ms = delays[Math.min(attempt, delays.length - 1)];
    attempt++;
    timer = setTimeout(() => {
      timer = null;
      const list = [...unreadable];
      if (!list.length) return;
      void opts.retry(list).catch((err) => {
        // A retry that throws on its own still keeps the addresses unreadable.
        opts.onFailure(list, err);
        arm();
      });
    }, ms);
  };

  return {
    failed(addresses, err) {
      for (const a of addresses) unreadable.add(a);
      opts.onFailure([...addresses], err);
      arm();
    },
    succeeded(addresses) {
      let changed = false;
      for (const a of addresses) changed = unreadable.delete(a) || changed;
      if (!changed) return;
      if (!unreadable.size) {
        attempt = 0;
        if (timer !== null) clearTimeout(timer);
        timer = null;
        opts.onClear();
      } else arm();
    },
    has: (address) => unreadable.has(address),
    list: () => [...unreadable],
    forget(address) {
      unreadable.delete(address);
    },
  };
}
