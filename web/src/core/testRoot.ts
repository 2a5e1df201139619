// Shared set-up of the page's DOM tests: each test of the file gets a React root on a fresh
// element in the document, unmounted and removed after it, with real timers back.

import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestRoot {
  /** The element the current test renders into. */
  readonly host: HTMLDivElement;
  /** Renders into the current test's root inside `act`. */
  render: (node: ReactNode) => Promise<void>;
}

/** Registers the per-test root; call once at the top level of a test file. */
export function testRoot(): TestRoot {
  let host: HTMLDivElement | null = null;
  let root: Root | null = null;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(async () => {
    const r = root;
    if (r) await act(async () => r.unmount());
    host?.remove();
    host = null;
    root = null;
    vi.useRealTimers();
  });
  return {
    get host() {
      if (!host) throw new Error("no test root outside a test");
      return host;
    },
    render: async (node) => {
      const r = root;
      if (!r) throw new Error("no test root outside a test");
      await act(async () => r.render(node));
    },
  };
}
