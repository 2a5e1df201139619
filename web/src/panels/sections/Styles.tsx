// The style browser: the user's presets and the built-in styles as pictures of the current
// photo; hover previews, a click applies, and a strength slider follows the last applied style.

import { useEffect, useMemo, useState } from "react";
import { BUILTIN_STYLES, mergeStyle, type Style } from "../../develop/styles";
import { tr, useLang } from "../../i18n";
import { settings, useStore } from "../../store";
import { Slider } from "../controls/Slider";
import { Section } from "../Section";
import { applyStrength, applyStyle, livePhotos, previewStrength, useStyleMemory } from "../styleMemory";
import { useStyleThumbs } from "../styleThumbs";

const OWN_GROUP = "My Styles";

interface Tile extends Style {
  own: boolean;
}

/** Whether the strength slider has a photo to act on: the current one is still remembered. */
function useStrengthShown(): boolean {
  const m = useStyleMemory();
  const cur = useStore((s) => s.current);
  const rec = useStore((s) => (s.current ? s.sidecars[s.current]?.adjust : undefined));
  return useMemo(() => !!m.name && !!cur && livePhotos(m).includes(cur), [m, cur, rec]); // eslint-disable-line react-hooks/exhaustive-deps
}

export function StyleBrowser() {
  useLang((s) => s.lang);
  const presets = useStore((s) => s.presets);
  const count = useStore((s) => (s.selected.length ? s.selected.length : s.current ? 1 : 0));
  const memory = useStyleMemory();
  const strengthShown = useStrengthShown();
  const [group, setGroup] = useState("All");
  const [favs, setFavs] = useState(() => settings.styleFavs.read());
  const [recent, setRecent] = useState(() => settings.styleRecent.read());

  useEffect(() => {
    void useStore
      .getState()
      .loadPresets()
      .catch(() => undefined);
  }, []);

  const tiles: Tile[] = useMemo(
    () => [...presets.map((p) => ({ group: OWN_GROUP, name: p.name, adjust: p.adjust, own: true })), ...BUILTIN_STYLES.map((b) => ({ ...b, own: false }))],
    [presets],
  );
  const thumbs = useStyleThumbs(tiles);
  const groups = ["All", ...(favs.length ? ["Favorites"] : []), ...(recent.length ? ["Recent"] : []), ...new Set(tiles.map((t) => t.group))];
  const shown =
    group === "Favorites"
      ? tiles.filter((t) => favs.includes(t.name))
      : group === "Recent"
        ? recent.map((n) => tiles.find((t) => t.name === n)).filter((t): t is Tile => !!t)
        : tiles.filter((t) => group === "All" || t.group === group);

  const hover = (t: Tile) => {
    const s = useStore.getState();
    const rec = s.current ? s.sidecars[s.current] : undefined;
    if (rec) useStore.setState({ previewAdjust: mergeStyle(rec.adjust, t.adjust) });
  };
  const toggleFav = (name: string) => {
    const next = favs.includes(name) ? favs.filter((n) => n !== name) : [...favs, name];
    settings.styleFavs.write(next);
    setFavs(next);
  };
  const apply = async (t: Tile) => {
    useStore.setState({ previewAdjust: null });
    await applyStyle(t);
    setRecent(settings.styleRecent.read());
  };

  return (
    <Section title="Styles" id="styles">
      <div className="sec-row style-groups">
        {groups.map((g) => (
          <button key={g} className={`style-group${g === group ? " on" : ""}`} onClick={() => setGroup(g)}>
            {tr(g)}
          </button>
        ))}
      </div>
      <div className="style-grid" onMouseLeave={() => useStore.setState({ previewAdjust: null })}>
        {shown.map((t) => {
          const fav = favs.includes(t.name);
          return (
            <div key={`${t.own ? "own" : "builtin"}:${t.name}`} className="style-tile" data-style={t.name} title={`${t.name}${tr(" — 클릭하면 선택한 ")}${count}${tr("장에 적용")}`} onMouseEnter={() => hover(t)} onClick={() => void apply(t)}>
              <div className="style-pic">{thumbs[t.name] ? <img src={thumbs[t.name]} alt="" draggable={false} /> : null}</div>
              <div className="style-name" data-notr="">
                {t.name}
              </div>
              <button
                className={`style-fav${fav ? " on" : ""}`}
                title={tr(fav ? "즐겨찾기에서 빼기" : "즐겨찾기")}
                onClick={(e) => {
                  e.stopPropagation();
                  toggleFav(t.name);
                }}
              >
                {fav ? "★" : "☆"}
              </button>
              {t.own && (
                <button
                  className="style-del"
                  title="Delete"
                  onClick={(e) => {
                    e.stopPropagation();
                    void useStore
                      .getState()
                      .deletePreset(t.name)
                      .catch((err: unknown) => useStore.getState().say(String(err instanceof Error ? err.message : err)));
                  }}
                >
                  ×
                </button>
              )}
            </div>
          );
        })}
      </div>
      {strengthShown && memory.name && (
        <Slider
          label={`${tr(memory.name)}${tr(" 강도")}`}
          value={memory.value}
          min={0}
          max={100}
          def={100}
          fmt={(v) => `${Math.round(v)}%`}
          onChange={previewStrength}
          onCommit={() => void applyStrength(useStyleMemory.getState().value)}
        />
      )}
      <div className="sec-text">
        {tr("마우스를 올리면 미리 보고, 클릭하면 적용돼요. 내 스타일은 Export 탭의 ")}&quot;Save as preset…&quot;{tr("으로 저장해요.")}
      </div>
    </Section>
  );
}
