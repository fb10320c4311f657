import { describe, expect, it } from 'vitest';
import { createAccountIdentity, type AccountIdentity } from './account-identity';
import { isAuthExecutionBoundaryLeaseActive, runAuthExecutionBoundary } from './auth-execution-boundary';
import { AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE, isSharedClientAccountIdentityCurrent } from '../shared-account-lease';

type Step =
  | { observe: string | null }
  | { publish: string | null }
  | 'clear'
  | 'capture'
  | { expect: { current: boolean; strict: boolean } };

// Each row plays a sequence of identity changes with one lease captured at
// 'capture' and checked at every 'expect'.
const LEASE_CASES: ReadonlyArray<{ name: string; steps: Step[]; userId: string | null }> = [
  {
    name: 'signed out at start-up stays current through an initial event without session',
    userId: null,
    steps: ['capture', { expect: { current: true, strict: true } }, { observe: null }, { publish: null }, { expect: { current: true, strict: true } }],
  },
  {
    name: 'captured signed out, then a sign-in is observed: stale from the observation on',
    userId: null,
    steps: ['capture', { observe: 'a' }, { expect: { current: false, strict: false } }, { publish: 'a' }, { expect: { current: false, strict: false } }],
  },
  {
    name: 'captured between observation and publication: stale until published, current after',
    userId: 'a',
    steps: [{ observe: 'a' }, 'capture', { expect: { current: false, strict: false } }, { publish: 'a' }, { expect: { current: true, strict: true } }],
  },
  {
    name: 'a token refresh of the same account keeps the lease',
    userId: 'a',
    steps: [{ observe: 'a' }, { publish: 'a' }, 'capture', { observe: 'a' }, { publish: 'a' }, { expect: { current: true, strict: true } }],
  },
  {
    name: 'a switch observed before the pending publication stales the lease for good',
    userId: 'a',
    steps: [{ observe: 'a' }, 'capture', { observe: 'b' }, { publish: 'a' }, { expect: { current: false, strict: false } }],
  },
  {
    name: 'switching back to the same account never revives an older lease',
    userId: 'a',
    steps: [{ observe: 'a' }, { publish: 'a' }, 'capture', { observe: null }, { observe: 'a' }, { expect: { current: false, strict: false } }],
  },
  {
    name: 'after the shutdown clearing a signed-in lease is not current',
    userId: 'a',
    steps: [{ observe: 'a' }, { publish: 'a' }, 'capture', 'clear', { expect: { current: false, strict: false } }],
  },
];

function play(identity: AccountIdentity, steps: Step[]) {
  let lease: ReturnType<AccountIdentity['captureAccountLease']> | undefined;
  for (const step of steps) {
    if (step === 'capture') lease = identity.captureAccountLease();
    else if (step === 'clear') identity.clear();
    else if ('observe' in step) identity.observe(step.observe);
    else if ('publish' in step) identity.publish(step.publish === null ? null : { id: step.publish });
    else expect({ current: lease!.isCurrent(), strict: lease!.isStrictlyCurrent() }).toEqual(step.expect);
  }
  return lease!;
}

describe('account lease', () => {
  it.each(LEASE_CASES)('$name', ({ steps, userId }) => {
    expect(play(createAccountIdentity(), steps).userId).toBe(userId);
  });

  it.each([
    [{ userId: null, generation: 0 }, { userId: null, generation: 0 }, true],
    [{ userId: 'a', generation: 1 }, { userId: 'a', generation: 1 }, true],
    [{ userId: 'a', generation: 1 }, { userId: 'a', generation: 2 }, false],
    [{ userId: null, generation: 1 }, { userId: 'a', generation: 1 }, false],
    [{ userId: 'a', generation: 1 }, { userId: null, generation: 1 }, false],
  ])('identity %o against %o is current: %s', (expected, current, answer) => {
    expect(isSharedClientAccountIdentityCurrent(expected, current)).toBe(answer);
  });

  it('raises the generation once per change of account, at observation, never at publication', () => {
    const identity = createAccountIdentity();
    const generations: number[] = [];
    for (const step of [() => identity.observe(null), () => identity.observe('a'), () => identity.publish({ id: 'a' }), () => identity.observe('a'), () => identity.observe('b'), () => identity.clear(), () => identity.clear()]) {
      step();
      generations.push(identity.generation());
    }
    expect(generations).toEqual([0, 1, 1, 1, 2, 3, 3]);
  });
});

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('auth execution boundary', () => {
  it('keeps a lease current for its whole operation while a sign-out is observed, and publishes only after it', async () => {
    const identity = createAccountIdentity();
    identity.observe('a');
    await runAuthExecutionBoundary(() => identity.publish({ id: 'a' }));
    const lease = identity.captureAccountLease();
    const gate = deferred();
    const seen: Array<[boolean, boolean]> = [];
    const work = runAuthExecutionBoundary(
      async () => {
        seen.push([lease.isCurrent(), lease.isStrictlyCurrent()]);
        await gate.promise;
        seen.push([lease.isCurrent(), lease.isStrictlyCurrent()]);
        return identity.publishedAccount()?.id;
      },
      { accountLease: lease },
    );
    await Promise.resolve();
    identity.observe(null);
    const publication = runAuthExecutionBoundary(() => identity.publish(null));
    await Promise.resolve();
    expect(isAuthExecutionBoundaryLeaseActive(lease)).toBe(true);
    gate.resolve();
    expect(await work).toBe('a');
    await publication;
    expect(seen).toEqual([
      [true, true],
      [true, false],
    ]);
    expect(lease.isCurrent()).toBe(false);
    expect(AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE in lease).toBe(false);
  });

  it('runs an operation with an already stale lease unmarked', async () => {
    const identity = createAccountIdentity();
    const lease = identity.captureAccountLease();
    identity.observe('a');
    const inside = await runAuthExecutionBoundary(() => [lease.isCurrent(), isAuthExecutionBoundaryLeaseActive(lease)], { accountLease: lease });
    expect(inside).toEqual([false, false]);
  });

  it('passes a failure to its caller, restores the count and runs the next operation', async () => {
    const identity = createAccountIdentity();
    const lease = identity.captureAccountLease();
    const boom = new Error('operation failed');
    const failing = runAuthExecutionBoundary(() => Promise.reject(boom), { accountLease: lease });
    const next = runAuthExecutionBoundary(() => 'next ran');
    await expect(failing).rejects.toBe(boom);
    expect(await next).toBe('next ran');
    expect(isAuthExecutionBoundaryLeaseActive(lease)).toBe(false);
  });

  it('fails the call whose lease check throws, raises no count and releases the queue', async () => {
    const thrown = new Error('lease check failed');
    const lease = {
      isCurrent: () => {
        throw thrown;
      },
    };
    let ran = false;
    await expect(runAuthExecutionBoundary(() => (ran = true), { accountLease: lease })).rejects.toBe(thrown);
    expect(ran).toBe(false);
    expect(isAuthExecutionBoundaryLeaseActive(lease)).toBe(false);
    expect(await runAuthExecutionBoundary(() => 'after')).toBe('after');
  });

  it('finishes three calls in call order without overlap when the first is slow', async () => {
    const log: string[] = [];
    let running = 0;
    const slow = deferred();
    const op = (name: string, wait?: Promise<void>) => async () => {
      running += 1;
      log.push(`${name} start (${running} running)`);
      await wait;
      log.push(`${name} end`);
      running -= 1;
      return name;
    };
    const calls = [runAuthExecutionBoundary(op('first', slow.promise)), runAuthExecutionBoundary(op('second')), runAuthExecutionBoundary(op('third'))];
    await new Promise((resolve) => setTimeout(resolve, 0));
    slow.resolve();
    expect(await Promise.all(calls)).toEqual(['first', 'second', 'third']);
    expect(log).toEqual(['first start (1 running)', 'first end', 'second start (1 running)', 'second end', 'third start (1 running)', 'third end']);
  });

  it('shares the activity count between every holder of one lease and never lets it pass one', async () => {
    const identity = createAccountIdentity();
    const lease = identity.captureAccountLease();
    const holder = { lease };
    const counts: unknown[] = [];
    await Promise.all([
      runAuthExecutionBoundary(() => counts.push((holder.lease as never)[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE]), { accountLease: lease }),
      runAuthExecutionBoundary(() => counts.push((holder.lease as never)[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE]), { accountLease: holder.lease }),
    ]);
    expect(counts).toEqual([1, 1]);
  });
});
