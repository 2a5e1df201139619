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
