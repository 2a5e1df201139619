// The sessions home screen, the new-session dialog and the session actions.

export { SessionsHome } from "./SessionsHome";
export { NewSessionDialog } from "./NewSessionDialog";
export { ImportDialog } from "./ImportDialog";
export { registerSessionActions } from "./actions";
export { openNewSession } from "./newSession";
