// The Sharpening, Noise Reduction, Moiré, Diffusion, Film Grain and Vignetting sections.

import { useLang } from "../../i18n";
import { vignetteMethodOf, type VignetteMethod } from "../../develop/adjust";
import { BoundSlider } from "../controls/BoundSlider";
import { MethodSelect } from "../controls/Small";
import { commitEdit } from "../edit";
import { Section } from "../Section";
import { Undrawn, useShown } from "./common";

export function SharpenSection() {
  useLang((s) => s.lang);
  return (
    <Section title="Sharpening" id="sharpen" reset={["sharpen"]}>
      <Undrawn fields={["sharpen"]} />
      <BoundSlider k="sharpen.amount" />
      <BoundSlider k="sharpen.radius" />
      <BoundSlider k="sharpen.threshold" />
      <BoundSlider k="sharpen.halo" />
    </Section>
  );
}

export function NoiseSection() {
  useLang((s) => s.lang);
  return (
    <Section title="Noise Reduction" id="noise" reset={["noise"]}>
      <Undrawn fields={["noise"]} />
      <BoundSlider k="noise.luma" />
      <BoundSlider k="noise.detail" />
      <BoundSlider k="noise.color" />
      <BoundSlider k="noise.singlePixel" />
    </Section>
  );
}

/** A section of one Amount slider (moiré, diffusion), closed by default. */
function AmountSection({ title, id }: { title: string; id: "moire" | "diffusion" }) {
  useLang((s) => s.lang);
  return (
    <Section title={title} id={id} defaultOpen={false} reset={[id]}>
      <Undrawn fields={[id]} />
      <BoundSlider k={id} />
    </Section>
  );
}

export const MoireSection = () => <AmountSection title="Moiré" id="moire" />;
export const DiffusionSection = () => <AmountSection title="Diffusion" id="diffusion" />;

const GRAIN_TYPES = [
  { v: "fine", label: "Fine Grain" },
  { v: "silver", label: "Silver Rich" },
  { v: "soft", label: "Soft Grain" },
  { v: "cubic", label: "Cubic Grain" },
  { v: "harsh", label: "Harsh Grain" },
] as const;

export function GrainSection() {
  useLang((s) => s.lang);
  const type = useShown((a) => a.grainType) ?? "fine";
  return (
    <Section title="Film Grain" id="grain" defaultOpen={false} reset={["grain", "grainType", "grainSize"]}>
      <Undrawn fields={["grain", "grainType", "grainSize"]} />
      <div className="hv-method">
        <span>Type</span>
        <select value={type} onChange={(e) => commitEdit((a) => void (a.grainType = e.target.value))}>
          {GRAIN_TYPES.map((t) => (
            <option key={t.v} value={t.v}>
              {t.label}
            </option>
          ))}
        </select>
      </div>
      <BoundSlider k="grain" />
      <BoundSlider k="grainSize" />
    </Section>
  );
}

const VIGNETTE_METHODS = [
  { v: "elliptic", label: "Elliptic", title: "크롭 틀을 따라가는 타원" },
  { v: "circular", label: "Circular", title: "원형 (모서리까지)" },
  { v: "fill", label: "Circular fill", title: "원형, 짧은 변까지 — 더 강하게" },
] as const;

export function VignetteSection() {
  useLang((s) => s.lang);
  const method = useShown((a) => vignetteMethodOf(a)) ?? "circular";
  return (
    <Section title="Vignetting" id="vignette" reset={["vignette"]}>
      <Undrawn fields={["vignette"]} />
      <BoundSlider k="vignette.amount" />
      <MethodSelect<VignetteMethod> value={method} options={VIGNETTE_METHODS} onChange={(v) => commitEdit((a) => void (a.vignette = { ...a.vignette, method: v }))} />
      <BoundSlider k="vignette.midpoint" />
    </Section>
  );
}
