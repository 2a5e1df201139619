// The sections the panels know: each section module registers its component under its key
// (its id, or "t:" + its title), and a tab shows the registered ones of its contents.

import type { ComponentType } from "react";
import { create } from "zustand";

export const useSections = create<{ byKey: Readonly<Record<string, ComponentType>> }>()(() => ({ byKey: {} }));

/** Registers a section's component; returns the remover. */
export function registerSection(key: string, component: ComponentType): () => void {
  useSections.setState((s) => ({ byKey: { ...s.byKey, [key]: component } }));
  return () => {
    if (useSections.getState().byKey[key] !== component) return;
    useSections.setState((s) => {
      const next = { ...s.byKey };
      delete next[key];
      return { byKey: next };
    });
  };
}

/** The key a section is stored and laid out under. */
export const sectionKey = (id: string | undefined, title: string): string => id ?? `t:${title}`;
