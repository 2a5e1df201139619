// Named snapshots of the current record (kept in the photo's metadata) and the photo's undo
// history as a list to click back through.

import { useRef } from "react";
import type { Adjust } from "../../develop/adjust";
import { historyEntryText, historyLine } from "../../develop/changes";
import { openContextMenu } from "../../frame/contextMenu";
import { ask } from "../../frame/dialogs";
import { shownText, withKeys } from "../../frame/keys";
import { tr, useLang } from "../../i18n";
import { resetTo, useStore } from "../../store";
import { sameJson } from "../../store/record";
import { Section } from "../Section";

export interface Snapshot {
  name: string;
  at: number;
  adjust: Adjust;
}

const HOLD_MS = 280;
const clone = <T,>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/** The snapshots a record's metadata holds (entries that are not snapshots are skipped). */
export function snapshotsOf(meta: unknown): Snapshot[] {
  const list = (meta as { snapshots?: unknown } | undefined)?.snapshots;
  if (!Array.isArray(list)) return [];
  return list.filter((s): s is Snapshot => !!s && typeof s === "object" && typeof s.name === "string" && typeof s.at === "number" && !!s.adjust && typeof s.adjust === "object");
}

/** Writes the current photo's snapshots; they belong to that photo alone, not the selection. */
function writeSnapshots(list: Snapshot[]): Promise<void> {
  const s = useStore.getState();
  if (!s.current) return Promise.resolve();
  return s.setMeta({ snapshots: list as never }, [s.current], false);
}

const currentSnapshots = (): Snapshot[] => {
  const s = useStore.getState();
  return snapshotsOf(s.current ? s.sidecars[s.current]?.meta : undefined);
};

/** Asks for a name and keeps the current record under it. */
export async function saveSnapshot(): Promise<void> {
  const s = useStore.getState();
  const rec = s.current ? s.sidecars[s.current] : undefined;
  if (!s.current || !rec) return;
  const list = currentSnapshots();
  const name = await ask(tr("스냅샷 이름"), `${tr("스냅샷")} ${list.length + 1}`);
  if (name === null) return;
  const now = useStore.getState();
  const at = now.sidecars[s.current];
  if (!at || now.current !== s.current) return;
  await writeSnapshots([...currentSnapshots(), { name, at: Date.now(), adjust: clone(at.adjust) }]);
  useStore.getState().say(`스냅샷 "${name}"을 저장했어요`);
}

const toState = (snap: Snapshot) => useStore.getState().update((a) => void resetTo(a, clone(snap.adjust)), { commit: true });

function snapshotMenu(e: React.MouseEvent, snap: Snapshot, index: number) {
  openContextMenu(e, [
    { heading: snap.name },
    { label: "이 상태로 바꾸기", run: () => toState(snap) },
    { label: "지금 상태와 나란히 비교", run: () => useStore.setState({ compareSnap: { name: snap.name, adjust: clone(snap.adjust) } as never, split: 0.5 as never, before: false }) },
    {
      label: "새 변형으로 만들기",
      run: async () => {
        await useStore.getState().newVariant(false);
        toState(snap);
      },
    },
    {
      label: "지금 상태로 덮어쓰기",
      run: () => {
        const s = useStore.getState();
        const rec = s.current ? s.sidecars[s.current] : undefined;
        if (!rec) return;
        const list = currentSnapshots();
        list[index] = { ...list[index], adjust: clone(rec.adjust) };
        return writeSnapshots(list);
      },
    },
    "sep",
    { label: "스냅샷 지우기", danger: true, run: () => writeSnapshots(currentSnapshots().filter((_, i) => i !== index)) },
  ]);
}

function SnapshotRow({ snap, index, now }: { snap: Snapshot; index: number; now: boolean }) {
  const hold = useRef<{ timer: ReturnType<typeof setTimeout> | null; previewing: boolean }>({ timer: null, previewing: false });
  const date = new Date(snap.at);
  const full = date.toLocaleString("ko-KR");
  const end = () => {
    const h = hold.current;
    if (h.timer) clearTimeout(h.timer);
    h.timer = null;
    if (h.previewing) useStore.setState({ previewAdjust: null });
  };
  return (
    <div
      className={`snap-row${now ? " now" : ""}`}
      title={`${full} ${shownText("· 클릭: 이 상태로 (⌘Z로 되돌리기) · 길게 누르기: 비교")}`}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        hold.current.previewing = false;
        hold.current.timer = setTimeout(() => {
          hold.current.previewing = true;
          useStore.setState({ previewAdjust: clone(snap.adjust) });
        }, HOLD_MS);
      }}
      onPointerUp={end}
      onPointerLeave={end}
      onClick={() => {
        // A held press was a comparison, not a choice.
        if (hold.current.previewing) {
          hold.current.previewing = false;
          return;
        }
        toState(snap);
      }}
      onContextMenu={(e) => snapshotMenu(e, snap, index)}
    >
      <span className="snap-name" data-notr="">
        {snap.name}
      </span>
      <span className="snap-date">{date.toLocaleDateString("ko-KR", { month: "short", day: "numeric" })}</span>
      {now && <span className="snap-now">now</span>}
    </div>
  );
}

export function SnapshotsSection() {
  useLang((s) => s.lang);
  const current = useStore((s) => s.current);
  const rec = useStore((s) => (s.current ? s.sidecars[s.current] : undefined));
  const list = snapshotsOf(rec?.meta);
  return (
    <Section title="스냅샷" id="snapshots">
      <div className="sec-text">{tr("클릭: 그 상태로 · 길게 누르기: 누르는 동안 비교")}</div>
      {list.length === 0 ? (
        <div className="sec-text">{tr("지금 보정 상태에 이름을 붙여 두면, 나중에 클릭 한 번으로 돌아올 수 있어요.")}</div>
      ) : (
        <div className="snap-list">
          {list
            .map((snap, i) => ({ snap, i }))
            .reverse()
            .map(({ snap, i }) => (
              <SnapshotRow key={`${i}:${snap.at}`} snap={snap} index={i} now={!!rec && sameJson(snap.adjust, rec.adjust)} />
            ))}
        </div>
      )}
      <div className="sec-row">
        <button className="sec-wide" disabled={!current} title={withKeys(tr("지금 상태를 스냅샷으로 저장"), ["snap.save"])} onClick={() => void saveSnapshot()}>
          {tr("+ 지금 상태 저장")}
        </button>
      </div>
    </Section>
  );
}

export function HistorySection() {
  useLang((s) => s.lang);
  const rec = useStore((s) => (s.current ? s.sidecars[s.current] : undefined));
  const h = useStore((s) => (s.current ? s.history[s.current] : undefined));
  if (!rec) return <Section title="보정 기록" id="history" />;
  const { records, at } = historyLine(h?.past ?? [], rec.adjust, h?.future ?? []);
  const rows = records.map((_, i) => i).reverse();
  return (
    <Section title="보정 기록" id="history">
      <div className="hist-list">
        {rows.map((i) => (
          <div
            key={i}
            className={`hist-row${i === at ? " now" : i > at ? " undone" : ""}`}
            title={i === at ? tr("지금 상태") : shownText("클릭하면 이 단계로 돌아가요 (⌘Z / ⇧⌘Z와 같은 기록)")}
            onClick={() => useStore.getState().historyJump(i)}
          >
            <span className="hist-i">{i}</span>
            <span className="hist-t" data-notr="">
              {historyEntryText(records, i, tr)}
            </span>
            {i === at ? <span className="hist-m">now</span> : i > at ? <span className="hist-m">undone</span> : null}
          </div>
        ))}
      </div>
    </Section>
  );
}
