// The develop renderer's public surface.

export { Renderer, fitLongEdge, type DrawOptions, type Histogram, type LiquifyField, type Prepared, type Rgb, type View } from "./renderer";
export { gpuStep, type GpuStep } from "./gpuStep";
export {
  SLOW_COMPILE_KEY,
  addDisplayRenderer,
  freshOffscreen,
  startShaderWarm,
  warmDetector,
  warmOffscreen,
  withDetector,
  withOffscreen,
} from "./services";
export {
  ToolHandlers,
  Viewer,
  storeTool,
  storeZoom,
  type GrabGesture,
  type OverlayDrawer,
  type OverlayFrame,
  type ToolGesture,
  type ToolMods,
  type ToolPoint,
  type Zoom,
  type ZoomSource,
  type Readout,
  type ToolClick,
  type ToolHandler,
  type ToolSource,
  type ViewerNav,
  type ViewerOptions,
  type ViewerTools,
} from "./viewer";
export { ViewerProvider, useNewViewer, useReadout, useViewer } from "./ViewerContext";
export { outputMatrix, camToRec2020, asShotMul, type OutputSpace } from "./colour";
export { ViewerCanvas, type ViewerCanvasProps } from "./ViewerCanvas";
