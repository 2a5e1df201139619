// Every shell operation the page frame uses, in one place: the window protocol, the viewer
// window, the native menu and the window's title, zoom and full-screen state. The rest of
// the frame never names a shell command or event itself.

import { hostKind, inShell, invoke, listen } from "../shell";

export { inShell, listen };

/** True when the page runs inside a shell window that is the viewer window. */
export const isViewerPage = (): boolean =>
  typeof location !== "undefined" && new URLSearchParams(location.search).has("viewer");

export const shellOps = {
  closeAck: (seq: number) => invoke("close_ack", { seq }),
  closeToPage: (on: boolean) => invoke("close_to_page", { on }),
  hideMainWindow: () => invoke("hide_main_window", {}),
  openedPaths: async (): Promise<string[]> => {
    const v = await invoke("opened_paths", {});
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  },
  setTitle: (title: string) => invoke("set_title", { title }),
  setMenu: (menu: unknown) => invoke("set_menu", { menu }),
  /** Opens the window `label`, or focuses it when it exists already. */
  openWindow: (opts: { label: string; url: string; title: string; width: number; height: number; minWidth: number; minHeight: number }) =>
    invoke("open_window", opts),
  toggleFullScreen: () => invoke("toggle_fullscreen", {}),
  setZoom: (zoom: number) => invoke("set_zoom", { zoom }),
  /** Sends an event to every window of the application. */
  emit: (event: string, payload: unknown) => invoke("emit", { event, payload }),
};

/** Shell events the frame listens to. */
export const SHELL_EVENTS = {
  close: "hv-close",
  opened: "hv-opened",
  viewer: "halvane-viewer",
  menu: "hv-menu",
  drop: "hv-drop",
} as const;

export const shellKind = hostKind;
