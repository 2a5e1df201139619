// The export side of the page: the export loop, print, XMP for other applications and the
// clipboard copy, with the actions that start them.

import { registerFeature } from "../frame/features";
import { copyRenderedImage } from "./clipboard";
import { revealLastExport } from "./exportImages";
import { processImages } from "../deliver/process";
import { registerDeliver } from "../deliver";
import { registerSection } from "../panels/registry";
import { EXPORT_SECTIONS } from "./ExportTab";
import { writeLightroomXmp } from "./lightroomXmp";
import { openPrint } from "./PrintDialog";

export { processImages } from "../deliver/process";
export { exportImages, revealLastExport, type ExportOptions, type OutputRecord, type StepTimes } from "./exportImages";
export { toLightroomXmp, writeLightroomXmp } from "./lightroomXmp";
export { copyRenderedImage } from "./clipboard";
export { PrintHost, openPrint } from "./PrintDialog";
export { useEngine, clearFinished, type BatchEntry } from "./engine";

/** The export actions and the export tab's sections, as one feature. */
export function registerExportActions(): () => void {
  const sections = EXPORT_SECTIONS.map(([key, component]) => registerSection(key, component));
  sections.push(registerDeliver());
  const feature = registerFeature({
    actions: {
      "file.process": (targets) => processImages(targets),
      "file.revealExport": () => revealLastExport(),
      "meta.sync": (targets) => writeLightroomXmp(targets),
      "file.lrXmp": (targets) => writeLightroomXmp(targets),
      "img.copy": () => copyRenderedImage(),
      "file.print": () => openPrint(),
    },
  });
  return () => {
    feature();
    for (const off of sections) off();
  };
}
