// The develop screen: the viewer column beside the tool panel.

export { ViewerColumn } from "./ViewerColumn";
export { drawnAdjust, preparedFor, backgroundOf } from "./viewerFrame";
