// Every shell operation the page frame uses, in one place: the window protocol, the viewer
// window, the native menu and the window's title, zoom and full-screen state.

import * as shell from "../shell";

export const inShell = shell.inShell;
export const listen = shell.listen;

/** True when this page is the viewer window's. */
export const isViewerPage = (): boolean =>
  typeof location !== "undefined" && new URLSearchParams(location.search).has("viewer");

export const shellOps = {
  closeAck: shell.closeAck,
  closeToPage: shell.closeToPage,
  hideMainWindow: shell.hideMainWindow,
  openedPaths: shell.openedPaths,
  setTitle: (title: string) => shell.setWindowTitle(title),
  setMenu: shell.setMenu,
  openViewerWindow: shell.openViewerWindow,
  toggleFullScreen: () => shell.toggleFullScreen(),
  setZoom: (zoom: number) => shell.setZoom(zoom),
  /** Sends an event to every window of the application. */
  emit: (event: string, payload: unknown) => shell.emitTo(event, payload),
  onMenu: shell.onMenu,
  onDrop: shell.onDrop,
};

export type { MenuEntry, DropEvent } from "../shell";

/** Shell events the frame listens to. */
export const SHELL_EVENTS = { ...shell.SHELL_EVENTS, viewer: shell.VIEWER_CHANNEL } as const;
