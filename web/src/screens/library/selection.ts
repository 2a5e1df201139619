// The selection as a set, made once per selection list (every browser cell asks it).

const selectionSets = new WeakMap<readonly string[], ReadonlySet<string>>();

export function selectionSet(selected: readonly string[]): ReadonlySet<string> {
  let set = selectionSets.get(selected);
  if (!set) selectionSets.set(selected, (set = new Set(selected)));
  return set;
}
