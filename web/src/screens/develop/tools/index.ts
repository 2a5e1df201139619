// The develop tools the main viewer runs: colour picks, the targeted adjustment, crop,
// straightening and keystone lines.

import type { ToolHandlers } from "../../../develop/renderer";
import { installColourPicks } from "./colourPicks";
import { installTat } from "./tat";

/** Registers the tools on the viewer's handlers; returns the remover. */
export function installDevelopTools(h: ToolHandlers): () => void {
  const offs = [installColourPicks(h), installTat(h)];
  return () => offs.forEach((f) => f());
}
