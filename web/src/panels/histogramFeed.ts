// The histogram the panels show: the main viewer measures the photo it draws and puts the
// counts here.

import { create } from "zustand";
import type { Histogram } from "../develop/renderer";

export const useHistogramFeed = create<{ data: Histogram | null }>()(() => ({ data: null }));

export function publishHistogram(data: Histogram | null): void {
  useHistogramFeed.setState({ data });
}
