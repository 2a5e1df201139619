// The develop tools the main viewer runs: colour picks, the targeted adjustment, crop,
// straightening and keystone lines.

import type { ToolHandlers } from "../../../develop/renderer";
import { installColourPicks } from "./colourPicks";
import { installCrop } from "./crop";
import { installLines } from "./lines";
import { installTat } from "./tat";

/** Registers the tools on the viewer's handlers; returns the remover. */
export function installDevelopTools(h: ToolHandlers): () => void {
  const offs = [installColourPicks(h), installTat(h), installCrop(h), installLines(h)];
  return () => offs.forEach((f) => f());
}
