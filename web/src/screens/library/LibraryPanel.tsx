// The library tab: the open folder with its crumbs, favourites, recent folders, import boxes,
// home places and sub-folders; catalogs; albums; filters set by clicking; the folder summary;
// batch renaming.

import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { api } from "../../core/api";
import { openContextMenu, type ContextItem } from "../../frame/contextMenu";
import { ask, confirmBox, notify } from "../../frame/dialogs";
import { openDropped } from "../../frame/drop";
import { registerFeature } from "../../frame/features";
import { langTag, useLang, type LangId } from "../../i18n";
import { basePath, inAlbum, type Album, type Facets, type Status } from "../../library/browse";
import { dropTarget } from "../../library/drag";
import { applyRenames, batchNames } from "../../library/fileActions";
import { currentSessionName } from "../../library/naming";
import {
  albumId,
  facetGroups,
  folderSummary,
  homePlaces,
  isOwnWord,
  keywordCounts,
  lastTwo,
  pathPlaces,
  ratingCounts,
  share,
  shownCrumbs,
  sizeText,
  smartName,
  smartRule,
  statusCount,
  STATUSES,
  type Place,
  type PlaceIcon,
} from "../../library/panel";
import { Section } from "../../panels/Section";
import { registerSection } from "../../panels/registry";
import { TokenField } from "../../panels/TokenField";
import { useStore, type Catalog, type StoreState } from "../../store";
import { errorText } from "../../store/context";
import { lsJson, lsSet } from "../../store/local";
import { settings } from "../../store/settings";
import { visibleRows } from "../../store/selection";
import { placesOf } from "../sessions/location";
import { ImportBoxes } from "../sessions/ImportBoxes";
import { openNewSession } from "../sessions/newSession";

const st = () => useStore.getState();
const FAVS_KEY = "halvane.favorites";
const LABEL_NAMES_KEY = "halvane.labelNames";
const FAVS_EVENT = "hv-favs";

export const LABEL_SWATCHES: readonly [string, string, string][] = [
  ["red", "빨강", "#e5534b"],
  ["yellow", "노랑", "#e8c33c"],
  ["green", "초록", "#4cc26a"],
  ["blue", "파랑", "#4c8fe5"],
  ["purple", "보라", "#a06ae5"],
];

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const readFavs = (): string[] => strings(lsJson<unknown>(FAVS_KEY, []));

async function openPath(path: string): Promise<void> {
  try {
    await st().openFolder(path);
  } catch (err) {
    await notify(errorText(err));
  }
}

const ICONS: Record<PlaceIcon, string> = { drive: "⛁", home: "⌂", photo: "▣", monitor: "▭", download: "↓", folder: "▸" };

function useHomeDirs(): Place[] {
  const [places, setPlaces] = useState<Place[]>([]);
  useEffect(() => {
    let live = true;
    void api.homeDirs().then(
      (v) => live && setPlaces(placesOf(v)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return places;
}

/** Adds or removes the open folder among the favourites. */
export function toggleFavourite(folder: string): void {
  const favs = readFavs();
  const next = favs.includes(folder) ? favs.filter((f) => f !== folder) : [...favs, folder];
  lsSet(FAVS_KEY, JSON.stringify(next));
  window.dispatchEvent(new Event(FAVS_EVENT));
}

function FolderRows({ title, paths }: { title: string; paths: string[] }) {
  if (!paths.length) return null;
  return (
    <>
      <div className="sec-head">{title}</div>
      {paths.map((p) => (
        <button key={p} className="lib-row" title={p} onClick={() => void openPath(p)}>
          <span className="lib-ico">▸</span>
          <span className="lib-name" data-notr="">{lastTwo(p)}</span>
        </button>
      ))}
    </>
  );
}

export function FolderSection() {
  useLang((s) => s.lang);
  const listing = useStore((s) => s.listing);
  const catalog = useStore((s) => s.catalog);
  const folder = listing?.path ?? "";
  const places = useHomeDirs();
  const [typed, setTyped] = useState(folder.normalize("NFC"));
  const [favs, setFavs] = useState(readFavs);
  useEffect(() => setTyped(folder.normalize("NFC")), [folder]);
  useEffect(() => {
    const on = () => setFavs(readFavs());
    window.addEventListener(FAVS_EVENT, on);
    return () => window.removeEventListener(FAVS_EVENT, on);
  }, []);
  const recent = settings.recent.read().filter((p) => p !== folder).slice(0, 5);
  const crumbs = folder && !catalog ? shownCrumbs(pathPlaces(folder, places)) : [];
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === "Enter" && !e.nativeEvent.isComposing && typed.trim()) void openPath(typed.trim());
  };
  const fav = favs.includes(folder);
  return (
    <Section title="Folder">
      <div className="sec-row">
        <input className="lib-path" value={typed} onChange={(e) => setTyped(e.target.value)} onKeyDown={onKey} spellCheck={false} />
        {folder ? (
          <button className={`sec-btn${fav ? " on" : ""}`} title={fav ? "즐겨찾기에서 빼기" : "이 폴더를 즐겨찾기에 추가"} onClick={() => toggleFavourite(folder)}>
            {fav ? "★" : "☆"}
          </button>
        ) : null}
      </div>
      {crumbs.length ? (
        <div className="lib-crumbs">
          {crumbs.map((c, i) => (
            <span key={c ? c.path : `gap${i}`}>
              {i ? <span className="lib-sep">›</span> : null}
              {c ? (
                <button className={`crumb${i === crumbs.length - 1 ? " cur" : ""}`} disabled={i === crumbs.length - 1} title={c.path} data-notr={isOwnWord(c.label) ? undefined : ""} onClick={() => void openPath(c.path)}>
                  {c.label}
                </button>
              ) : (
                <span className="lib-gap">…</span>
              )}
            </span>
          ))}
        </div>
      ) : null}
      <div className="sec-row">
        <button onClick={async () => {
          const p = await api.pickFolder(folder || undefined);
          if (p) await openPath(p);
        }}>Open Folder…</button>
        <button onClick={() => openNewSession()}>New Session</button>
      </div>
      <FolderRows title="즐겨찾기" paths={favs} />
      <FolderRows title="최근" paths={recent} />
      <ImportBoxes />
      {places.length ? <div className="sec-head">Places</div> : null}
      {homePlaces(places).map((p) => (
        <button key={p.path} className="lib-row" title={p.path} onClick={() => void openPath(p.path)}>
          <span className="lib-ico">{ICONS[p.icon]}</span>
          <span className="lib-name" data-notr={isOwnWord(p.label) ? undefined : ""}>{p.label}</span>
        </button>
      ))}
      {listing && !catalog && (listing.parent || listing.dirs.length) ? <div className="sec-head">Folders</div> : null}
      {listing && !catalog && listing.parent ? (
        <button className="lib-row" onClick={() => void openPath(listing.parent!)}>
          <span className="lib-ico">↰</span>
          <span className="lib-name">..</span>
        </button>
      ) : null}
      {listing && !catalog
        ? listing.dirs.map((d) => (
            <button key={d.path} className="lib-row" onClick={() => void openPath(d.path)}>
              <span className="lib-ico">▸</span>
              <span className="lib-name" data-notr="">{d.name.normalize("NFC")}</span>
            </button>
          ))
        : null}
    </Section>
  );
}

// ---- catalogs ----

const catalogList = (v: unknown): Catalog[] =>
  Array.isArray(v)
    ? v.filter((c): c is Catalog => !!c && typeof c === "object" && typeof (c as Catalog).name === "string" && Array.isArray((c as Catalog).folders)).map((c) => ({ name: c.name, folders: strings(c.folders) }))
    : [];

export async function readCatalogs(): Promise<Catalog[]> {
  return catalogList(await api.readSettings("catalogs"));
}

async function saveCatalogs(list: Catalog[]): Promise<void> {
  await api.writeSettings("catalogs", list);
  window.dispatchEvent(new Event("hv-catalogs"));
}

/** Saves the catalog with `folder` taken out and reopens it, or opens that folder when it was the last. */
export async function removeCatalogFolder(catalog: Catalog, folder: string): Promise<void> {
  const folders = catalog.folders.filter((f) => f !== folder);
  const list = (await readCatalogs()).map((c) => (c.name === catalog.name ? { ...c, folders } : c));
  await saveCatalogs(list);
  if (!folders.length) await openPath(folder);
  else await st().openCatalog({ name: catalog.name, folders });
}

/** Adds a folder to a catalog when it is new there, saves, and reopens the catalog when asked. */
export async function addCatalogFolder(name: string, folder: string, reopen: boolean): Promise<void> {
  const list = await readCatalogs();
  const cat = list.find((c) => c.name === name);
  if (!cat || cat.folders.includes(folder)) return;
  const next = { ...cat, folders: [...cat.folders, folder] };
  await saveCatalogs(list.map((c) => (c === cat ? next : c)));
  if (reopen) await st().openCatalog(next);
}

/** Asks a name and starts a catalog with the open folder. */
export async function newCatalog(): Promise<void> {
  const folder = st().catalog ? null : st().listing?.path;
  if (!folder) return;
  const name = (await ask("새 카탈로그 이름", "내 카탈로그"))?.trim();
  if (!name) return;
  const list = await readCatalogs();
  if (list.some((c) => c.name === name)) return;
  const cat = { name, folders: [folder] };
  await saveCatalogs([...list, cat]);
  await st().openCatalog(cat);
}

/** Picks a folder for the open catalog (starting at its last one). */
export async function addFolderToCatalog(): Promise<void> {
  const cat = st().catalog;
  if (!cat) return;
  const p = await api.pickFolder(cat.folders.at(-1));
  if (p) await addCatalogFolder(cat.name, p, true);
}

/** The stored catalogs; null until they are read. */
function useCatalogs(): Catalog[] | null {
  const [list, setList] = useState<Catalog[] | null>(null);
  useEffect(() => {
    let live = true;
    const load = () =>
      void readCatalogs().then(
        (l) => live && setList(l),
        () => live && setList([]),
      );
    load();
    window.addEventListener("hv-catalogs", load);
    return () => {
      live = false;
      window.removeEventListener("hv-catalogs", load);
    };
  }, []);
  return list;
}

export function CatalogsSection() {
  useLang((s) => s.lang);
  const catalog = useStore((s) => s.catalog);
  const folder = useStore((s) => s.listing?.path ?? null);
  const read = useCatalogs();
  // Mounted once the list is known: whether the section starts open depends on it.
  if (!read || (!catalog && !read.length && !folder)) return null;
  const list = read;
  return (
    <Section title="Catalogs" id="catalogs" defaultOpen={!!catalog || list.length > 0}>
      {catalog ? (
        <>
          <div className="sec-row">
            <b className="lib-name" data-notr="">{catalog.name}</b>
            <span className="sec-label">{`${catalog.folders.length}개 폴더`}</span>
            <button onClick={() => void openPath(catalog.folders[0])}>닫기</button>
          </div>
          {catalog.folders.map((f) => (
            <div key={f} className="lib-row" title={f}>
              <span className="lib-ico">▸</span>
              <span className="lib-name" data-notr="">{lastTwo(f)}</span>
              <button className="sec-btn" title="카탈로그에서 빼기 (파일은 그대로)" onClick={() => void removeCatalogFolder(catalog, f)}>×</button>
            </div>
          ))}
          <div className="sec-row">
            <button onClick={() => void addFolderToCatalog()}>+ 폴더 추가…</button>
          </div>
        </>
      ) : null}
      {list.map((c) => (
        <div key={c.name} className={`lib-row${catalog?.name === c.name ? " on" : ""}`}>
          <button className="lib-name lib-link" data-notr="" onClick={() => void st().openCatalog(c)}>
            {c.name}
          </button>
          <span className="lib-count">{c.folders.length}</span>
          {!catalog && folder && !c.folders.includes(folder) ? (
            <button className="sec-btn" title="지금 폴더를 이 카탈로그에 추가" onClick={() => void addCatalogFolder(c.name, folder, false)}>+</button>
          ) : null}
          <button
            className="sec-btn"
            title="카탈로그 삭제 (사진·폴더는 그대로)"
            onClick={async () => {
              if (!(await confirmBox(`"${c.name}" 카탈로그를 삭제할까요? 사진과 폴더는 그대로예요.`, "삭제"))) return;
              await saveCatalogs((await readCatalogs()).filter((x) => x.name !== c.name));
            }}
          >
            ✕
          </button>
        </div>
      ))}
      {!catalog && folder ? (
        <div className="sec-row">
          <button onClick={() => void newCatalog()}>+ 새 카탈로그 (지금 폴더로 시작)</button>
        </div>
      ) : null}
    </Section>
  );
}

// ---- albums ----

const selectedBases = (s: StoreState): string[] => [...new Set(s.selected.map(basePath))];
const albumCount = (s: StoreState, a: Album): number =>
  s.images.filter((r) => inAlbum(a, r.path, s.sidecars[r.path]?.meta, { info: s.infos[basePath(r.path)], adjust: s.sidecars[r.path]?.adjust })).length;

/** Adds photos (by their base paths) to a manual album; a smart album takes nothing. */
export async function dropOnAlbum(album: Album, paths: readonly string[]): Promise<boolean> {
  if (!("paths" in album)) return false;
  const bases = [...new Set(paths.map(basePath))];
  const list = st().albums.map((x) => (x.id === album.id && "paths" in x ? { ...x, paths: [...new Set([...x.paths, ...bases])] } : x));
  await st().saveAlbums(list);
  st().say(`"${album.name}" 앨범에 ${bases.length}장을 넣었어요`);
  return true;
}

export const SMART_NEEDS_FILTER = "먼저 필터(별점·컬러 태그·키워드·상태·카메라·렌즈…)를 고른 뒤 스마트 앨범으로 저장하세요.";

export async function newSmartAlbum(): Promise<void> {
  const rule = smartRule(st());
  if (!rule) return st().say(SMART_NEEDS_FILTER);
  const name = (await ask("스마트 앨범 이름", smartName(rule)))?.trim();
  if (!name) return;
  await st().saveAlbums([...st().albums, { id: albumId(), name, rule }]);
  st().set({ filterRating: 0, filterLabel: null, filterKeyword: null, filterStatus: null, facets: {} });
}

export function AlbumsSection() {
  useLang((s) => s.lang);
  const s = useStore();
  if (!s.listing) return null;
  const active = s.album;
  const hasSel = s.selected.length > 0;
  const setPaths = (a: Album, change: (paths: string[]) => string[]) =>
    void st().saveAlbums(st().albums.map((x) => (x.id === a.id && "paths" in x ? { ...x, paths: change(x.paths) } : x)));
  return (
    <Section title="Albums" id="albums">
      <button className={`lib-row${active ? "" : " on"}`} onClick={() => st().setAlbum(null)}>
        <span className="lib-ico">▦</span>
        <span className="lib-name">폴더 전체</span>
        <span className="lib-count">{s.images.length}</span>
      </button>
      {s.albums.map((a) => (
        <div
          key={a.id}
          className={`lib-row lib-album${active?.id === a.id ? " on" : ""}`}
          data-album={a.id}
          onClick={() => st().setAlbum(active?.id === a.id ? null : a)}
          {...("paths" in a ? dropTarget((paths) => dropOnAlbum(a, paths)) : {})}
        >
          <span className="lib-ico">{"paths" in a ? "▤" : "✦"}</span>
          <span className="lib-name" data-notr="">{a.name}</span>
          <span className="lib-count">{albumCount(s, a)}</span>
          {"paths" in a && hasSel ? (
            <button className="sec-btn" title="선택한 사진을 이 앨범에 추가" onClick={(e) => (e.stopPropagation(), void dropOnAlbum(a, s.selected))}>+</button>
          ) : null}
          {"paths" in a && hasSel && active?.id === a.id ? (
            <button className="sec-btn" title="선택한 사진을 이 앨범에서 빼기" onClick={(e) => {
              e.stopPropagation();
              const out = new Set(selectedBases(s));
              setPaths(a, (p) => p.filter((x) => !out.has(x)));
            }}>−</button>
          ) : null}
          <button
            className="sec-btn"
            title="앨범 삭제 (사진은 그대로)"
            onClick={async (e) => {
              e.stopPropagation();
              if (!(await confirmBox(`"${a.name}" 앨범을 삭제할까요? 사진 파일은 지워지지 않아요.`, "삭제"))) return;
              if (st().album?.id === a.id) st().setAlbum(null);
              await st().saveAlbums(st().albums.filter((x) => x.id !== a.id));
            }}
          >
            ✕
          </button>
        </div>
      ))}
      <div className="sec-row">
        <button title="선택한 사진으로 새 앨범" onClick={async () => {
          const name = (await ask("새 앨범 이름", "앨범"))?.trim();
          if (name) await st().saveAlbums([...st().albums, { id: albumId(), name, paths: selectedBases(st()) }]);
        }}>+ 앨범</button>
        <button title="지금 필터 조건으로 스마트 앨범 만들기" onClick={() => void newSmartAlbum()}>+ 스마트 앨범</button>
      </div>
    </Section>
  );
}

// ---- filters ----

const labelNames = (): Record<string, string> => {
  const v = lsJson<unknown>(LABEL_NAMES_KEY, {});
  return v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).filter(([, x]) => typeof x === "string")) as Record<string, string> : {};
};

/** Stores a label's meaning; an empty one removes it. */
function storeLabelName(id: string, meaning: string): void {
  const names = labelNames();
  if (meaning.trim()) names[id] = meaning.trim();
  else delete names[id];
  lsSet(LABEL_NAMES_KEY, JSON.stringify(names));
  window.dispatchEvent(new Event("hv-labels"));
}

async function nameLabel(id: string, base: string): Promise<void> {
  const answer = await ask(`${base} 라벨의 뜻 (예: 리터치 필요, 고객 선택)`, labelNames()[id] ?? "");
  if (answer !== null) storeLabelName(id, answer);
}

/** The menu of a label's row: set or clear its meaning. */
export function labelNameItems(id: string, base: string): ContextItem[] {
  return [
    { label: "이름(뜻) 정하기…", run: () => nameLabel(id, base) },
    { label: "이름 지우기", disabled: !labelNames()[id], run: () => storeLabelName(id, "") },
  ];
}

function Count({ n }: { n: number }) {
  return <span className="lib-count">{n}</span>;
}

export function FiltersSection() {
  useLang((s) => s.lang);
  const s = useStore();
  const [, setTick] = useState(0);
  useEffect(() => {
    const on = () => setTick((t) => t + 1);
    window.addEventListener("hv-labels", on);
    return () => window.removeEventListener("hv-labels", on);
  }, []);
  const rows = s.images;
  const groups = useMemo(() => facetGroups(rows, s.sidecars, s.infos, s.facets), [rows, s.sidecars, s.infos, s.facets]);
  if (!s.listing) return null;
  const anySet = !!(s.filterRating || s.filterLabel || s.filterKeyword || s.filterStatus || Object.keys(s.facets).length);
  const clear = () => st().set({ filterRating: 0, filterLabel: null, filterKeyword: null, filterStatus: null, facets: {} });
  const stars = ratingCounts(rows, s.sidecars);
  const names = labelNames();
  const toggleFacet = (facet: keyof Facets, value: string | number) => {
    const next = { ...st().facets };
    if (next[facet] === value) delete next[facet];
    else next[facet] = value;
    st().set({ facets: next });
  };
  return (
    <Section title="Filters" id="filters" right={anySet ? <button className="sec-btn" title="필터 해제" onClick={(e) => (e.stopPropagation(), clear())}>✕</button> : undefined}>
      <button className={`lib-row${anySet ? "" : " on"}`} onClick={clear}>
        <span className="lib-name">전체</span>
        <Count n={rows.length} />
      </button>
      <div className="sec-head">별점</div>
      {[5, 4, 3, 2, 1].map((n, i) => (
        <button key={n} className={`lib-row${s.filterRating === n ? " on" : ""}`} onClick={() => st().setFilterRating(s.filterRating === n ? 0 : n)}>
          <span className="lib-name">{"★".repeat(n) + (n < 5 ? "+" : "")}</span>
          <Count n={stars[i]} />
        </button>
      ))}
      <div className="sec-head">컬러 태그</div>
      {LABEL_SWATCHES.map(([id, base, colour]) => (
        <button
          key={id}
          className={`lib-row${s.filterLabel === id ? " on" : ""}`}
          onClick={() => st().set({ filterLabel: s.filterLabel === id ? null : id })}
          onDoubleClick={() => void nameLabel(id, base)}
          onContextMenu={(e) => {
            e.stopPropagation();
            openContextMenu(e, labelNameItems(id, base));
          }}
        >
          <span className="lib-swatch" style={{ background: colour }} />
          <span className="lib-name">
            <span>{base}</span>
            {names[id] ? <span data-notr="">{` · ${names[id]}`}</span> : null}
          </span>
          <Count n={rows.filter((r) => s.sidecars[r.path]?.meta?.label === id).length} />
        </button>
      ))}
      <div className="sec-head">상태</div>
      {STATUSES.map((x) => (
        <button key={x.id} className={`lib-row${s.filterStatus === x.id ? " on" : ""}`} onClick={() => st().set({ filterStatus: s.filterStatus === x.id ? null : x.id })}>
          <span className="lib-name">{x.label}</span>
          <Count n={statusCount(rows, s.sidecars, x.id as Status)} />
        </button>
      ))}
      {groups.map((g) => (
        <div key={g.facet}>
          <div className="sec-head">{g.title}</div>
          {g.values.map((v) => (
            <button key={String(v.value)} className={`lib-row${s.facets[g.facet] === v.value ? " on" : ""}`} onClick={() => toggleFacet(g.facet, v.value)}>
              <span className="lib-name" data-notr="">{v.label}</span>
              <Count n={v.count} />
            </button>
          ))}
        </div>
      ))}
      {keywordCounts(rows, s.sidecars).length ? <div className="sec-head">키워드</div> : null}
      {keywordCounts(rows, s.sidecars).map((k) => (
        <button key={k.word} className={`lib-row${s.filterKeyword === k.word ? " on" : ""}`} onClick={() => st().set({ filterKeyword: s.filterKeyword === k.word ? null : k.word })}>
          <span className="lib-name" data-notr="">{k.word}</span>
          <Count n={k.count} />
        </button>
      ))}
    </Section>
  );
}

// ---- summary ----

const dateText = (sec: number, lang: LangId) => new Date(sec * 1000).toLocaleDateString(langTag(lang), { year: "numeric", month: "short", day: "numeric" });

export function SummarySection() {
  const lang = useLang((s) => s.lang);
  const images = useStore((s) => s.images);
  const sidecars = useStore((s) => s.sidecars);
  const infos = useStore((s) => s.infos);
  const sum = useMemo(() => folderSummary(images, sidecars, infos), [images, sidecars, infos]);
  if (!sum.photos) return null;
  const first = sum.first !== null ? dateText(sum.first, lang) : null;
  const last = sum.last !== null ? dateText(sum.last, lang) : null;
  return (
    <Section title="폴더 요약" id="summary" defaultOpen={false}>
      <div className="lib-sum">
        <span>사진</span>
        <span>{`${sum.photos}${sum.variants ? ` (+ 변형 ${sum.variants})` : ""} · ${sizeText(sum.bytes)}`}</span>
        <span>보정</span>
        <span>{`${sum.adjusted} (${share(sum.adjusted, sum.rows)})`}</span>
        <span>별점</span>
        <span>{`${sum.rated} (${share(sum.rated, sum.rows)}) · ${sum.perStar.map((n, i) => `${5 - i}★ ${n}`).join(" ")}`}</span>
        <span>내보냄</span>
        <span>{sum.exported}</span>
        {first ? (
          <>
            <span>촬영</span>
            <span>{first === last ? first : `${first} ~ ${last}`}</span>
          </>
        ) : null}
        {sum.cameras.map((c, i) => (
          <span key={c.name} className="lib-sum-pair">
            <span>{i ? "" : "카메라"}</span>
            <span data-notr="">{`${c.name} ${c.count}`}</span>
          </span>
        ))}
      </div>
    </Section>
  );
}

// ---- batch rename ----

const RENAME_TOKENS = ["session", "name", "seq", "seq4", "seq6", "date", "date6", "date4", "time", "camera"];
export const NAMES_OVERLAP = "이름이 겹쳐요. {seq}를 넣어 주세요.";

export function RenameSection() {
  useLang((s) => s.lang);
  const s = useStore();
  const [template, setTemplate] = useState("{session}_{seq}");
  const [start, setStart] = useState(1);
  const selected = new Set(s.selected.map(basePath));
  const files = [...new Set(visibleRows(s).map((r) => basePath(r.path)).filter((p) => selected.has(p)))];
  const mtimes = new Map(s.images.map((e) => [e.path, e.mtime]));
  const { names, clash } = batchNames(template, files, s, currentSessionName(), { start, fallbackTime: (f) => mtimes.get(f) ?? null });
  const run = async () => {
    if (!(await confirmBox(`${files.length}개 파일 이름을 바꿀까요? (보정·마스크는 함께 옮겨져요)`, "이름 바꾸기"))) return;
    const pairs = files.map((f, i) => [f, names[i]] as [string, string]);
    await applyRenames(pairs);
  };
  return (
    <Section title="Batch Rename" id="rename" defaultOpen={false}>
      <div className="sec-row">
        <TokenField value={template} onChange={setTemplate} tokens={RENAME_TOKENS} />
      </div>
      <div className="sec-row">
        <span className="sec-label">시작 번호</span>
        <input type="number" min={0} value={start} onChange={(e) => setStart(Math.max(0, Math.floor(Number(e.target.value) || 0)))} />
      </div>
      {files.slice(0, 5).map((f, i) => (
        <div key={f} className="lib-preview">{`${f.slice(f.lastIndexOf("/") + 1)} → ${names[i]}${f.slice(f.lastIndexOf("."))}`}</div>
      ))}
      {files.length > 5 ? <div className="lib-preview">…</div> : null}
      {clash ? <div className="sec-note">{NAMES_OVERLAP}</div> : null}
      <div className="sec-row">
        <button disabled={!files.length || clash} onClick={() => void run()}>{`${files.length}개 이름 바꾸기`}</button>
      </div>
    </Section>
  );
}

/** The library tab's sections and the catalog and favourite actions. */
export function registerLibraryPanel(): () => void {
  const offs = [
    registerSection("t:Folder", FolderSection),
    registerSection("catalogs", CatalogsSection),
    registerSection("albums", AlbumsSection),
    registerSection("filters", FiltersSection),
    registerSection("summary", SummarySection),
    registerSection("rename", RenameSection),
    registerFeature({
      actions: {
        "file.newCatalog": () => newCatalog(),
        "file.addFolder": () => addFolderToCatalog(),
        "file.openSession": async () => {
          const p = await api.pickFile("세션 파일", ["hvs", "hvsession", "cosessiondb"]);
          if (p) await openDropped([p]);
        },
        "file.favorite": () => {
          const f = st().catalog ? null : st().listing?.path;
          if (f) toggleFavourite(f);
        },
      },
    }),
  ];
  return () => {
    for (const off of offs.reverse()) off();
  };
}
