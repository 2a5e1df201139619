// Saving one entry of a settings document of profiles ("chartProfiles", "cameraMatch"): the
// document is read, the entry set and the whole document written back. Saves of one document
// wait for each other, so two saves never drop each other's entry; a failed read stops the save
// rather than writing a document that has lost every other camera.

import { api as realApi } from "../core/api";
import { isJsonObject } from "../store/local";

export interface DocApi {
  readSettings(name: string): Promise<unknown>;
  writeSettings(name: string, data: unknown): Promise<unknown>;
}

export type EntrySaver = (doc: string, key: string, entry: unknown) => Promise<void>;

export function createEntrySaver(api: DocApi): EntrySaver {
  const queues = new Map<string, Promise<void>>();
  return (doc, key, entry) => {
    const run = (queues.get(doc) ?? Promise.resolve()).then(async () => {
      const stored = await api.readSettings(doc);
      if (stored !== null && stored !== undefined && !isJsonObject(stored)) throw new Error(`settings "${doc}" are not an object`);
      await api.writeSettings(doc, { ...(stored ?? {}), [key]: entry });
    });
    const tail = run.catch(() => undefined);
    queues.set(doc, tail);
    void tail.then(() => {
      if (queues.get(doc) === tail) queues.delete(doc);
    });
    return run;
  };
}

/** The page's saver over the real command client. */
export const saveProfileEntry: EntrySaver = createEntrySaver(realApi);
