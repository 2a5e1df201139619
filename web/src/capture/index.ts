// The capture side of the page: the camera watch and automatic tethering as standing jobs, the
// camera actions, and the capture tab's sections.

import { registerFeature } from "../frame/features";
import { registerSection } from "../panels/registry";
import { syncCaptureNaming } from "../library/naming";
import { useStore } from "../store";
import { settings } from "../store/settings";
import { activateCamera, startAutoTether } from "./autoTether";
import { cameraAutofocus, startCameraWatch, stepCameraSetting } from "./camera";
import { startCameraRelay } from "./relay";
import { CAPTURE_SECTIONS } from "./CaptureTab";
import { captureAction, decrementCounter } from "./shots";

// The "Up" of shutter and aperture names the faster shutter and the smaller opening: both darker.
const STEPS: Readonly<Record<string, [string, number]>> = {
  "cam.ssUp": ["shutter", -1],
  "cam.ssDown": ["shutter", 1],
  "cam.apUp": ["aperture", -1],
  "cam.apDown": ["aperture", 1],
  "cam.isoUp": ["iso", 1],
  "cam.isoDown": ["iso", -1],
  "cam.ecUp": ["expcomp", 1],
  "cam.ecDown": ["expcomp", -1],
};

/** gphoto2 names the next captures itself: it is told the template and number whenever the session changes. */
export function startNamingSync(sync: () => Promise<unknown> = () => syncCaptureNaming()): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const later = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void sync().catch(() => undefined), 400);
  };
  later();
  const off = useStore.subscribe((s, prev) => {
    if (s.session !== prev.session) later();
  });
  return () => {
    off();
    if (timer) clearTimeout(timer);
  };
}

export function registerCaptureFeature(): () => void {
  const sections = CAPTURE_SECTIONS.map(([key, component]) => registerSection(key, component));
  const steps = Object.fromEntries(Object.entries(STEPS).map(([id, [key, dir]]) => [id, () => stepCameraSetting(key, dir)]));
  const feature = registerFeature({
    actions: {
      "cap.capture": () => captureAction(),
      "cap.decrement": () => decrementCounter(),
      "cap.af": () => cameraAutofocus(),
      "cap.composition": () => useStore.getState().set({ composition: !useStore.getState().composition, compLast: null }),
      "cap.autoSelect": () => {
        const on = !settings.captureAutoSelect.read();
        settings.captureAutoSelect.write(on);
        useStore.getState().say(on ? "새 촬영 자동 선택: 켬" : "새 촬영 자동 선택: 끔");
      },
      ...steps,
    },
    jobs: [() => startCameraWatch({ activate: (forced) => activateCamera(forced) }), () => startAutoTether(), () => startNamingSync(), () => startCameraRelay()],
  });
  return () => {
    feature();
    for (const off of sections) off();
  };
}
