// Boot, once per window: page-wide services first, then the root this window shows.

import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { api } from "./core/api";
import { loadLearnedLooks } from "./colour";
import { gpuStep } from "./develop/renderer/gpuStep";
import "./page.css";
import { startTranslator } from "./i18n";
import { installErrorLogging, startHoldMonitor } from "./frame/pageBoot";
import { MainRoot, ViewerRoot } from "./frame/Roots";
import { inShell, isViewerPage } from "./frame/shellOps";
import { startUpdatePoll, UpdateScreen } from "./frame/update";
import { installCloseHook, installOpenedListener } from "./frame/windowProtocol";
import { applyAccent, storedAccent } from "./frame/viewerControls";

const viewer = isViewerPage();

// In development every component mounts, unmounts and mounts again, so an effect that leaves
// a listener or a job behind shows at once.
const strict = (node: ReactNode) => (import.meta.env.DEV ? <StrictMode>{node}</StrictMode> : node);

// Context losses and shader failures of the renderer go to the app log.
gpuStep.log = (text) => void api.log(text);
startHoldMonitor();
installErrorLogging();
applyAccent(storedAccent());
if (inShell) {
  const el = document.createElement("div");
  el.id = "hv-update";
  document.body.appendChild(el);
  createRoot(el).render(strict(<UpdateScreen />));
  startUpdatePoll();
  if (!viewer) {
    installCloseHook();
    installOpenedListener();
  }
}
const root = document.getElementById("root");
// The main window opens once the camera looks are known, so a photo opened first already gets
// its camera's look; the viewer draws again when they arrive.
const looksRead = loadLearnedLooks();
if (root && viewer) createRoot(root).render(strict(<ViewerRoot />));
else if (root) void looksRead.finally(() => createRoot(root).render(strict(<MainRoot />)));
startTranslator();
