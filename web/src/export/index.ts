// The export side of the page: the export loop, print, XMP for other applications and the
// clipboard copy, with the actions that start them.

import { registerFeature } from "../frame/features";
import { copyRenderedImage } from "./clipboard";
import { exportImages, revealLastExport } from "./exportImages";
import { writeLightroomXmp } from "./lightroomXmp";
import { openPrint } from "./PrintDialog";

export { exportImages, revealLastExport, type ExportOptions, type OutputRecord, type StepTimes } from "./exportImages";
export { toLightroomXmp, writeLightroomXmp } from "./lightroomXmp";
export { copyRenderedImage } from "./clipboard";
export { PrintHost, openPrint } from "./PrintDialog";
export { useEngine, clearFinished, type BatchEntry } from "./engine";

/** Exports the photos with every enabled, usable recipe (the Process button and ⌘D). */
export function processImages(addresses: readonly string[]): Promise<string[]> {
  return exportImages(addresses);
}

/** The export actions, as one feature. */
export function registerExportActions(): () => void {
  return registerFeature({
    actions: {
      "file.process": (targets) => processImages(targets),
      "file.revealExport": () => revealLastExport(),
      "meta.sync": (targets) => writeLightroomXmp(targets),
      "file.lrXmp": (targets) => writeLightroomXmp(targets),
      "img.copy": () => copyRenderedImage(),
      "file.print": () => openPrint(),
    },
  });
}
