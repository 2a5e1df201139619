// In-page dialogs: one request shows at a time. A newer request replaces the showing one,
// and the replaced caller is answered with null so that no await is left hanging.

import { useEffect, useRef, useState } from "react";
import { create } from "zustand";

export interface DialogRequest {
  title: string;
  input?: boolean;
  value?: string;
  cancel?: boolean;
  ok?: string;
  more?: string[];
  detail?: string[];
  /** null: dismissed; "": the main button of a plain dialog; "0", "1"…: an extra button; else the field text. */
  resolve: (result: string | null) => void;
}

interface DialogState {
  request: DialogRequest | null;
}

export const useDialogs = create<DialogState>()(() => ({ request: null }));

/** Shows a request, answering the one it replaces with null. */
export function openDialog(req: Omit<DialogRequest, "resolve">): Promise<string | null> {
  return new Promise((resolve) => {
    const prev = useDialogs.getState().request;
    useDialogs.setState({ request: { ...req, resolve } });
    prev?.resolve(null);
  });
}

/** Closes the showing request with a result. */
export function closeDialog(result: string | null): void {
  const req = useDialogs.getState().request;
  if (!req) return;
  useDialogs.setState({ request: null });
  req.resolve(result);
}

/** The main button: the trimmed field text (null when empty) for a text dialog, "" otherwise. */
export function mainResult(req: Pick<DialogRequest, "input">, field: string): string | null {
  if (!req.input) return "";
  const t = field.trim();
  return t === "" ? null : t;
}

export async function ask(title: string, value = ""): Promise<string | null> {
  const r = await openDialog({ title, input: true, value, cancel: true });
  return r === null ? null : r.trim() || null;
}

export async function notify(title: string): Promise<void> {
  await openDialog({ title });
}

export async function confirmBox(title: string, ok = "확인"): Promise<boolean> {
  return (await openDialog({ title, cancel: true, ok })) !== null;
}

/** "닫기", every option but the last as plain buttons, the last as the main button. */
export async function choose(title: string, options: string[], detail: string[] = []): Promise<number | null> {
  if (!options.length) return null;
  const more = options.slice(0, -1);
  const r = await openDialog({ title, ok: options[options.length - 1], more, detail, cancel: true });
  if (r === null) return null;
  if (r === "") return options.length - 1;
  const i = Number(r);
  return Number.isInteger(i) && i >= 0 && i < more.length ? i : null;
}

export function DialogHost() {
  const req = useDialogs((s) => s.request);
  const [field, setField] = useState("");
  // The field takes the new dialog's text in the same render, so an Enter pressed at once
  // answers with it and not with the text the previous dialog left.
  const [fieldFor, setFieldFor] = useState(req);
  if (req !== fieldFor) {
    setFieldFor(req);
    setField(req?.value ?? "");
  }
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (req) queueMicrotask(() => input.current?.select());
  }, [req]);
  if (!req) return null;
  const main = () => closeDialog(mainResult(req, field));
  return (
    <div className="modal-back" data-testid="dialog" onPointerDown={(e) => e.target === e.currentTarget && closeDialog(null)}>
      <div className="modal" role="dialog">
        <div className="modal-h">{req.title}</div>
        {req.detail?.length ? (
          <ul className="modal-detail">
            {req.detail.map((d, i) => (
              <li key={i} title={d} style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {d}
              </li>
            ))}
          </ul>
        ) : null}
        {req.input ? (
          <input
            ref={input}
            value={field}
            onChange={(e) => setField(e.target.value)}
            onKeyDown={(e) => {
              // The field's keys belong to the field, not to the page's shortcuts.
              e.stopPropagation();
              if (e.key === "Escape") closeDialog(null);
              else if (e.key === "Enter" && !e.nativeEvent.isComposing) main();
            }}
          />
        ) : null}
        <div className="modal-buttons" style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          {req.cancel ? <button onClick={() => closeDialog(null)}>{req.more ? "닫기" : "취소"}</button> : null}
          {(req.more ?? []).map((label, i) => (
            <button key={i} onClick={() => closeDialog(String(i))}>
              {label}
            </button>
          ))}
          <button className="primary" onClick={main}>
            {req.ok ?? "확인"}
          </button>
        </div>
      </div>
    </div>
  );
}
