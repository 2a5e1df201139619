// The histogram the panels show: the main viewer measures the photo it draws and puts the
// counts here, but only while a histogram is on screen (each measure renders the photo once more).

import { useEffect } from "react";
import { create } from "zustand";
import type { Histogram } from "../develop/renderer";

export const useHistogramFeed = create<{ data: Histogram | null; shown: number }>()(() => ({ data: null, shown: 0 }));

export function publishHistogram(data: Histogram | null): void {
  useHistogramFeed.setState({ data });
}

/** A histogram on screen asks for the counts while it is mounted. */
export function useWantHistogram(): void {
  useEffect(() => {
    useHistogramFeed.setState((s) => ({ shown: s.shown + 1 }));
    return () => useHistogramFeed.setState((s) => ({ shown: Math.max(0, s.shown - 1) }));
  }, []);
}
