import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { instantiateSnipDockHost } from './factory';
import {
  HOST_CAPABILITIES,
  HOST_EVENT_TYPES,
  isHostResult,
  validateHostEvent,
  validateHostRequest,
  validateSuccessfulReply,
} from './factory-validation';
import type { HostRequest, SnipDockHost } from './protocol';
import { hostFailure, hostSuccess } from './results';
import { scripted } from './test-support/scripted-host';

// A fixed seed: every run tries the same cases, so a failure is repeatable.
fc.configureGlobal({ seed: 20261216 });

// Keys the rules read, so generated records hit the checks rather than only
// the unknown-key refusal.
const KNOWN_KEYS = [
  'type', 'sequence', 'key', 'value', 'durability', 'handled', 'snapshot', 'mode', 'action', 'name', 'challenge',
  'url', 'title', 'message', 'kind', 'update', 'dataUrl', 'suggestedName', 'focused', 'status', 'ok', 'error',
  'code', 'retryable', 'contentType', 'content', 'metadata', 'provider', 'authorizationUrl', 'callbackUrl',
] as const;

const knownText = fc.constantFrom(...HOST_CAPABILITIES, ...HOST_EVENT_TYPES, 'text', 'image', 'copy', 'show', 'eventual', 'https://snipdock.dev/', 'data:image/png;base64,AA', ' ', '');
const leaf = fc.oneof(fc.anything({ maxDepth: 1 }), knownText, fc.integer(), fc.double(), fc.boolean());

// Each hostile value is made fresh inside the property (a thunk), so the
// generator never touches it and a replayed case starts from the same state.
type Make = () => unknown;

/** A record that throws from every trap: what a hostile adapter or caller may hand over. */
const throwingProxy: fc.Arbitrary<Make> = fc.constant(
  () =>
    new Proxy({}, {
      get: () => { throw new Error('get trap'); },
      has: () => { throw new Error('has trap'); },
      ownKeys: () => { throw new Error('ownKeys trap'); },
      getOwnPropertyDescriptor: () => { throw new Error('descriptor trap'); },
      getPrototypeOf: () => { throw new Error('prototype trap'); },
    }),
);

/**
 * A record whose getters answer the listed values in turn, then throw or repeat
 * the last: one that changes between two reads. `fixed` names members that are
 * always there, with the first answers they give.
 */
function shiftingRecord(fixed: Record<string, fc.Arbitrary<unknown>> = {}): fc.Arbitrary<Make> {
  const answers = fc.array(fc.option(leaf, { nil: undefined, freq: 3 }), { minLength: 1, maxLength: 3 });
  const fixedAnswers = Object.fromEntries(
    Object.entries(fixed).map(([key, first]) => [key, fc.tuple(first, fc.array(leaf, { maxLength: 2 })).map(([a, rest]) => [a, ...rest])]),
  );
  return fc
    .tuple(fc.dictionary(fc.constantFrom(...KNOWN_KEYS), answers, { maxKeys: 3 }), fc.record(fixedAnswers), fc.boolean())
    .map(([free, pinned, throwAtEnd]) => () => {
      const record: Record<string, unknown> = {};
      for (const [key, values] of Object.entries({ ...free, ...pinned })) {
        let reads = 0;
        Object.defineProperty(record, key, {
          enumerable: true,
          get() {
            const at = reads++;
            if (at >= values.length && throwAtEnd) throw new Error(`getter ${key}`);
            return values[Math.min(at, values.length - 1)];
          },
        });
      }
      return record;
    });
}

const plainRecord = fc.dictionary(fc.constantFrom(...KNOWN_KEYS), leaf, { maxKeys: 5 });
const plain: fc.Arbitrary<Make> = fc.oneof(fc.anything(), plainRecord).map((v) => () => v);
const capability = fc.constantFrom(...HOST_CAPABILITIES);
const hostile: fc.Arbitrary<Make> = fc.oneof(
  plain,
  throwingProxy,
  shiftingRecord(),
  shiftingRecord({ type: capability }),
  shiftingRecord({ ok: fc.boolean(), value: leaf }),
);
const typedRequest: fc.Arbitrary<Make> = fc
  .tuple(fc.constantFrom(...HOST_CAPABILITIES), plainRecord)
  .map(([type, rest]) => () => ({ ...rest, type }));
const requestLike: fc.Arbitrary<Make> = fc.oneof(hostile, typedRequest);

describe('host contract validation on any input', () => {
  it('answers a message or null and never throws', () => {
    fc.assert(
      fc.property(requestLike, hostile, (makeRequest, makeValue) => {
        const request = makeRequest();
        const value = makeValue();
        for (const answer of [validateHostRequest(request), validateSuccessfulReply(request, value), validateHostEvent(request)]) {
          expect(answer === null || (typeof answer === 'string' && answer.trim() !== '')).toBe(true);
        }
        expect(typeof isHostResult(value)).toBe('boolean');
      }),
    );
  });

  it('refuses every request that carries a key its capability does not take', () => {
    fc.assert(
      fc.property(fc.constantFrom(...HOST_CAPABILITIES), plainRecord, fc.string({ minLength: 1 }), (type, rest, extra) => {
        fc.pre(!(KNOWN_KEYS as readonly string[]).includes(extra) && extra !== '__proto__');
        const message = validateHostRequest({ ...rest, type, [extra]: 1 });
        expect(message).toMatch(new RegExp(`^${type.replace('.', '\\.')} `));
      }),
    );
  });

  it('refuses events whose sequence is not a positive safe integer', () => {
    const badSequence = fc.oneof(fc.double().filter((n) => !Number.isSafeInteger(n) || n < 1), fc.integer({ max: 0 }), fc.constant(2 ** 53), fc.string(), fc.constant(undefined));
    fc.assert(
      fc.property(fc.constantFrom(...HOST_EVENT_TYPES), badSequence, (type, sequence) => {
        expect(validateHostEvent({ type, sequence })).toBe(`Host event ${type} requires a positive safe-integer sequence.`);
      }),
    );
  });

  it('takes a deep link only as an absolute URL', () => {
    fc.assert(
      fc.property(fc.webUrl({ withQueryParameters: true, withFragments: true }), (url) => {
        expect(validateHostEvent({ type: 'deep-link.received', sequence: 1, url })).toBeNull();
      }),
    );
    fc.assert(
      fc.property(fc.string().filter((s) => !s.includes(':')), (url) => {
        expect(validateHostEvent({ type: 'deep-link.received', sequence: 1, url })).toBe('Host event deep-link.received requires an absolute URL.');
      }),
    );
  });
});

describe('the validated host on any request and any adapter answer', () => {
  async function hostAnswering(answer: () => unknown): Promise<SnipDockHost> {
    const s = scripted({ request: async () => answer() as never });
    const result = await instantiateSnipDockHost(s.factory);
    if (!result.ok) throw new Error(result.error.message);
    return result.value;
  }

  it('answers a HostResult and never rejects', async () => {
    await fc.assert(
      fc.asyncProperty(requestLike, fc.oneof(hostile, hostile.map((make) => () => hostSuccess(make())), fc.constant(() => hostFailure('unavailable', 'gone'))), async (makeRequest, makeAnswer) => {
        const host = await hostAnswering(makeAnswer);
        const result = await host.request(makeRequest() as HostRequest);
        expect(isHostResult(result)).toBe(true);
      }),
    );
  });

  it('answers a HostResult whatever the adapter answers a valid request with', async () => {
    const validRequest = fc.constantFrom<HostRequest>(
      { type: 'storage.flush' },
      { type: 'storage.read', key: 'notes' },
      { type: 'dialog.confirm', title: 'Delete', message: 'Delete the note?' },
      { type: 'preference.read', name: 'pollingInterval' },
    );
    const answer = fc.oneof(
      hostile,
      hostile.map((make) => () => hostSuccess(make())),
      shiftingRecord({ ok: fc.constant(true), value: fc.oneof(leaf, fc.constant(null)) }),
      shiftingRecord({ ok: fc.constant(false), error: fc.constant(hostFailure('unavailable', 'gone')).map((r) => (r.ok ? null : r.error)) }),
    );
    await fc.assert(
      fc.asyncProperty(validRequest, answer, async (request, makeAnswer) => {
        const host = await hostAnswering(makeAnswer);
        const result = await host.request(request);
        expect(isHostResult(result)).toBe(true);
      }),
    );
  });

  /** Answers `first` on the first read of `key`, then throws: found by the properties above. */
  function readOnce(key: string, first: unknown, rest: Record<string, unknown> = {}): Record<string, unknown> {
    let reads = 0;
    return Object.defineProperty({ ...rest }, key, {
      enumerable: true,
      get() {
        if (reads++ > 0) throw new Error(`second read of ${key}`);
        return first;
      },
    });
  }

  it.each<readonly [string, () => unknown, () => unknown, string]>([
    ['a request type that throws when read again', () => readOnce('type', 'storage.flush'), () => hostSuccess(undefined), 'invalid-input'],
    ['a success flag that throws when read again', () => ({ type: 'storage.flush' }), () => readOnce('ok', true, { value: undefined }), 'contract-violation'],
    ['a failure that throws when read again', () => ({ type: 'storage.flush' }), () => readOnce('error', { code: 'unavailable', message: 'gone', retryable: false }, { ok: false }), 'contract-violation'],
  ])('answers %s with a failure, not a rejection', async (_label, makeRequest, makeAnswer, code) => {
    const host = await hostAnswering(makeAnswer);
    const result = await host.request(makeRequest() as HostRequest);
    expect(result.ok === false && result.error.code).toBe(code);
  });

  it('refuses a malformed request with its rule message before the adapter sees it', async () => {
    await fc.assert(
      fc.asyncProperty(fc.oneof(plain, typedRequest, throwingProxy), async (makeRequest) => {
        const request = makeRequest();
        const expected = validateHostRequest(request);
        fc.pre(expected !== null);
        let reached = false;
        const host = await hostAnswering(() => {
          reached = true;
          return hostSuccess(undefined);
        });
        const result = await host.request(request as HostRequest);
        expect(result).toEqual({ ok: false, error: { code: 'invalid-input', message: expected, retryable: false } });
        expect(reached).toBe(false);
      }),
    );
  });
});
