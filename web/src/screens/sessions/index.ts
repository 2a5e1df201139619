// The sessions home screen.

export { SessionsHome } from "./SessionsHome";
