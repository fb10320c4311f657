import { describe, expect, it } from 'vitest';
import {
  SyncBackendError,
  createSyncIntentCoordinator,
  createSyncMutationQueue,
  createSyncMutationRetryScheduler,
  getInitialEnableRetryDelay,
  shouldRetryInitialEnable,
  type SyncIdentity,
} from './sync-support';

describe('shouldRetryInitialEnable', () => {
  it.each([
    [{ status: 0 }, true],
    [{ status: 503 }, true],
    [{ status: 500, message: 'x' }, true],
    [{ status: 404 }, false],
    [{ status: 400, message: 'bad request' }, false],
    [{ code: 'econnrefused' }, true],
    [{ code: 'EAI_AGAIN' }, true],
    [{ code: 'PGRST116' }, false],
    [new TypeError('Failed to fetch'), true],
    [new Error('TypeError: fetch failed'), true],
    [new Error('The operation was aborted due to timeout'), true],
    [{ message: 'Realtime subscription failed: CHANNEL_ERROR' }, true],
    ['connection reset by peer', true],
    [new Error('Not authenticated'), false],
    [new Error('Supabase not configured'), false],
    [null, false],
  ])('%j is transient: %s', (failure, expected) => {
    expect(shouldRetryInitialEnable(failure)).toBe(expected);
  });
});

describe('getInitialEnableRetryDelay', () => {
  it.each([
    [1, 1000],
    [2, 3000],
    [3, 5000],
    [9, 5000],
  ])('attempt %i waits %i ms', (attempt, ms) => expect(getInitialEnableRetryDelay(attempt)).toBe(ms));
});

describe('the intent coordinator', () => {
  it('runs transitions one at a time and skips those whose intent a newer claim made obsolete', async () => {
    const coordinator = createSyncIntentCoordinator();
    const ran: string[] = [];
    let release!: () => void;
    const first = coordinator.claimEnable('a');
    const firstRun = coordinator.serialize(first, () => new Promise<string>((resolve) => (release = () => resolve('a done'))).then((v) => (ran.push('a'), v)));
    await Promise.resolve();
    await Promise.resolve();
    const second = coordinator.claimEnable('b');
    const secondRun = coordinator.serialize(second, async () => void ran.push('b-obsolete'));
    const third = coordinator.claimDisable();
    const thirdRun = coordinator.serialize(third, async () => void ran.push('disable'));
    expect(coordinator.isCurrent(first)).toBe(false);
    expect(coordinator.current()).toEqual({ generation: 3, desired: 'disabled', expectedUserId: null });
    expect(ran).toEqual([]);
    release();
    // The running transition finishes; it is the one that finds its intent obsolete at its next check.
    expect(await firstRun).toBe('a done');
    expect(await secondRun).toBeUndefined();
    await thirdRun;
    expect(ran).toEqual(['a', 'disable']);
  });

  it('a failed transition reaches its caller and does not block the chain', async () => {
    const coordinator = createSyncIntentCoordinator();
    const failing = coordinator.serialize(coordinator.current(), async () => {
      throw new Error('boom');
    });
    await expect(failing).rejects.toThrow('boom');
    await expect(coordinator.serialize(coordinator.current(), async () => 'next')).resolves.toBe('next');
  });
});

describe('the mutation queue', () => {
  it('runs mutations in order, one at a time, a failure reaching only its own caller', async () => {
    const queue = createSyncMutationQueue();
    const order: string[] = [];
    let active = 0;
    const step = (name: string, fail = false) => async () => {
      active += 1;
      expect(active).toBe(1);
      await Promise.resolve();
      order.push(name);
      active -= 1;
      if (fail) throw new Error(name);
    };
    const results = await Promise.allSettled([queue.enqueue(step('a')), queue.enqueue(step('b', true)), queue.enqueue(step('c'))]);
    expect(order).toEqual(['a', 'b', 'c']);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
  });

  it('drops a mutation whose readiness test answers false', async () => {
    const queue = createSyncMutationQueue();
    let ran = false;
    await queue.enqueueWhenReady(async () => false, async () => void (ran = true));
    expect(ran).toBe(false);
  });

  it('flush also waits for mutations added while it waited', async () => {
    const queue = createSyncMutationQueue();
    const order: string[] = [];
    void queue.enqueue(async () => {
      order.push('first');
      void queue.enqueue(async () => void order.push('added during the wait'));
    });
    await queue.flush();
    expect(order).toEqual(['first', 'added during the wait']);
  });
});

describe('the bounded mutation retry', () => {
  const identity: SyncIdentity = { userId: 'u', deviceId: 'd', intentGeneration: 1 };

  function harness(options: { pendingAfterRun?: boolean; allowed?: () => boolean; runFails?: boolean } = {}) {
    const timers: Array<{ ms: number; run: () => void }> = [];
    const runs: SyncIdentity[] = [];
    const failures: unknown[] = [];
    const scheduler = createSyncMutationRetryScheduler({
      isAllowed: options.allowed ?? (() => true),
      run: async (who) => {
        runs.push(who);
        if (options.runFails) throw new Error('run failed');
        return options.pendingAfterRun ?? true;
      },
      onRunFailure: (error) => failures.push(error),
      setTimer: (run, ms) => {
        const timer = { ms, run };
        timers.push(timer);
        return timer;
      },
      clearTimer: (handle) => timers.splice(timers.indexOf(handle as (typeof timers)[number]), 1),
    });
    const fireNext = async () => {
      const timer = timers.shift()!;
      timer.run();
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    return { scheduler, timers, runs, failures, fireNext };
  }

  it('runs at most three times, 1 s, 3 s and 10 s apart, while work stays pending', async () => {
    const h = harness();
    h.scheduler.schedule(identity);
    const delays: number[] = [];
    while (h.timers.length > 0) {
      delays.push(h.timers[0]!.ms);
      await h.fireNext();
    }
    expect(delays).toEqual([1000, 3000, 10000]);
    expect(h.runs).toHaveLength(3);
  });

  it('stops once nothing is pending, ignores a second trigger for the same identity, and cancel clears the timer', async () => {
    const h = harness({ pendingAfterRun: false });
    h.scheduler.schedule(identity);
    h.scheduler.schedule(identity);
    expect(h.timers).toHaveLength(1);
    await h.fireNext();
    expect(h.timers).toEqual([]);
    h.scheduler.schedule(identity);
    h.scheduler.cancel();
    expect(h.timers).toEqual([]);
  });

  it('a failed run is reported and schedules nothing; a disallowed identity schedules nothing', async () => {
    const failing = harness({ runFails: true });
    failing.scheduler.schedule(identity);
    await failing.fireNext();
    expect(failing.failures).toHaveLength(1);
    expect(failing.timers).toEqual([]);
    const refused = harness({ allowed: () => false });
    refused.scheduler.schedule(identity);
    expect(refused.timers).toEqual([]);
  });
});

describe('SyncBackendError', () => {
  it('keeps the message, status and code, and nothing else of the answer', () => {
    const error = new SyncBackendError(
      { message: 'new row violates check constraint', code: '23514', details: 'Failing row contains (secret text)', hint: 'secret' } as never,
      400,
    );
    expect(error.toString()).toBe('new row violates check constraint (status 400, code 23514)');
    expect(JSON.stringify(error)).not.toContain('secret');
  });
});
