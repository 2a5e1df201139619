// Revision numbers of the record fields a pipeline stage reads. The store shares every part of
// a record that an edit did not touch, so a field that is the same object as last time is
// unchanged without looking inside it; only a field that is another object is compared by
// value (records made afresh, as the tests and the export make them, are never mistaken for
// changed ones). The number goes up when a field's value changed.

import { sameJson } from "../../core/equal";

export class FieldRevision {
  private last: unknown[] | null = null;
  private rev = 0;

  constructor(private readonly fields: readonly string[]) {}

  /** The revision of `record`'s fields: the same as last time unless one of them changed. */
  of(record: object): number {
    const r = record as Record<string, unknown>;
    const now = this.fields.map((f) => r[f] ?? null);
    const last = this.last;
    if (!last || now.some((v, i) => v !== last[i] && !sameJson(v, last[i]))) this.rev++;
    this.last = now;
    return this.rev;
  }
}
