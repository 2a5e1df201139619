// What every group of actions shares: the store's get and set, the outside world, the save
// queue and the bookkeeping that is not state anyone draws (history bases, sequence stamps).

import type { Adjust, Meta } from "../develop/adjust";
import type { StoreDeps } from "./deps";
import type { ReadRetry } from "./reads";
import type { SaveQueue } from "./saves";
import type { SettingsDocs } from "./settingsDocs";
import type { SidecarRecord } from "./record";
import type { StoreFields, StoreState } from "./state";

export interface MetaItem {
  path: string;
  before: Partial<Meta>;
  after: Partial<Meta>;
}

export interface MetaEntry {
  seq: number;
  items: MetaItem[];
}

export interface Bookkeeping {
  /** The current photo's record as of its last commit (or when it became current). */
  historyBase: { address: string; adjust: Adjust } | null;
  /** Other photos changed through editing all selected: their record before the first change. */
  editAllBases: Map<string, Adjust>;
  /**
   * Sequence stamps beside each photo's `past` and `future`, one per entry: undoing a step
   * brings back the stamp of the step before, so rating changes made in between are undone
   * in their turn.
   */
  pastSeq: Map<string, number[]>;
  futureSeq: Map<string, number[]>;
  seq: number;
  metaUndo: MetaEntry[];
  metaRedo: MetaEntry[];
  rangeAnchor: string | null;
  /** Counts folder and catalog opens, so late answers for an earlier one are dropped. */
  openToken: number;
  /** The folder (or "catalog:" name) whose stored albums were read and shown. */
  albumsRead: string | null;
}

export interface Ctx {
  get: () => StoreState;
  set: (partial: Partial<StoreFields> | ((s: StoreState) => Partial<StoreFields>)) => void;
  deps: StoreDeps;
  saves: SaveQueue;
  /** Addresses whose sidecar could not be read: they get no record until a read succeeds. */
  reads: ReadRetry;
  /** Read-change-write of shared settings documents, one change at a time per document. */
  settings: SettingsDocs;
  book: Bookkeeping;
  /** Stores a record for an address and schedules its save. */
  putRecord: (address: string, record: SidecarRecord) => void;
}

export function newBookkeeping(): Bookkeeping {
  return {
    historyBase: null,
    editAllBases: new Map(),
    pastSeq: new Map(),
    futureSeq: new Map(),
    seq: 0,
    metaUndo: [],
    metaRedo: [],
    rangeAnchor: null,
    openToken: 0,
    albumsRead: null,
  };
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
