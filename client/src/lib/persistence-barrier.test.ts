import { describe, expect, it } from 'vitest';
import { createPersistenceBarrier } from './persistence-barrier';
import { validateOptionalRecordFields } from './persistence-validation';
import { createScriptedStorage, settle } from '../test-support/scripted-storage';

function setup() {
  const host = createScriptedStorage();
  const barrier = createPersistenceBarrier({ rawStorage: host.raw, flushStorage: () => host.flush() });
  return { host, barrier };
}

const outcome = (promise: Promise<unknown>) =>
  promise.then(
    () => 'ok',
    (error: Error) => `failed: ${error.message}`,
  );

describe('persistence barrier', () => {
  it('runs three writes of a key in order; a failing middle write is reported by exactly one flush', async () => {
    const { host, barrier } = setup();
    await barrier.storage.setItem('k', '1');
    const secondHeld = host.holdNextWrite();
    const second = barrier.storage.setItem('k', '2');
    const third = barrier.storage.setItem('k', '3');
    host.failNextWrites(1, 'disk full');
    secondHeld();
    expect(await Promise.all([outcome(second), outcome(third)])).toEqual(['failed: disk full', 'ok']);
    expect(host.log).toEqual(['set k=1', 'set k=3']);
    expect(await outcome(barrier.flush())).toBe('failed: disk full');
    expect(await outcome(barrier.flush())).toBe('ok');
    // Nothing was left to retry: the third value superseded the second.
    expect(await outcome(barrier.retryFailedWrites())).toBe('ok');
    expect(host.log).toEqual(['set k=1', 'set k=3']);
  });

  it('a failure then two flushes: the first reports it, the second flushes the host, a retry writes again', async () => {
    const { host, barrier } = setup();
    host.failNextWrites(1, 'disk full');
    expect(await outcome(barrier.storage.setItem('k', 'v'))).toBe('failed: disk full');
    expect(await outcome(barrier.flush())).toBe('failed: disk full');
    expect(host.flushes).toBe(0);
    // The host still knows its last write of the key failed.
    expect(await outcome(barrier.flush())).toBe('failed: the last write of k failed');
    expect(host.log).toEqual([]);
    expect(await outcome(barrier.retryFailedWrites())).toBe('ok');
    expect(host.log).toEqual(['set k=v']);
    expect(await outcome(barrier.flush())).toBe('ok');
  });

  it('drops a retry whose failed write was superseded before the retry was issued', async () => {
    const { host, barrier } = setup();
    host.failNextWrites(1);
    await outcome(barrier.storage.setItem('k', 'old'));
    await barrier.storage.setItem('k', 'new');
    await outcome(barrier.flush());
    expect(await outcome(barrier.retryFailedWrites())).toBe('ok');
    expect(host.log).toEqual(['set k=new']);
  });

  it('skips a queued retry when a newer write of its key is issued before its turn', async () => {
    const { host, barrier } = setup();
    host.failNextWrites(1);
    await outcome(barrier.storage.setItem('k', 'old'));
    const release = host.holdNextWrite();
    const blocker = barrier.storage.setItem('other', 'x');
    const retry = barrier.retryFailedWrites();
    const newer = barrier.storage.setItem('k', 'new');
    release();
    await Promise.all([blocker, newer]);
    await outcome(retry);
    expect(host.log).toEqual(['set other=x', 'set k=new']);
    expect(await outcome(barrier.flush())).toBe('ok');
  });

  it('waits for writes issued while the host flush runs and flushes the host again', async () => {
    const { host, barrier } = setup();
    await barrier.storage.setItem('k', '1');
    const releaseFlush = host.holdNextFlush();
    let done = false;
    const flushed = barrier.flush().then(() => (done = true));
    await settle();
    const late = barrier.storage.setItem('k', '2');
    releaseFlush();
    await settle();
    await late;
    await flushed;
    expect(done).toBe(true);
    expect(host.flushes).toBe(2);
    expect(host.log).toEqual(['set k=1', 'set k=2']);
  });

  it('flushes the host once on a barrier that never wrote, and fails with the host failure', async () => {
    const { host, barrier } = setup();
    expect(await outcome(barrier.flush())).toBe('ok');
    expect(host.flushes).toBe(1);
    host.failNextFlushes(1, 'bus gone');
    expect(await outcome(barrier.flush())).toBe('failed: bus gone');
    expect(await outcome(barrier.flush())).toBe('ok');
  });

  it('never merges two writes of one key, and a failure never stalls the queue', async () => {
    const { host, barrier } = setup();
    host.failNextWrites(1);
    const writes = [barrier.storage.setItem('k', 'a'), barrier.storage.removeItem('k'), barrier.storage.setItem('k', 'a'), barrier.storage.setItem('j', 'b')];
    expect(await Promise.all(writes.map(outcome))).toEqual(['failed: write refused', 'ok', 'ok', 'ok']);
    expect(host.log).toEqual(['remove k', 'set k=a', 'set j=b']);
  });

  it('writes only the newest of the snapshots queued for a key, making its value when it runs, and retries a failed one anew', async () => {
    const { host, barrier } = setup();
    let state = 'a';
    const made: string[] = [];
    const snapshot = () => {
      made.push(state);
      return state;
    };
    const burst = ['b', 'c', 'd'].map((next) => {
      state = next;
      return barrier.writeSnapshot('k', snapshot);
    });
    expect(await Promise.all(burst.map(outcome))).toEqual(['ok', 'ok', 'ok']);
    expect([host.log, made]).toEqual([['set k=d'], ['d']]);

    // A plain write of the key after a snapshot supersedes it; one before it is kept.
    await Promise.all([barrier.storage.setItem('k', 'plain'), barrier.writeSnapshot('k', snapshot), barrier.storage.setItem('k', 'last')]);
    expect(host.log).toEqual(['set k=d', 'set k=plain', 'set k=last']);

    host.failNextWrites(1, 'disk full');
    state = 'e';
    expect(await outcome(barrier.writeSnapshot('k', snapshot))).toBe('failed: disk full');
    expect(await outcome(barrier.flush())).toBe('failed: disk full');
    state = 'f';
    expect(await outcome(barrier.retryFailedWrites())).toBe('ok');
    expect(host.log.at(-1)).toBe('set k=f');
  });

  it('turns a failed read into the load failure, once', async () => {
    const { host, barrier } = setup();
    host.failReads('storage unreadable');
    await expect(barrier.storage.getItem('k')).rejects.toThrow('storage unreadable');
    barrier.failHydration(new Error('second'));
    await expect(barrier.hydrationFailure).rejects.toThrow('storage unreadable');
  });
});

describe('validateOptionalRecordFields', () => {
  const FIELDS = [
    ['width', 'number'],
    ['name', 'string'],
    ['flag', 'boolean'],
  ] as const;
  it.each([
    [{}, null],
    [{ width: undefined, name: 'x', flag: false }, null],
    [{ width: Infinity }, 'Ctx.width has an invalid persisted value'],
    [{ width: '3' }, 'Ctx.width has an invalid persisted value'],
    [{ name: null }, 'Ctx.name has an invalid persisted value'],
    [{ flag: 'true', width: 'x' }, 'Ctx.width has an invalid persisted value'],
    [{ flag: 1 }, 'Ctx.flag has an invalid persisted value'],
  ])('%o → %s', (record, message) => {
    const run = () => validateOptionalRecordFields(record, 'Ctx', FIELDS);
    if (message === null) expect(run).not.toThrow();
    else expect(run).toThrow(message);
  });
});
