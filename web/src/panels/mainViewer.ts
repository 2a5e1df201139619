// The main window's viewer, for the panels that steer it (the navigator pans it, tools read
// its renderer): the viewer column puts it here while it is mounted, with the address of the
// photo it has been given to draw.

import { create } from "zustand";
import type { Viewer } from "../develop/renderer";

export const useMainViewer = create<{ viewer: Viewer | null; shown: string | null }>()(() => ({ viewer: null, shown: null }));

export function publishMainViewer(viewer: Viewer | null): void {
  useMainViewer.setState(viewer ? { viewer } : { viewer, shown: null });
}

export function publishShown(address: string | null): void {
  useMainViewer.setState({ shown: address });
}

/** The main viewer once it holds the photo at `address`; null when it does not within `ms`. */
export function viewerShowing(address: string, ms = 15000): Promise<Viewer | null> {
  const now = useMainViewer.getState();
  if (now.viewer?.renderer && now.shown === address) return Promise.resolve(now.viewer);
  return new Promise((resolve) => {
    const done = (v: Viewer | null) => {
      clearTimeout(timer);
      off();
      resolve(v);
    };
    const timer = setTimeout(() => done(null), ms);
    const off = useMainViewer.subscribe((s) => {
      if (s.viewer?.renderer && s.shown === address) done(s.viewer);
    });
  });
}
