// The client's contact of each session, kept in the settings document "sessionClients" under
// the session root.

import { api } from "../core/api";
import { createSettingsDocs, type SettingsApi, type SettingsDocs } from "../store/settingsDocs";

export interface ClientContact {
  name: string;
  email: string;
  phone: string;
}

let docs: SettingsDocs | null = null;
const sharedDocs = (): SettingsDocs => (docs ??= createSettingsDocs(api));

/** Stores the trimmed contact of a session; one with nothing in it removes the session's entry. */
export async function setSessionClient(root: string, contact: Partial<ClientContact>, store: SettingsApi | null = null): Promise<void> {
  const card: ClientContact = {
    name: (contact.name ?? "").trim(),
    email: (contact.email ?? "").trim(),
    phone: (contact.phone ?? "").trim(),
  };
  const empty = !card.name && !card.email && !card.phone;
  await (store ? createSettingsDocs(store) : sharedDocs()).update("sessionClients", (doc) => {
    if (empty) delete doc[root];
    else doc[root] = card;
  });
}

const isCard = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const cardOf = (v: unknown): ClientContact => {
  const o = isCard(v) ? v : {};
  const s = (x: unknown) => (typeof x === "string" ? x.trim() : "");
  return { name: s(o.name), email: s(o.email), phone: s(o.phone) };
};

/** The saved contact of a session (all empty when none). */
export async function loadSessionClient(root: string, store: SettingsApi = api): Promise<ClientContact> {
  const doc = await store.readSettings<Record<string, unknown> | null>("sessionClients").catch(() => null);
  return cardOf(isCard(doc) ? doc[root] : null);
}

export interface CardHost extends SettingsApi {
  sessionInfo: (path: string) => Promise<unknown>;
}

/**
 * Stores the trimmed contact of a session and drops the contacts of folders that now belong to
 * another session root. A folder that cannot be read (an unplugged drive) keeps its contact.
 */
export async function saveSessionClient(root: string, contact: Partial<ClientContact>, host: CardHost = { readSettings: api.readSettings, writeSettings: api.writeSettings, sessionInfo: api.sessionInfo }): Promise<void> {
  const stored = await host.readSettings<Record<string, unknown> | null>("sessionClients");
  if (stored !== null && stored !== undefined && !isCard(stored)) throw new Error('settings "sessionClients" is not a document');
  const doc: Record<string, unknown> = { ...(stored ?? {}) };
  const before = JSON.stringify(doc);
  const card = cardOf(contact);
  if (!card.name && !card.email && !card.phone) delete doc[root];
  else doc[root] = card;
  for (const other of Object.keys(doc)) {
    if (other === root) continue;
    const info = (await host.sessionInfo(other).catch(() => null)) as { root?: unknown } | null;
    const at = typeof info?.root === "string" ? info.root.replace(/\/+$/, "") : null;
    if (at && at !== other.replace(/\/+$/, "")) delete doc[other];
  }
  if (JSON.stringify(doc) !== before) await host.writeSettings("sessionClients", doc);
}

/** The form's contact: the saved card, or the gallery's client with the saved phone when it is the same person. */
export function cardClient(saved: ClientContact, client: { name?: string | null; email?: string | null } | null | undefined): ClientContact {
  if (!client) return saved;
  const email = (client.email ?? "").trim();
  const same = !saved.email || saved.email.toLowerCase() === email.toLowerCase();
  return { name: (client.name ?? "").trim(), email, phone: same ? saved.phone : "" };
}

/** The contact form's fields that fail, in form order. */
export function invalidFields(card: ClientContact): (keyof ClientContact)[] {
  const bad: (keyof ClientContact)[] = [];
  if (!card.name.trim()) bad.push("name");
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(card.email.trim())) bad.push("email");
  const phone = card.phone.trim();
  const n = phone.replace(/\D/g, "").length;
  if (!/^[0-9 ()+.-]+$/.test(phone) || n < 7 || n > 15) bad.push("phone");
  return bad;
}
