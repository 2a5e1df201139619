// The tab icons: simple line drawings on a 24-unit grid.

const PATHS: Record<string, string> = {
  library: "M4 5h6v6H4zM14 5h6v6h-6zM4 15h6v6H4zM14 15h6v6h-6z",
  crop: "M6 2v16h16M2 6h16v16",
  styles: "M12 3a9 9 0 1 0 0 18c1.5 0 2-1 2-2s-1-2 0-3h3a4 4 0 0 0 4-4c0-5-4-9-9-9zM7.5 11.5h.01M10.5 7.5h.01M15.5 8.5h.01",
  adjust: "M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0M14 4v4M8 10v4M16 16v4",
  quick: "M13 2 4 14h7l-1 8 9-12h-7z",
  exposure: "M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6l1.4 1.4M17 17l1.4 1.4M5.6 18.4 7 17M17 7l1.4-1.4M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8z",
  color: "M9 4a6 6 0 1 0 6 6M15 4a6 6 0 1 1-6 6M12 14a6 6 0 1 0 0 0",
  detail: "M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM16 16l5 5",
  local: "M12 3 2 8l10 5 10-5zM2 13l10 5 10-5",
  portrait: "M12 4a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM4 21c1-4 4-6 8-6s7 2 8 6",
  export: "M12 3v12M7 8l5-5 5 5M4 15v5h16v-5",
  tether: "M4 8h4l2-3h4l2 3h4v11H4zM12 10a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z",
  meta: "M4 4h16v16H4zM8 9h8M8 13h8M8 17h5",
};

export function TabIcon({ name, size = 17 }: { name: string; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={PATHS[name] ?? PATHS.adjust} />
    </svg>
  );
}

const BUTTON_PATHS: Record<string, string> = {
  pin: "M12 17v5M8 3h8l-1 6 3 4H6l3-4z",
  info: "M12 11v6M12 7.5h.01M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z",
  auto: "M5 20l5-14h4l5 14M7.5 14h9",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  reset: "M4 12a8 8 0 1 0 2.3-5.6M4 4v5h5",
  presets: "M4 6h16M4 12h16M4 18h10",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  pick: "M15 4l5 5M13 6l5 5M16 8l-9 9-4 1 1-4 9-9",
};

/** The small icons of a section header's buttons. */
export function ButtonIcon({ name, size = 13 }: { name: string; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={BUTTON_PATHS[name] ?? BUTTON_PATHS.more} />
    </svg>
  );
}
