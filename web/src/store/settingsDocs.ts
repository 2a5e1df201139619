// Changes to settings documents that hold more than one owner's part (the albums of every
// folder in one document): read, change, write, one change at a time per document. A read that
// fails stops the change, since writing then would replace every other part with nothing.

import type { StoreApi } from "./deps";

export type SettingsApi = Pick<StoreApi, "readSettings" | "writeSettings">;

export type SettingsDoc = Record<string, unknown>;

const isDoc = (v: unknown): v is SettingsDoc => typeof v === "object" && v !== null && !Array.isArray(v);

export interface SettingsDocs {
  /** Applies `change` to the stored document and writes it; rejects (writing nothing) when the read fails. */
  update(name: string, change: (doc: SettingsDoc) => void): Promise<void>;
}

export function createSettingsDocs(api: SettingsApi): SettingsDocs {
  const tails = new Map<string, Promise<unknown>>();
  return {
    update(name, change) {
      const before = tails.get(name) ?? Promise.resolve();
      const run = before.then(async () => {
        const stored: unknown = await api.readSettings(name);
        // Nothing stored yet reads as null; anything else that is not a document is not ours to replace.
        if (stored !== null && stored !== undefined && !isDoc(stored)) throw new Error(`settings "${name}" is not a document`);
        const doc: SettingsDoc = { ...(stored ?? {}) };
        change(doc);
        await api.writeSettings(name, doc);
      });
      const tail = run.catch(() => undefined);
      tails.set(name, tail);
      void tail.then(() => {
        if (tails.get(name) === tail) tails.delete(name);
      });
      return run;
    },
  };
}
