// The type check of optional fields in a stored record. A member holding null
// is a violation: no stored field of ours is ever written as null.

export type PersistedFieldType = 'string' | 'boolean' | 'number';

export function validateOptionalRecordFields(
  record: Readonly<Record<string, unknown>>,
  context: string,
  fields: ReadonlyArray<readonly [string, PersistedFieldType]>,
): void {
  for (const [field, type] of fields) {
    const value = record[field];
    if (value === undefined) continue;
    const valid = type === 'number' ? typeof value === 'number' && Number.isFinite(value) : typeof value === type;
    if (!valid) throw new Error(`${context}.${field} has an invalid persisted value`);
  }
}
