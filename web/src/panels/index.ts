// The develop panels: the tool panel, its sections and their controls.

import { registerSection } from "./registry";
import { BalanceSection, BwSection, CalibSection } from "./sections/Colour";
import { ColorEditorSection, SkinSection } from "./sections/ColorEditor";
import { CurveSection } from "./sections/Curve";
import { DiffusionSection, GrainSection, MoireSection, NoiseSection, SharpenSection, VignetteSection } from "./sections/Detail";
import { LccSection, LensSection } from "./sections/Lens";
import { LutSection } from "./sections/Lut";
import { NavigatorSection } from "./sections/Navigator";
import { registerFeature } from "../frame/features";
import { useStore } from "../store";
import { exportCube } from "./lutExport";
import { PORTRAIT_SECTIONS } from "./sections/Portrait";
import { CropSection, KeystoneSection, OrientationSection } from "./sections/Crop";
import { autoLevelSelected, runAiCrop, runAutoLevel } from "./cropActions";
import { ExposureSection } from "./sections/Exposure";
import { LevelsSection } from "./sections/Levels";
import { ClaritySection, DehazeSection, HdrSection } from "./sections/Tone";
import { WhiteBalanceSection } from "./sections/WhiteBalance";
import { StyleBrowser } from "./sections/Styles";
import { CopyApplySection } from "./sections/CopyApply";
import { HistorySection, saveSnapshot, SnapshotsSection } from "./sections/Snapshots";
import { AnnotationsSection, ExifSection, KeywordLibrarySection, MetadataSection, MetaPresetsSection } from "./sections/Meta";
import { BaseCharacteristicsSection, registerBaseSlot } from "./sections/BaseCharacteristics";
import { ChartControls } from "./sections/ChartControls";
import { registerLayerActions } from "./layers/actions";
import { LayersMiniSection, LayersSection } from "./layers/LayersSections";
import {
  LayerAdjustSection,
  LayerBalanceSection,
  LayerColorEditorSection,
  LayerCurveSection,
  LayerDetailSection,
  LayerLevelsSection,
  LayerSkinSection,
  MaskSection,
} from "./layers/LayerSections";
import { SpotsSection } from "./layers/SpotsSection";
import { MatchControls } from "./sections/MatchControls";
import { matchLookNow, MatchLookSection, NormalizeSection, SmartSection } from "./sections/Matching";
import { useLookRef } from "../colour/lookMatch";

export { ToolPanel, storedToolWidth, TOOL_WIDTH_KEY } from "./ToolPanel";
export { Section, type SectionProps } from "./Section";
export { registerSection, sectionKey, useSections } from "./registry";
export { TABS, TAB_FIELDS, SECTIONS, orderedTabs, setTabOrder, setTabHidden, useTabOrder, useHiddenTabs, visibleTabIds } from "./tabs";
export { resetFields, applyFieldsTo, toolMenu } from "./toolValues";
export { publishHistogram, useHistogramFeed } from "./histogramFeed";
export { Slider } from "./controls/Slider";
export { BoundSlider } from "./controls/BoundSlider";
export { Fold, Toggle, Segmented, MethodSelect, NumberBox, Stepper } from "./controls/Small";
export { CurveEditor } from "./controls/CurveEditor";
export { LevelsEditor } from "./controls/LevelsEditor";
export { HueWheel, BalanceWheel, RangeWheel } from "./controls/Wheels";
export { Histogram } from "./controls/Histogram";
export { TRACKS } from "./tracks";
export { TokenField, type TokenFieldProps } from "./TokenField";
export { TOKEN_LABELS } from "./tokenText";
export { registerBaseSlot } from "./sections/BaseCharacteristics";

let registered = false;

/** Registers the sections built so far (once). */
export function registerPanelSections(): void {
  if (registered) return;
  registered = true;
  registerSection("exposure", ExposureSection);
  registerSection("hdr", HdrSection);
  registerSection("clarity", ClaritySection);
  registerSection("dehaze", DehazeSection);
  registerSection("levels", LevelsSection);
  registerSection("curve", CurveSection);
  registerSection("calib", CalibSection);
  registerSection("balance", BalanceSection);
  registerSection("coloreditor", ColorEditorSection);
  registerSection("skin", SkinSection);
  registerSection("bw", BwSection);
  registerSection("sharpen", SharpenSection);
  registerSection("noise", NoiseSection);
  registerSection("moire", MoireSection);
  registerSection("diffusion", DiffusionSection);
  registerSection("grain", GrainSection);
  registerSection("vignette", VignetteSection);
  registerSection("lut", LutSection);
  registerSection("lens", LensSection);
  registerSection("lcc", LccSection);
  registerSection("navigator", NavigatorSection);
  registerSection("t:Crop", CropSection);
  registerSection("t:Orientation", OrientationSection);
  registerSection("keystone", KeystoneSection);
  registerFeature({
    actions: {
      "adj.exportLut": () => exportCube(),
      "crop.ai": () => runAiCrop(),
      "rot.auto": () => runAutoLevel(),
      "rot.autoSel": () => autoLevelSelected(),
    },
  });
  registerSection("wb", WhiteBalanceSection);
  registerSection("base", BaseCharacteristicsSection);
  registerSection("styles", StyleBrowser);
  registerSection("copyapply", CopyApplySection);
  registerSection("snapshots", SnapshotsSection);
  registerSection("history", HistorySection);
  registerSection("annotations", AnnotationsSection);
  registerSection("iptc", MetadataSection);
  registerSection("kwlib", KeywordLibrarySection);
  registerSection("metapresets", MetaPresetsSection);
  registerSection("exif", ExifSection);
  registerFeature({ actions: { "snap.save": () => saveSnapshot() } });
  registerBaseSlot("match", MatchControls);
  registerSection("matchlook", MatchLookSection);
  registerFeature({
    actions: {
      "look.ref": () => useLookRef.setState({ ref: useStore.getState().current }),
      "look.match": () => matchLookNow(),
    },
  });
  registerSection("smart", SmartSection);
  registerSection("normalize", NormalizeSection);
  registerBaseSlot("chart", ChartControls);
  registerSection("layersmini", LayersMiniSection);
  registerSection("spots", SpotsSection);
  registerSection("t:Layers", LayersSection);
  registerSection("t:Mask", MaskSection);
  registerSection("t:Layer Adjustments", LayerAdjustSection);
  registerSection("t:Layer Levels", LayerLevelsSection);
  registerSection("t:Layer Curve", LayerCurveSection);
  registerSection("t:Layer Color Balance", LayerBalanceSection);
  registerSection("t:Layer Color Editor", LayerColorEditorSection);
  registerSection("t:Layer Skin Tone", LayerSkinSection);
  registerSection("t:Layer Detail", LayerDetailSection);
  for (const [key, component] of PORTRAIT_SECTIONS) registerSection(key, component);
  registerLayerActions();
}
