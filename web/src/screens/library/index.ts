// The library screen: the browser of the open folder, its menus and its culling aids.

export { Browser } from "./Browser";
export { CompareView, compareShown } from "./CompareView";
export { selectionSet } from "./selection";
export { mergeSelected, setStacksOpen, tagMenu } from "./menus";
export { editedThumb, phonePreview } from "./edited";
export { settingsKey } from "../../library/cull";
