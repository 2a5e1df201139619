// The new-session dialog's work: where sessions are made, the saved folder templates, and
// making one (the session, the client's contact, then its capture folder opened).

import { create } from "zustand";
import type { JsonObject } from "../../core/types";
import { DEFAULT_SESSION_FOLDERS, DEFAULT_SESSION_NAME, expandSessionName, newSessionFolders, type SessionFolders } from "../../library/naming";
import { errorText } from "../../store/context";
import { settings } from "../../store/settings";
import type { ClientContact } from "../../export/sessionClients";
import type { Place } from "./location";

export interface SessionTemplate {
  name: string;
  folders: SessionFolders;
}

export const MY_TEMPLATE = "내 템플릿";

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The saved templates of "sessionTemplates" that are whole (a name and four folder texts). */
export function templateList(stored: unknown): SessionTemplate[] {
  const list = Array.isArray(stored) ? stored : [];
  const out: SessionTemplate[] = [];
  for (const t of list) {
    if (!isObject(t) || typeof t.name !== "string" || !isObject(t.folders)) continue;
    const f = t.folders;
    const folders = { ...DEFAULT_SESSION_FOLDERS };
    for (const key of Object.keys(folders) as (keyof SessionFolders)[]) if (typeof f[key] === "string") folders[key] = f[key];
    out.push({ name: t.name, folders });
  }
  return out;
}

/** A template's name from the session's: its leading date and trailing separators dropped. */
export function templateNameOf(sessionName: string): string {
  const name = sessionName.replace(/^(\d{8}|\d{6})[ _]*/, "").replace(/[_\-. ]+$/, "").trim();
  return name || MY_TEMPLATE;
}

/** The list with `tpl` in it, replacing one of the same name in its place. */
export function withTemplate(list: readonly SessionTemplate[], tpl: SessionTemplate): SessionTemplate[] {
  const at = list.findIndex((t) => t.name === tpl.name);
  if (at < 0) return [...list, tpl];
  return list.map((t, i) => (i === at ? tpl : t));
}

const parentOf = (p: string): string => {
  const t = p.replace(/\/+$/, "");
  const i = t.lastIndexOf("/");
  return i <= 0 ? "/" : t.slice(0, i);
};

/** Where a new session goes: the remembered place, beside the open session, the pictures folder, the first place. */
export function defaultLocation(remembered: string, sessionRoot: string | null, places: readonly Place[]): string {
  if (remembered) return remembered;
  if (sessionRoot) return parentOf(sessionRoot);
  return places.find((p) => p.name === "Pictures")?.path ?? places[0]?.path ?? "";
}

export interface NewSessionForm {
  template: string;
  location: string;
  client: ClientContact;
  folders: SessionFolders;
}

export interface CreateDeps {
  newSession: (parent: string, name: string, folders: JsonObject) => Promise<unknown>;
  setClient: (root: string, contact: ClientContact) => Promise<void>;
  openFolder: (path: string) => Promise<void>;
  /** After the session is made and before its folder opens (the client gallery is made here). */
  afterMade?: (root: string, name: string) => Promise<void>;
  warn: (what: string, err: unknown) => void;
  status: (text: string) => void;
  now: () => Date;
}

/** The name the form makes now. */
export const formName = (form: Pick<NewSessionForm, "template" | "client">, now: Date): string =>
  expandSessionName(form.template, form.client.name, now);

/**
 * Makes the session; resolves to null when made (its capture folder then opens), else to
 * the message to show in the dialog.
 */
export async function createSession(form: NewSessionForm, deps: CreateDeps): Promise<string | null> {
  const now = deps.now();
  const name = formName(form, now);
  const location = form.location.trim();
  if (!name || !location) return null;
  const folders = newSessionFolders(name, form.folders, now);
  let made: { path?: unknown; capture?: unknown };
  try {
    const reply = await deps.newSession(location, name, { ...folders });
    made = isObject(reply) ? reply : {};
  } catch (err) {
    return errorText(err);
  }
  settings.sessionLocation.write(location);
  const root = typeof made.path === "string" ? made.path : "";
  if (root && (form.client.name.trim() || form.client.email.trim() || form.client.phone.trim())) {
    // The session stands without the contact; a failed write is only logged.
    await deps.setClient(root, form.client).catch((err: unknown) => deps.warn("session client", err));
  }
  if (root && deps.afterMade) await deps.afterMade(root, name).catch((err: unknown) => deps.warn("after the session was made", err));
  const capture = typeof made.capture === "string" ? made.capture : root;
  // The session is made whatever happens next: the dialog closes and a failed open is reported.
  if (capture) await deps.openFolder(capture).catch((err: unknown) => deps.status(`열 수 없어요: ${errorText(err)}`));
  return null;
}

/** Whether the dialog shows. */
export const useNewSession = create<{ open: boolean }>()(() => ({ open: false }));

export const openNewSession = (): void => useNewSession.setState({ open: true });
export const closeNewSession = (): void => useNewSession.setState({ open: false });

export { DEFAULT_SESSION_FOLDERS, DEFAULT_SESSION_NAME };
