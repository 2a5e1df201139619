// The styles, metadata and shortcut pieces as the Chromium check mounts them: the page's own
// store with photos in it and no host behind it, plus a lone token field.

import { createRoot } from "react-dom/client";
import { useState } from "react";
import "../src/page.css";
import { TokenField } from "../src/panels/TokenField";
import { setLang } from "../src/i18n";

function Fields() {
  const [v, setV] = useState("{session}_{seq}");
  (window as unknown as { fieldValue: string }).fieldValue = v;
  return (
    <div style={{ width: 420, padding: 16, background: "#232325" }}>
      <TokenField value={v} onChange={setV} tokens={["session", "name", "seq", "seq4", "date", "camera"]} placeholder="파일 이름" />
    </div>
  );
}

export function mountField(): void {
  setLang("ko");
  createRoot(document.getElementById("root")!).render(<Fields />);
}
