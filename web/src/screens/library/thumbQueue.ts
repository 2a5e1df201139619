// Thumbnails for the cells near the view: at most `limit` requests at a time, nearest first,
// and a queued request whose cell has left the margin is dropped before it is sent.

export interface ThumbQueue {
  /** The paths whose cells are within the margin now, in the order they should load. */
  want(paths: readonly string[]): void;
  /** Requests under way. */
  running(): number;
  /** Paths waiting for a free slot. */
  queued(): number;
  /** Forgets what was loaded or failed (a new folder, or thumbnails cleared). */
  reset(): void;
}

export function createThumbQueue(
  fetch: (path: string) => Promise<string>,
  store: (path: string, url: string) => void,
  have: (path: string) => boolean,
  limit = 6,
): ThumbQueue {
  let wanted: string[] = [];
  let wantedSet = new Set<string>();
  const inFlight = new Set<string>();
  // A failed path waits for the next start rather than asking again at every scroll.
  const failed = new Set<string>();
  let generation = 0;

  const pump = () => {
    for (let i = 0; i < wanted.length && inFlight.size < limit; i++) {
      const path = wanted[i];
      if (inFlight.has(path) || failed.has(path) || have(path)) continue;
      inFlight.add(path);
      const gen = generation;
      fetch(path)
        .then((url) => {
          // The first URL that arrives for a path is kept.
          if (gen === generation && !have(path)) store(path, url);
        })
        .catch(() => {
          if (gen === generation) failed.add(path);
        })
        .finally(() => {
          inFlight.delete(path);
          pump();
        });
    }
  };

  return {
    want(paths) {
      wanted = paths.filter((p) => !have(p) && !failed.has(p));
      wantedSet = new Set(wanted);
      pump();
    },
    running: () => inFlight.size,
    queued: () => wanted.filter((p) => !inFlight.has(p) && !have(p) && wantedSet.has(p)).length,
    reset() {
      generation++;
      failed.clear();
      wanted = [];
      wantedSet = new Set();
    },
  };
}
