// Capture numbering: which number the next capture takes, read from the names already in the
// folder. The pattern is built from user text (the template and the session name), so every
// literal is escaped: a "(" would otherwise throw, and a "." or "+" would match names the
// template never made and hand out a number twice.

const TOKEN = /\{([A-Za-z0-9_]+)(?::(\d+))?\}/g;
const ANY_TEXT = new Set(["name", "date", "date6", "date4", "time"]);

/** The session name as it appears in capture names: unsafe characters become "_". */
export function captureSessionText(session: string): string {
  return session.replace(/[^\p{L}\p{N} _\-.()+]/gu, "_");
}

function escapeLiteral(text: string): string {
  // Only the characters that are syntax outside a class: a needless escape is an error under "u".
  return text.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&");
}

/**
 * The pattern of file names made by a template: {session} literal, {seq...} one to six digits
 * (captured), the name, date and time tokens any text, then "." and an extension.
 */
export function captureNumberPattern(template: string, session: string): RegExp {
  let out = "^";
  let at = 0;
  for (const m of template.matchAll(TOKEN)) {
    out += escapeLiteral(template.slice(at, m.index));
    const word = m[1];
    if (word === "session") out += escapeLiteral(captureSessionText(session));
    else if (word.startsWith("seq")) out += "(\\d{1,6})";
    else if (ANY_TEXT.has(word)) out += ".*?";
    else out += escapeLiteral(m[0]);
    at = m.index + m[0].length;
  }
  out += escapeLiteral(template.slice(at));
  return new RegExp(out + "\\.[A-Za-z0-9]+$", "u");
}

/**
 * One more than the largest number among names the template made (1 when none); an explicit
 * start number wins when it is larger.
 */
export function nextCaptureNumber(template: string, session: string, names: readonly string[], start?: number | null): number {
  let next = 1;
  if (template.includes("{seq")) {
    const re = captureNumberPattern(template, session);
    let best = 0;
    for (const name of names) {
      const m = re.exec(name);
      if (!m) continue;
      for (const g of m.slice(1)) if (g !== undefined) best = Math.max(best, Number(g));
    }
    next = best + 1;
  }
  if (typeof start === "number" && Number.isFinite(start)) next = Math.max(next, Math.floor(start));
  return next;
}
