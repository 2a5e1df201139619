// How a screen or a panel plugs into the frame: its actions' effects, its command-palette
// entries, its standing jobs and its tools, registered together and removed together.

import { handleAction, handleTools, type ActionHandler, type ToolDef } from "./actions";
import { addStandingJob, type Job } from "./jobs";
import { addPaletteSource, type PaletteEntry } from "./palette";

export interface Feature {
  /** Effects of action ids declared in the registry; a later feature's effect wins until it goes. */
  actions?: Record<string, ActionHandler>;
  /** Entries the command palette lists besides the actions, asked each time it opens. */
  palette?: () => PaletteEntry[];
  /** Jobs that run while the main window runs: started now when it runs, else when it starts. */
  jobs?: Job[];
  /** Tools that action ids pick, with the tab their controls live in. */
  tools?: Record<string, ToolDef>;
}

/** Registers a feature; the returned disposer removes all of it and stops its jobs. */
export function registerFeature(feature: Feature): () => void {
  const offs: (() => void)[] = [];
  for (const [id, fn] of Object.entries(feature.actions ?? {})) offs.push(handleAction(id, fn));
  if (feature.palette) offs.push(addPaletteSource(feature.palette));
  for (const job of feature.jobs ?? []) offs.push(addStandingJob(job));
  if (feature.tools) offs.push(handleTools(feature.tools));
  let disposed = false;
  return () => {
    if (disposed) return;
    disposed = true;
    for (const off of offs.reverse()) off();
  };
}
