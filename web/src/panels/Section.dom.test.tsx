// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { testRoot } from "../core/testRoot";
import { lsSet } from "../store/local";
import { OPEN_PREFIX, Section } from "./Section";
import { sectionKey } from "./registry";

const dom = testRoot();
const key = sectionKey("metapresets", "Metadata Presets");
afterEach(() => localStorage.clear());

const draw = (defaultOpen: boolean) =>
  dom.render(
    <Section title="Metadata Presets" id="metapresets" defaultOpen={defaultOpen}>
      <span className="row">내 정보</span>
    </Section>,
  );
const isOpen = () => dom.host.querySelector("section")!.classList.contains("open");

describe("a section whose default arrives late", () => {
  // Each case: what the photographer stored, then the defaults the section is drawn with in turn.
  it.each([
    ["opens when its list arrives after it is drawn", null, [false, true], true],
    ["stays open when its list is emptied", null, [false, true, false], true],
    ["stays closed when the photographer closed it", "0", [false, true], false],
    ["stays open when the photographer opened it", "1", [false, true, false], true],
  ] as const)("%s", async (_, stored, defaults, open) => {
    if (stored !== null) lsSet(OPEN_PREFIX + key, stored);
    for (const d of defaults) await draw(d);
    expect(isOpen()).toBe(open);
  });
});
