// The main window's viewer, for the panels that steer it (the navigator pans it, tools read
// its renderer): the viewer column puts it here while it is mounted.

import { create } from "zustand";
import type { Viewer } from "../develop/renderer";

export const useMainViewer = create<{ viewer: Viewer | null }>()(() => ({ viewer: null }));

export function publishMainViewer(viewer: Viewer | null): void {
  useMainViewer.setState({ viewer });
}
