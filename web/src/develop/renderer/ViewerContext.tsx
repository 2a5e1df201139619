// How a canvas gets its viewer: a screen makes one `Viewer` per canvas (`useNewViewer`) and
// hands it down with `ViewerProvider`; the canvas (`ViewerCanvas`), the tool panels (which
// register their handlers on it) and the readout (`useReadout`) find it with `useViewer`.

import { createContext, useContext, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { Viewer, type Readout, type ViewerOptions } from "./viewer";

const ViewerContext = createContext<Viewer | null>(null);

export function ViewerProvider({ viewer, children }: { viewer: Viewer; children?: ReactNode }) {
  return <ViewerContext.Provider value={viewer}>{children}</ViewerContext.Provider>;
}

/** The viewer of the nearest `ViewerProvider`, null outside one. */
export function useViewer(): Viewer | null {
  return useContext(ViewerContext);
}

/**
 * A viewer that lives as long as the calling component. Its GPU resources belong to the canvas
 * it is attached to and are freed when that canvas unmounts.
 */
export function useNewViewer(opts: ViewerOptions): Viewer {
  const [viewer] = useState(() => new Viewer(opts));
  return viewer;
}

const none = { getState: () => null, getInitialState: () => null, subscribe: () => () => undefined };

/** The readout under the cursor of `viewer` (or of the viewer in context); re-renders on change. */
export function useReadout(viewer?: Viewer | null): Readout | null {
  const fromContext = useViewer();
  const v = viewer === undefined ? fromContext : viewer;
  return useStore(v ? v.tools.readout : none);
}
