// The document translator: keeps every visible text of the page in the current language.

import { langTag, useLang, type LangId } from "./lang";
import { tr } from "./lookup";

const ATTRS = ["title", "placeholder", "aria-label"] as const;
const SKIP_TAGS = new Set(["SCRIPT", "STYLE", "TEXTAREA"]);

/** What a text node or attribute was translated from, and what it was given. */
interface Given {
  src: string;
  out: string;
}

function skipsElement(el: Element): boolean {
  return SKIP_TAGS.has(el.tagName.toUpperCase()) || el.hasAttribute("data-notr");
}

/** True when the node is, or sits inside, an element the translator must leave alone. */
function isSkipped(node: Node): boolean {
  for (let el: Element | null = node instanceof Element ? node : node.parentElement; el; el = el.parentElement) {
    if (skipsElement(el)) return true;
  }
  return false;
}

class DocumentTranslator {
  private readonly texts = new WeakMap<Text, Given>();
  private readonly attrs = new WeakMap<Element, Map<string, Given>>();
  private readonly observer: MutationObserver;
  private lang: LangId;

  constructor(private readonly root: HTMLElement) {
    this.lang = useLang.getState().lang;
    this.observer = new MutationObserver((records) => this.onMutations(records));
  }

  start(): void {
    this.retranslateAll();
  }

  stop(): void {
    this.observer.disconnect();
  }

  setLang(lang: LangId): void {
    this.lang = lang;
    this.retranslateAll();
  }

  private retranslateAll(): void {
    document.documentElement.lang = langTag(this.lang);
    this.apply(() => this.walk(this.root));
  }

  /** Runs `change` with the observer off, so the translator never answers its own writes. */
  private apply(change: () => void): void {
    this.observer.disconnect();
    try {
      change();
    } finally {
      this.observer.observe(this.root, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
        attributeFilter: [...ATTRS],
      });
    }
  }

  private onMutations(records: MutationRecord[]): void {
    this.apply(() => {
      for (const r of records) {
        if (r.type === "childList") {
          r.addedNodes.forEach((n) => {
            if (n.isConnected && !(n.parentNode && isSkipped(n.parentNode))) this.walk(n);
          });
        } else if (r.type === "characterData") {
          if (r.target instanceof Text && !isSkipped(r.target)) this.translateText(r.target);
        } else if (r.type === "attributes" && r.attributeName && r.target instanceof Element) {
          if (!isSkipped(r.target)) this.translateAttr(r.target, r.attributeName);
        }
      }
    });
  }

  private walk(node: Node): void {
    if (node instanceof Text) {
      this.translateText(node);
      return;
    }
    if (node instanceof Element) {
      if (skipsElement(node)) return;
      for (const a of ATTRS) if (node.hasAttribute(a)) this.translateAttr(node, a);
    } else if (!(node instanceof DocumentFragment)) {
      return;
    }
    for (let c = node.firstChild; c; c = c.nextSibling) this.walk(c);
  }

  /** The source to translate from: the remembered one while the content is still our translation. */
  private static source(current: string, given: Given | undefined): string {
    return given && current === given.out ? given.src : current;
  }

  private translateText(node: Text): void {
    const cur = node.data;
    const src = DocumentTranslator.source(cur, this.texts.get(node));
    const out = tr(src, this.lang);
    this.texts.set(node, { src, out });
    // Text content only: a translation is never parsed as markup.
    if (out !== cur) node.data = out;
  }

  private translateAttr(el: Element, name: string): void {
    const cur = el.getAttribute(name);
    if (cur === null) return;
    let given = this.attrs.get(el);
    if (!given) {
      given = new Map();
      this.attrs.set(el, given);
    }
    const src = DocumentTranslator.source(cur, given.get(name));
    const out = tr(src, this.lang);
    given.set(name, { src, out });
    if (out !== cur) el.setAttribute(name, out);
  }
}

let running: { stop: () => void } | null = null;

/**
 * Starts translating the document body and keeps it translated as the page changes and as the
 * language switches. Called once per window; a second call returns the running translator's stop.
 */
export function startTranslator(): () => void {
  if (running) return running.stop;
  const dt = new DocumentTranslator(document.body);
  dt.start();
  const unsubscribe = useLang.subscribe((s, prev) => {
    if (s.lang !== prev.lang) dt.setLang(s.lang);
  });
  const stop = (): void => {
    unsubscribe();
    dt.stop();
    running = null;
  };
  running = { stop };
  return stop;
}
