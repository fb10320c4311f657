import { describe, expect, it } from 'vitest';
import { createShutdownCoordinator, type ShutdownCoordinatorOperations, type ShutdownHostDisposeResult } from './shutdown-coordinator';

type Op = 'quiesce' | 'drain' | 'cleanup' | 'dispose' | 'release' | 'exit';

/** Operations that record their calls; the operation named by `failOnce` throws the first time it runs. */
function recorder(failOnce: Op | null, disposeAnswer: ShutdownHostDisposeResult = { ok: true }) {
  const calls: Op[] = [];
  let failed = false;
  const step = (op: Op) => {
    calls.push(op);
    if (op === failOnce && !failed) {
      failed = true;
      throw new Error(`${op} failed`);
    }
  };
  const operations: ShutdownCoordinatorOperations = {
    quiesceNativeCapture: async () => step('quiesce'),
    drainClipboardEvents: async () => step('drain'),
    cleanupClient: async () => step('cleanup'),
    disposeHost: async () => {
      step('dispose');
      return disposeAnswer;
    },
    releaseRuntimeHost: () => step('release'),
    invokeAuthorizedExit: async () => step('exit'),
  };
  return { calls, operations };
}

const FULL_RUN: Op[] = ['quiesce', 'drain', 'cleanup', 'drain', 'dispose', 'release', 'exit'];

describe('shutdown coordinator', () => {
  it('runs the seven steps in order', async () => {
    const { calls, operations } = recorder(null);
    const coordinator = createShutdownCoordinator(operations);
    expect(coordinator.isNativeCaptureQuiesced()).toBe(false);
    await coordinator.shutdown();
    expect(calls).toEqual(FULL_RUN);
    expect([coordinator.isNativeCaptureQuiesced(), coordinator.isClientCleaned(), coordinator.isHostDisposed()]).toEqual([true, true, true]);
  });

  // A failure at each step: the first run stops there, the next resumes at that step.
  it.each<[Op, Op[], Op[], [boolean, boolean, boolean]]>([
    ['quiesce', ['quiesce'], FULL_RUN, [false, false, false]],
    ['drain', ['quiesce', 'drain'], ['drain', 'cleanup', 'drain', 'dispose', 'release', 'exit'], [false, false, false]],
    ['cleanup', ['quiesce', 'drain', 'cleanup'], ['cleanup', 'drain', 'dispose', 'release', 'exit'], [true, false, false]],
    ['dispose', ['quiesce', 'drain', 'cleanup', 'drain', 'dispose'], ['dispose', 'release', 'exit'], [true, true, false]],
    ['release', ['quiesce', 'drain', 'cleanup', 'drain', 'dispose', 'release'], ['release', 'exit'], [true, true, true]],
    ['exit', FULL_RUN, ['exit'], [true, true, true]],
  ])('a failure at %s: the next request runs only what was unfinished', async (failing, firstRun, secondRun, queries) => {
    const { calls, operations } = recorder(failing);
    const coordinator = createShutdownCoordinator(operations);
    await expect(coordinator.shutdown()).rejects.toThrow(`${failing} failed`);
    expect(calls).toEqual(firstRun);
    expect([coordinator.isNativeCaptureQuiesced(), coordinator.isClientCleaned(), coordinator.isHostDisposed()]).toEqual(queries);
    calls.length = 0;
    await coordinator.shutdown();
    expect(calls).toEqual(secondRun);
  });

  it('the second drain failing does not repeat the first drain or the clean-up', async () => {
    const calls: string[] = [];
    let drains = 0;
    const coordinator = createShutdownCoordinator({
      quiesceNativeCapture: async () => void calls.push('quiesce'),
      drainClipboardEvents: async () => {
        drains += 1;
        calls.push(`drain${drains}`);
        if (drains === 2) throw new Error('second drain failed');
      },
      cleanupClient: async () => void calls.push('cleanup'),
      disposeHost: async () => (calls.push('dispose'), { ok: true }),
      releaseRuntimeHost: () => void calls.push('release'),
      invokeAuthorizedExit: async () => void calls.push('exit'),
    });
    await expect(coordinator.shutdown()).rejects.toThrow('second drain failed');
    await coordinator.shutdown();
    expect(calls).toEqual(['quiesce', 'drain1', 'cleanup', 'drain2', 'drain3', 'dispose', 'release', 'exit']);
  });

  it('two requests while one runs share one shutdown', async () => {
    const { calls, operations } = recorder(null);
    let finishQuiesce: () => void = () => {};
    operations.quiesceNativeCapture = () =>
      new Promise<void>((resolve) => {
        calls.push('quiesce');
        finishQuiesce = resolve;
      });
    const coordinator = createShutdownCoordinator(operations);
    const first = coordinator.shutdown();
    const second = coordinator.shutdown();
    expect(second).toBe(first);
    finishQuiesce();
    await Promise.all([first, second]);
    expect(calls).toEqual(FULL_RUN);
  });

  it.each<[string, ShutdownHostDisposeResult, string | null]>([
    ['a disposed answer counts as success', { ok: false, error: { code: 'disposed', message: 'already gone' } }, null],
    ['a failure carries its message', { ok: false, error: { code: 'internal', message: 'store save failed' } }, 'SnipDock could not flush durable state before exit: store save failed'],
    ['a failure without a message', { ok: false }, 'SnipDock could not flush durable state before exit: host disposal failed'],
    ['a failure with an empty message', { ok: false, error: { code: 'internal', message: '' } }, 'SnipDock could not flush durable state before exit: host disposal failed'],
  ])('host disposal: %s', async (_name, answer, failure) => {
    const { calls, operations } = recorder(null, answer);
    const coordinator = createShutdownCoordinator(operations);
    if (failure === null) {
      await coordinator.shutdown();
      expect(calls).toEqual(FULL_RUN);
      expect(coordinator.isHostDisposed()).toBe(true);
    } else {
      await expect(coordinator.shutdown()).rejects.toThrow(failure);
      expect(calls).not.toContain('release');
      expect(coordinator.isHostDisposed()).toBe(false);
    }
  });

  it('a request after a completed shutdown joins it and runs nothing again', async () => {
    const { calls, operations } = recorder(null);
    const coordinator = createShutdownCoordinator(operations);
    await coordinator.shutdown();
    calls.length = 0;
    await coordinator.shutdown();
    expect(calls).toEqual([]);
  });
});
