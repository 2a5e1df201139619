// The Portrait Retouch tab: the people bar, people detection, skin, eyes, make-up, hair, face
// clean-up, backdrop and the three liquify sections. The values are plain numbers in the
// record's portrait fields; every analysis and pixel operation belongs to the portrait engine.

import { useEffect, useRef, useState, type ComponentType } from "react";
import type { JsonObject } from "../../core/types";
import type { Adjust } from "../../develop/adjust";
import { useLang } from "../../i18n";
import { clearPerson, copyPerson, personEntry, predetect, type Detection } from "../../portrait/people";
import {
  BACKDROP_KEYS, BODY_KEYS, EYE_KEYS, FACE_HIDDEN, FACE_KEYS, FACE_PRESETS, FACEFIX_KEYS, FLYAWAY_KEYS, HAIR_KEYS, HAIR_PRESETS,
  LIQ_TOOLS, LOG_PATH, MAKEUP_KEYS, SKIN_FINISH, SKIN_GROUPS, SKIN_KEYS, SKIN_PRESETS, applyHairPreset, applySkinFinish,
  applySkinPreset, dropStrokes, endLiquifyDrag, eyeNote, faceFixNote, liquifyOf, liquifyPart, makeupNote,
  personLabels, portraitEngine, presetOn, setLiquifyValue, setPersonOff, setPortraitValue, strokesOf, takePeople, toggleFacePreset, valuesOf,
  type PortraitField, type PortraitSlider,
} from "../../portrait/retouch";
import { currentAdjust, realPath, useStore } from "../../store";
import { Slider } from "../controls/Slider";
import { Toggle } from "../controls/Small";
import { beginGesture, commitEdit, endGesture, liveEdit } from "../edit";
import { Section } from "../Section";
import { Undrawn, useShown } from "./common";

const PASTE_NOTE = "사진마다 얼굴·몸을 따로 찾아서, 같은 값을 여러 장에 붙여 넣으면 얼굴 크기·각도가 달라도 같은 비율로 들어가요.";

// ---- analysis state ----------------------------------------------------------------------

interface Analysis {
  path: string | null;
  busy: boolean;
  detection: Detection | null;
  summary: string | null;
  failure: string | null;
  /** Moves whenever the engine announces something about the current photo. */
  tick: number;
}

/** Runs detection and the skin map for the current photo and prepares the next two. */
function useAnalysis(): Analysis {
  const current = useStore((s) => s.current);
  const path = current ? realPath(current) : null;
  const [state, setState] = useState<Analysis>({ path: null, busy: false, detection: null, summary: null, failure: null, tick: 0 });
  useEffect(() => portraitEngine().onDetection((p) => p === path && setState((s) => ({ ...s, tick: s.tick + 1 }))), [path]);
  useEffect(() => {
    if (!path) return;
    let live = true;
    const engine = portraitEngine();
    setState((s) => ({ ...s, path, busy: true, detection: null, summary: null, failure: null }));
    const record = currentAdjust();
    if (!record) return;
    void engine
      .ensureDetection(path, record)
      .then(
        (d) => live && setState((s) => ({ ...s, busy: false, detection: d, summary: engine.detectionSummary(path), failure: null })),
        (e: unknown) => live && setState((s) => ({ ...s, busy: false, failure: engine.detectionFailure(path) ?? (e instanceof Error ? e.message : String(e)) })),
      )
      .then(() => engine.ensureSkinMap(path, record))
      .catch(() => undefined)
      .finally(() => {
        if (!live) return;
        const s = useStore.getState();
        const at = s.images.findIndex((e) => e.path === path);
        const next = at < 0 ? [] : s.images.slice(at + 1, at + 3).map((e) => e.path);
        if (next.length) void predetect(next, true).catch(() => undefined);
      });
    return () => {
      live = false;
    };
  }, [path]);
  return state.path === path ? state : { path, busy: !!path, detection: null, summary: null, failure: null, tick: state.tick };
}

let shared: Analysis = { path: null, busy: false, detection: null, summary: null, failure: null, tick: 0 };
const sharedListeners = new Set<() => void>();

/** The tab's analysis, run once by the detection section and read by every other section. */
function useSharedAnalysis(): Analysis {
  const [, bump] = useState(0);
  useEffect(() => {
    const on = () => bump((n) => n + 1);
    sharedListeners.add(on);
    return () => void sharedListeners.delete(on);
  }, []);
  return shared;
}

function publish(a: Analysis): void {
  if (a === shared) return;
  shared = a;
  for (const l of sharedListeners) l();
}

const failureText = (f: string) => `${f} · 자세한 내용: ${LOG_PATH}`;

// ---- sliders -----------------------------------------------------------------------------

function PortraitSliderRow({ field, def, values }: { field: PortraitField; def: PortraitSlider; values: Record<string, number> }) {
  return (
    <Slider
      label={def.label}
      value={values[def.key] ?? 0}
      min={def.min}
      max={def.max}
      step={1}
      def={0}
      onBegin={beginGesture}
      onChange={(v) => liveEdit((a) => setPortraitValue(a, field, def.key, Math.round(v)))}
      onCommit={endGesture}
    />
  );
}

function Sliders({ field, defs, headings }: { field: PortraitField; defs: readonly PortraitSlider[]; headings?: Readonly<Record<string, string>> }) {
  const values = useShown((a) => a[field]);
  const v = valuesOf(values);
  return (
    <>
      {defs.map((d) => (
        <div key={d.key} style={{ display: "contents" }}>
          {headings?.[d.key] ? <div className="sec-sub">{headings[d.key]}</div> : null}
          <PortraitSliderRow field={field} def={d} values={v} />
        </div>
      ))}
    </>
  );
}

const Help = ({ lines }: { lines: readonly string[] }) => (
  <>
    {lines.map((l) => (
      <div key={l}>{l}</div>
    ))}
    <div>{PASTE_NOTE}</div>
  </>
);

const Note = ({ text }: { text: string | null }) => (text ? <span className="sec-count pt-note">{text}</span> : null);

// ---- people bar --------------------------------------------------------------------------

export function PeopleBar() {
  useLang((s) => s.lang);
  const a = useSharedAnalysis();
  const current = useStore((s) => s.current);
  const pick = useStore((s) => s.personPick);
  const record = useStore((s) => (s.current ? (s.sidecars[s.current]?.adjust ?? null) : null));
  const [said, setSaid] = useState<string | null>(null);
  const d = a.detection;
  if (!current || !d || d.faces.length < 2) return null;
  const labels = personLabels(d);
  const order = [...labels.keys()];
  const chosen = pick && (pick.path === current || pick.path === realPath(current)) && d.faces[pick.face] ? pick.face : null;
  const choose = (face: number | null) => {
    setSaid(null);
    useStore.setState({ personPick: face === null ? null : { path: realPath(current), face } });
  };
  const entry = chosen === null || !record ? null : personEntry(record, d, chosen);
  const edit = (change: (r: Adjust) => void) => {
    // People entries are written on the stored record, never through the person fold.
    const s = useStore.getState();
    const saved = s.personPick;
    useStore.setState({ personPick: null });
    try {
      commitEdit(change);
    } finally {
      useStore.setState({ personPick: saved });
    }
  };
  const copyTo = (value: string) => {
    if (chosen === null || !value) return;
    const others = order.filter((f) => f !== chosen);
    const targets = value === "all" ? others : [Number(value)];
    edit((r) => takePeople(r, copyPerson(r, d, chosen, targets)));
    setSaid(`${labels.get(chosen)}의 값을 ${value === "all" ? "다른 모든 인물" : labels.get(Number(value))}에게 복사했어요`);
  };
  return (
    <div className="pt-people" role="radiogroup" aria-label="보정할 인물">
      <div className="sec-row pt-chips">
        <span className="pt-people-title">보정할 인물</span>
        <button role="radio" aria-checked={chosen === null} className={chosen === null ? "on" : undefined} title="모든 인물에 같은 값 (공통 기본값)" onClick={() => choose(null)}>
          {`모든 인물 ${d.faces.length}`}
        </button>
        {order.map((face) => {
          const e = record ? personEntry(record, d, face) : null;
          const label = labels.get(face) ?? "";
          const state = e?.off ? " (인물 보정 꺼짐)" : e ? " (개별 값 있음)" : "";
          return (
            <button
              key={face}
              role="radio"
              aria-checked={chosen === face}
              className={[chosen === face ? "on" : "", e?.off ? "off" : ""].filter(Boolean).join(" ") || undefined}
              title={`${label}${state} · 뷰어에서 얼굴을 클릭해도 골라져요`}
              onClick={() => choose(face)}
            >
              {label}
            </button>
          );
        })}
      </div>
      {chosen !== null ? (
        <>
          <div className="sec-text">{`${labels.get(chosen)}만 바꿔요. 움직인 슬라이더만 이 사람 값이 돼요.`}</div>
          <div className="sec-row">
            <button className={entry?.off ? "on" : undefined} title="이 사람에게는 인물 보정(피부·리퀴파이·눈·메이크업·헤어)을 하지 않아요" onClick={() => edit((r) => setPersonOff(r, d, chosen, !entry?.off))}>
              {entry?.off ? "보정 꺼짐" : "이 인물 끄기"}
            </button>
            <button title="이 사람의 개별 값을 지우고 공통 값으로 돌아가요" onClick={() => edit((r) => takePeople(r, clearPerson(r, d, chosen)))}>
              공통 값으로
            </button>
            <select title="이 사람의 개별 값을 다른 인물에게 똑같이" value="" onChange={(e) => copyTo(e.target.value)}>
              <option value="">다른 인물에 복사…</option>
              {order
                .filter((f) => f !== chosen)
                .map((f) => (
                  <option key={f} value={String(f)}>
                    {labels.get(f)}
                  </option>
                ))}
              {d.faces.length > 2 ? <option value="all">다른 모든 인물</option> : null}
            </select>
          </div>
        </>
      ) : null}
      {said ? <div className="sec-note">{said}</div> : null}
    </div>
  );
}

// ---- detection ---------------------------------------------------------------------------

const TARGETS = [
  { v: "all", label: "모든 사람", title: "사진 속 모든 얼굴·몸에 같은 값" },
  { v: "main", label: "주인공만", title: "가장 크게 찍힌 얼굴·몸에만" },
] as const;

export function PortraitFindSection() {
  useLang((s) => s.lang);
  const analysis = useAnalysis();
  useEffect(() => publish(analysis));
  const target = useShown((a) => liquifyPart(a, "target")) ?? "all";
  const guide = useStore((s) => s.liqGuide);
  const [again, setAgain] = useState<string | null>(null);
  const [, setRerun] = useState(0);
  useEffect(() => setAgain(null), [analysis.path]);

  const text = analysis.busy
    ? "찾는 중… (처음에는 오래 걸릴 수 있어요)"
    : analysis.failure
      ? failureText(analysis.failure)
      : (again ?? analysis.summary ?? (analysis.detection ? null : "찾지 못했어요"));

  const redetect = async () => {
    const path = analysis.path;
    const record = currentAdjust();
    if (!path || !record) return;
    const engine = portraitEngine();
    await engine.forgetDetection(path);
    try {
      await engine.ensureDetection(path, record);
      setAgain(`다시 찾았어요: ${engine.detectionSummary(path) ?? ""}`);
    } catch (e) {
      setAgain(failureText(engine.detectionFailure(path) ?? (e instanceof Error ? e.message : String(e))));
    }
    setRerun((n) => n + 1);
  };

  return (
    <Section title="인물 인식" id="portraitfind" info={<Help lines={["사진 속 얼굴·몸·손을 찾아 인물 보정이 들어갈 곳을 정해요."]} />}>
      {text ? <div className="sec-text pt-found">{text}</div> : null}
      <div className="hv-method">
        <span>적용 대상</span>
        <select
          value={String(target)}
          title={TARGETS.find((t) => t.v === target)?.title}
          onChange={(e) =>
            commitEdit((a) => {
              const liq = liquifyOf(a);
              liq.target = e.target.value;
              (a as unknown as Record<string, unknown>).liquify = liq;
            })
          }
        >
          {TARGETS.map((t) => (
            <option key={t.v} value={t.v} title={t.title}>
              {t.label}
            </option>
          ))}
        </select>
      </div>
      <div className="sec-row">
        <button title="저장된 인식 결과를 버리고 처음부터 다시 찾아요" disabled={analysis.busy || !analysis.path} onClick={() => void redetect()}>
          다시 인식
        </button>
      </div>
      <Toggle label="인식한 얼굴·몸 표시" value={guide} onChange={(v) => useStore.setState({ liqGuide: v })} />
    </Section>
  );
}

// ---- skin --------------------------------------------------------------------------------

function faceState(a: Analysis): string | null {
  if (a.failure) return null;
  return a.detection && !a.detection.faces.length ? "얼굴 없음" : null;
}

export function SkinRetouchSection() {
  useLang((s) => s.lang);
  const a = useSharedAnalysis();
  const right = a.failure ? (
    <span className="sec-count pt-note" title={`${a.failure} (자세한 내용: ${LOG_PATH})`}>
      인식 실패
    </span>
  ) : (
    <Note text={faceState(a)} />
  );
  return (
    <Section
      title="피부 보정"
      id="skinretouch"
      defaultOpen={false}
      right={right}
      reset={["skinRetouch"]}
      info={<Help lines={["피부 매끄럽게는 질감을 남긴 채 피부결을 고르게 하고, 질감 유지·피부 선명도는 잔결을 되살려요.", "톤·광택은 얼룩, 붉은기, 번들거림, 광채와 피부색을 바꿔요.", "입체감·주름·눈밑은 얼굴 부위를 밝히거나 어둡게 해서 볼륨과 주름을 다듬어요."]} />}
    >
      <div className="sec-row pt-presets">
        {SKIN_PRESETS.map((p) => (
          <button key={p.id} title={`피부 보정을 '${p.name}' 값으로 맞춰요 (다른 피부 값은 지워요)`} onClick={() => commitEdit((r) => applySkinPreset(r, p))}>
            {p.name}
          </button>
        ))}
      </div>
      <div className="sec-row pt-presets">
        {SKIN_FINISH.map((p) => (
          <button key={p.id} title={`피부 마감을 '${p.name}'로 맞춰요 (번들거림 제거·피부 광채·피부 선명도만 바꿔요)`} onClick={() => commitEdit((r) => applySkinFinish(r, p))}>
            {p.name}
          </button>
        ))}
      </div>
      <Undrawn fields={["skinRetouch"]} />
      <Sliders field="skinRetouch" defs={SKIN_KEYS} headings={SKIN_GROUPS} />
    </Section>
  );
}

// ---- eyes, make-up, hair, face clean-up, backdrop ----------------------------------------

const keysOf = (defs: readonly PortraitSlider[], field: string) => defs.map((d) => `${field}.${d.key}`);

export function EyeFixSection() {
  useLang((s) => s.lang);
  const a = useSharedAnalysis();
  const note = a.path ? eyeNote(a.detection, portraitEngine().found(a.path, "eyesOpen")) : null;
  return (
    <Section title="눈·눈썹" id="eyefix" right={<Note text={note} />} reset={keysOf(EYE_KEYS, "faceFix")} info={<Help lines={["흰자·홍채·반사광은 눈을 맑게, 아이라인·속눈썹·눈썹은 진하게 하고, 홍채 색은 색상 슬라이더로 골라요."]} />}>
      <Undrawn fields={["faceFix"]} />
      <Sliders field="faceFix" defs={EYE_KEYS} />
    </Section>
  );
}

export function MakeupSection() {
  useLang((s) => s.lang);
  const a = useSharedAnalysis();
  return (
    <Section title="메이크업" id="makeup" right={<Note text={makeupNote(a.detection)} />} reset={keysOf(MAKEUP_KEYS, "faceFix")} info={<Help lines={["블러셔·컨투어·하이라이트는 얼굴 부위에, 입술 값과 립스틱은 입술에만 들어가요."]} />}>
      <Undrawn fields={["faceFix"]} />
      <Sliders field="faceFix" defs={MAKEUP_KEYS} />
    </Section>
  );
}

export function HairSection() {
  useLang((s) => s.lang);
  const a = useSharedAnalysis();
  const noHair = a.path && portraitEngine().found(a.path, "hair") === false ? "머리카락 없음" : null;
  return (
    <Section
      title="헤어"
      id="hair"
      right={<Note text={noHair} />}
      reset={["hair", "faceFix.flyaway", ...keysOf(FLYAWAY_KEYS, "faceFix")]}
      info={<Help lines={["머리카락 영역에만 윤기·밝기·색을 바꾸고, 잔머리 슬라이더는 외곽과 안쪽의 삐친 머리를 정리해요."]} />}
    >
      <div className="sec-row pt-presets">
        {HAIR_PRESETS.map((p) => (
          <button key={p.id} title={`머리 보정을 '${p.name}' 값으로 맞춰요 (다른 머리 값은 지워요, 잔머리 값은 그대로)`} onClick={() => commitEdit((r) => applyHairPreset(r, p))}>
            {p.name}
          </button>
        ))}
      </div>
      <Undrawn fields={["hair"]} />
      <Sliders field="hair" defs={HAIR_KEYS} />
      <Sliders field="faceFix" defs={FLYAWAY_KEYS} />
    </Section>
  );
}

export function FaceFixSection() {
  useLang((s) => s.lang);
  const a = useSharedAnalysis();
  const values = valuesOf(useShown((r) => r.faceFix));
  const note = a.path ? faceFixNote(values, (what) => portraitEngine().found(a.path as string, what)) : null;
  return (
    <Section title="안경·교정기·얼굴 정리" id="facefix" right={<Note text={note} />} reset={keysOf(FACEFIX_KEYS, "faceFix")} info={<Help lines={["안경 반사광과 교정기를 지우고, 면도 자국과 얼굴 위 머리카락을 정리해요."]} />}>
      <Undrawn fields={["faceFix"]} />
      <Sliders field="faceFix" defs={FACEFIX_KEYS} />
    </Section>
  );
}

export function BackdropSection() {
  useLang((s) => s.lang);
  const a = useSharedAnalysis();
  const bodies = a.detection ? (Array.isArray(a.detection.bodies) ? a.detection.bodies.length : 0) + a.detection.faces.length : null;
  return (
    <Section title="배경 보정" id="backdrop" right={<Note text={bodies === 0 ? "사람 없음" : null} />} reset={["backdrop"]} info={<Help lines={["사람 바깥만 정리·흐림·밝기·채도를 바꾸고, 흐림은 사람에게서 멀수록 커져요. 경계 페더는 사람 테두리를 부드럽게 이어요."]} />}>
      <Undrawn fields={["backdrop"]} />
      <Sliders field="backdrop" defs={BACKDROP_KEYS} />
    </Section>
  );
}

// ---- liquify -----------------------------------------------------------------------------

/**
 * The slider drag protocol: each change writes the value and a `drag` mark; a newly computed
 * field raises `drag` so the viewer redraws; on release the engine computes the kept copy and,
 * when no later change came in, the mark goes and the step is committed.
 */
function useLiquifyDrag() {
  const kept = useRef<JsonObject | null>(null);
  const generation = useRef(0);
  useEffect(
    () =>
      portraitEngine().onLiquifyField(() => {
        const a = currentAdjust();
        const liq = liquifyOf(a);
        if (typeof liq.drag !== "number") return;
        useStore.getState().update((r) => {
          const l = liquifyOf(r);
          l.drag = (typeof l.drag === "number" ? l.drag : 0) + 1;
          (r as unknown as Record<string, unknown>).liquify = l;
        });
      }),
    [],
  );
  const change = (part: "face" | "body", key: string, v: number) => {
    generation.current++;
    liveEdit((r) => {
      setLiquifyValue(r, part, key, v, true);
      kept.current = liquifyOf(r);
    });
  };
  const release = () => {
    const path = useStore.getState().current;
    const copy = kept.current;
    if (!path || !copy) return endGesture();
    const mine = ++generation.current;
    const engine = portraitEngine();
    engine.setLiquifyBusy(true);
    const { drag: _drag, ...fields } = copy;
    engine.computeLiquify(
      realPath(path),
      fields,
      () => {
        if (mine !== generation.current) return;
        engine.setLiquifyBusy(false);
        liveEdit(endLiquifyDrag);
        endGesture();
      },
      currentAdjust()?.people,
    );
  };
  return { change, release };
}

function LiquifySliders({ part, defs }: { part: "face" | "body"; defs: readonly PortraitSlider[] }) {
  const values = valuesOf(useShown((a) => liquifyPart(a, part)));
  const drag = useLiquifyDrag();
  return (
    <>
      {defs
        .filter((d) => !FACE_HIDDEN.has(d.key) || part !== "face" || values[d.key])
        .map((d) => (
          <Slider
            key={d.key}
            label={d.label}
            value={values[d.key] ?? 0}
            min={d.min}
            max={d.max}
            def={0}
            onBegin={beginGesture}
            onChange={(v) => drag.change(part, d.key, Math.round(v))}
            onCommit={drag.release}
          />
        ))}
    </>
  );
}

/** Precomputes every slider's field once the photo's detection is there. */
function useWarm(part: "face" | "body") {
  const a = useSharedAnalysis();
  useEffect(() => {
    if (a.path && a.detection && !a.busy) portraitEngine().warmLiquify(a.path, part);
  }, [a.path, a.detection, a.busy, part]);
}

export function LiqFaceSection() {
  useLang((s) => s.lang);
  useWarm("face");
  const face = valuesOf(useShown((a) => liquifyPart(a, "face")));
  return (
    <Section title="얼굴 리퀴파이" id="liqface" defaultOpen={false} reset={["liquify.face"]} info={<Help lines={["눈·코·입·턱·얼굴 윤곽의 모양을 얼굴 크기에 맞춰 바꿔요. 프리셋을 한 번 더 누르면 지워져요."]} />}>
      <div className="sec-row pt-presets">
        {FACE_PRESETS.map((p) => (
          <button key={p.id} className={presetOn(face, p) ? "on" : undefined} onClick={() => commitEdit((r) => toggleFacePreset(r, p))}>
            {p.name}
          </button>
        ))}
      </div>
      <LiquifySliders part="face" defs={FACE_KEYS} />
    </Section>
  );
}

export function LiqBodySection() {
  useLang((s) => s.lang);
  useWarm("body");
  return (
    <Section title="몸 리퀴파이" id="liqbody" defaultOpen={false} reset={["liquify.body"]} info={<Help lines={["어깨·팔·허리·골반·다리·목·머리 크기를 몸의 관절에 맞춰 바꿔요."]} />}>
      <LiquifySliders part="body" defs={BODY_KEYS} />
    </Section>
  );
}

export function LiqBrushSection() {
  useLang((s) => s.lang);
  const tool = useStore((s) => s.tool);
  const brush = useStore((s) => s.liqBrush);
  const strokes = useShown((a) => strokesOf(a).length) ?? 0;
  const pickTool = (id: string) => {
    const s = useStore.getState();
    if (s.tool === "liquify" && s.liqBrush.tool === id) return s.setTool("hand");
    s.setBrushes({ liqBrush: { tool: id } });
    s.setTool("liquify");
  };
  const setBrush = (partial: Partial<typeof brush>) => useStore.getState().setBrushes({ liqBrush: partial });
  return (
    <Section title="자유 리퀴파이" id="liqbrush" defaultOpen={false} reset={["liquify.strokes"]} info={<Help lines={["브러시로 사진을 직접 밀고, 부풀리고, 오므리고, 되돌려요."]} />}>
      <div className="sec-row pt-presets">
        {LIQ_TOOLS.map((t) => (
          <button key={t.id} className={tool === "liquify" && brush.tool === t.id ? "on" : undefined} title={t.hint} onClick={() => pickTool(t.id)}>
            {t.name}
          </button>
        ))}
      </div>
      <Slider label="크기" value={brush.size * 100} min={0.5} max={50} step={0.5} def={8} fmt={(v) => `${v}%`} onChange={(v) => setBrush({ size: v / 100 })} />
      <Slider label="강도" value={brush.strength * 100} min={1} max={100} def={50} onChange={(v) => setBrush({ strength: Math.round(v) / 100 })} />
      <Slider label="밀도" value={brush.density * 100} min={0} max={100} def={50} onChange={(v) => setBrush({ density: Math.round(v) / 100 })} />
      <div className="sec-row">
        <button title="마지막으로 그린 획 하나를 지워요" disabled={!strokes} onClick={() => commitEdit((r) => dropStrokes(r, false))}>
          마지막 획 취소
        </button>
        <button title="브러시로 그린 리퀴파이를 모두 지워요(얼굴·몸 슬라이더는 그대로)" disabled={!strokes} onClick={() => commitEdit((r) => dropStrokes(r, true))}>
          전체 초기화
        </button>
      </div>
      <div className="sec-text">{strokes ? `${strokes}획` : "아직 그린 획이 없어요"}</div>
    </Section>
  );
}

export const PORTRAIT_SECTIONS: readonly [string, ComponentType][] = [
  ["peoplebar", PeopleBar],
  ["portraitfind", PortraitFindSection],
  ["skinretouch", SkinRetouchSection],
  ["eyefix", EyeFixSection],
  ["makeup", MakeupSection],
  ["hair", HairSection],
  ["facefix", FaceFixSection],
  ["backdrop", BackdropSection],
  ["liqface", LiqFaceSection],
  ["liqbody", LiqBodySection],
  ["liqbrush", LiqBrushSection],
];
