// Delivery to client galleries: the export tab's gallery sections, the "halvane:" link
// handler and the watch of the open session's gallery and the upload queue.

import { setGalleryLinkHandler } from "../frame/windowProtocol";
import { registerSection } from "../panels/registry";
import { openGalleryLink } from "./deepLink";
import { ClientGallerySection, OtherGalleriesSection } from "./GallerySections";
import { startGalleryWatch } from "./watch";

export { processImages, uploadSelected, processUploads } from "./process";
export { createSessionGallery } from "./watch";

export function registerDeliver(): () => void {
  const offs = [registerSection("gallery-client", ClientGallerySection), registerSection("gallery-others", OtherGalleriesSection)];
  setGalleryLinkHandler(openGalleryLink);
  offs.push(startGalleryWatch());
  return () => {
    for (const off of offs) off();
  };
}
