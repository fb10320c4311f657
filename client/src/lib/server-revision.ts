// Backend timestamps as integer nanoseconds since the epoch: the backend keeps
// microseconds, which a JavaScript Date drops, and versions of one row written
// within the same millisecond must still order.

export type ServerRevision = bigint;

const NANOS_PER_MILLI = 1_000_000n;
// A fraction directly before the zone: digits four to nine are below the millisecond.
const FRACTION_BEFORE_ZONE = /\.(\d+)(?:[zZ]|[+-]\d{2}:\d{2})$/;

export function parseServerRevision(value: unknown): ServerRevision | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  const millis = Date.parse(value);
  if (!Number.isFinite(millis)) return undefined;
  const fraction = FRACTION_BEFORE_ZONE.exec(value)?.[1] ?? '';
  const below = fraction.slice(3, 9).padEnd(6, '0');
  return BigInt(millis) * NANOS_PER_MILLI + BigInt(below);
}

export function millisecondsToServerRevision(value: unknown): ServerRevision | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return BigInt(Math.trunc(value)) * NANOS_PER_MILLI;
}

export function maxServerRevision(current: ServerRevision | undefined, incoming: ServerRevision | undefined): ServerRevision | undefined {
  if (incoming === undefined) return current;
  if (current === undefined || incoming > current) return incoming;
  return current;
}

export type ApplyOutcome = 'applied' | 'unchanged' | 'deferred' | 'rejected';

/** Only a row that was applied, or found already applied, counts as seen. */
export function shouldMarkVersionApplied(outcome: ApplyOutcome): boolean {
  return outcome === 'applied' || outcome === 'unchanged';
}
