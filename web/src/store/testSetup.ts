// Shared set-up of the store tests: a fresh store over a fake host and a fresh storage.

import { vi } from "vitest";
import type { StoreDeps } from "./deps";
import { FakeHost, MemoryStorage } from "./fakeHost";
import { createHalvaneStore } from "./index";
import { setKeyValueStore } from "./local";

export function makeStore(host: FakeHost, over: Partial<StoreDeps> = {}, storage = new MemoryStorage()) {
  setKeyValueStore(storage);
  const warn = vi.fn();
  const noteCaptures = vi.fn();
  const dispatch = vi.fn();
  const store = createHalvaneStore({ api: host.api(), warn, noteCaptures, dispatch, ...over });
  return { ...store, s: () => store.useStore.getState(), storage, warn, noteCaptures, dispatch };
}
