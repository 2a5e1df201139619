// The library screen: the browser of the open folder.

export { Browser, selectionSet } from "./Browser";
