// The develop tools the main viewer runs: colour picks, the white-balance pickers, the
// targeted adjustment, crop, straightening and keystone lines, the AI eraser, annotations, the
// user's guides, the choice of a person by their face.

import type { Viewer } from "../../../develop/renderer";
import { useStore } from "../../../store";
import { installColourTools } from "../../../colour/tools";
import { installTonePicks } from "../../../colour/auto";
import { installNormalizePicks } from "../../../colour/normalize";
import { installChartTool } from "./chart";
import { installColourPicks } from "./colourPicks";
import { installCrop } from "./crop";
import { installLayerTools } from "./layers";
import { installLines } from "./lines";
import { installAnnotate } from "./annotate";
import { installEraseTool } from "./aiErase";
import { installTat } from "./tat";
import { installUserGuides } from "./userGuides";
import { installFacePick } from "./faces";

/** Registers the tools on the viewer's handlers; returns the remover. */
export function installDevelopTools(viewer: Viewer): () => void {
  const h = viewer.tools.handlers;
  // What the overlays draw follows these fields besides the photo itself.
  const redraw = useStore.subscribe((s, p) => {
    if (s.tab !== p.tab || s.guides !== p.guides || s.guideType !== p.guideType || s.tool !== p.tool || s.chartPts !== p.chartPts || s.activeLayer !== p.activeLayer || s.activeSpot !== p.activeSpot || s.annot !== p.annot || s.sidecars !== p.sidecars || s.userGuides !== p.userGuides || s.brush !== p.brush) viewer.drawOverlay();
  });
  const offs = [installColourPicks(h), installColourTools(h), installTonePicks(h), installNormalizePicks(h), installChartTool(h), installTat(h), installCrop(h), installLines(h), installLayerTools(h), installEraseTool(h), installAnnotate(h), installUserGuides(h), installFacePick(h), redraw];
  return () => offs.forEach((f) => f());
}
