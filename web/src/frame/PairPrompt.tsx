// The modal that asks whether a new phone may connect. Refusing is the default: it has the
// focus and Escape; an unanswered prompt closes by itself when the window ends.

import { useEffect, useRef, useState } from "react";
import { answerPair, expirePairPrompt, spacedCode, usePairPrompt } from "./pairing";

export function PairPromptHost() {
  const prompt = usePairPrompt((s) => s.prompt);
  const [now, setNow] = useState(() => Date.now());
  const deny = useRef<HTMLButtonElement>(null);
  const key = prompt ? `${prompt.dev}\n${prompt.code}` : "";
  useEffect(() => {
    if (!key) return;
    const t = setInterval(() => {
      setNow(Date.now());
      expirePairPrompt();
    }, 250);
    queueMicrotask(() => deny.current?.focus());
    return () => clearInterval(t);
  }, [key]);
  if (!prompt) return null;
  const left = Math.max(0, Math.ceil((prompt.expires - now) / 1000));
  return (
    <div className="modal-back" data-testid="pair-prompt">
      <div
        className="modal pair-modal"
        role="alertdialog"
        aria-modal="true"
        onKeyDown={(e) => {
          // The prompt's keys are its own, not the page's shortcuts.
          e.stopPropagation();
          if (e.key === "Escape") void answerPair(false);
        }}
      >
        <div className="modal-h">{`📱 ${prompt.name}이(가) 이 컴퓨터에 연결하려고 해요`}</div>
        <div className="pair-code" data-notr>
          {spacedCode(prompt.code)}
        </div>
        {prompt.allowing ? (
          <div className="pair-wait">연결하는 중…</div>
        ) : (
          <>
            <div>폰에 이 번호를 입력하고 허용을 누르세요. 모르는 폰이면 거부하세요.</div>
            <div className="pair-left">{`${left}초 남음`}</div>
            {prompt.phoneOk ? <div className="pair-ok">폰에서 번호를 확인했어요</div> : null}
          </>
        )}
        <div className="modal-buttons" style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <button ref={deny} disabled={prompt.allowing} onClick={() => void answerPair(false)}>
            거부
          </button>
          <button className="primary" disabled={prompt.allowing} onClick={() => void answerPair(true)}>
            허용
          </button>
        </div>
      </div>
    </div>
  );
}
