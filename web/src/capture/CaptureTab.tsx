// The capture tab's sections, in the tab's order.

import type { ReactNode } from "react";
import { CameraSection } from "./CameraStatus";
import { CameraSettingsSection } from "./CameraSettings";
import { HotFolderSection } from "./HotPanel";
import { AdjustmentsSection, MetadataSection, NamingSection, OverlaySection, WifiCameraSection } from "./NextCapture";
import { LiveViewSection, LogSection, TetheredCaptureSection } from "./TetherPanels";

export const CAPTURE_SECTIONS: [string, () => ReactNode][] = [
  ["t:Camera", CameraSection],
  ["camstatus", CameraSection],
  ["t:Wi-Fi Camera", WifiCameraSection],
  ["t:Camera Settings", CameraSettingsSection],
  ["t:Overlay", OverlaySection],
  ["t:Next Capture Naming", NamingSection],
  ["t:Hot Folder", HotFolderSection],
  ["t:Tethered Capture", TetheredCaptureSection],
  ["t:Live View", LiveViewSection],
  ["t:Next Capture Adjustments", AdjustmentsSection],
  ["t:Next Capture Metadata", MetadataSection],
  ["t:Log", LogSection],
];
