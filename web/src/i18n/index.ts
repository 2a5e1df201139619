// The page's languages: text tables, run-time lookup and the document translator.

export { LANGS, langTag, setLang, useLang, defaultLang, type LangId, type Lang } from "./lang";
export { lookup, tr } from "./lookup";
export { startTranslator } from "./translator";
