// The develop renderer's public surface.

export { Renderer, fitLongEdge, type DrawOptions, type Histogram, type Prepared, type Rgb, type View } from "./renderer";
export { gpuStep, type GpuStep } from "./gpuStep";
export {
  SLOW_COMPILE_KEY,
  detectionRenderer,
  freshOffscreen,
  setDisplayRenderer,
  startShaderWarm,
  warmDetector,
  warmOffscreen,
  withOffscreen,
} from "./services";
export { Viewer, viewerNav, viewerTools, type ToolClick, type ToolHandler, type ViewerTools } from "./viewer";
export { outputMatrix, camToRec2020, asShotMul, type OutputSpace } from "./colour";
export { ViewerCanvas, type ViewerCanvasProps } from "./ViewerCanvas";
