import { describe, expect, it } from 'vitest';
import { runStartupSequence, type StartupSequenceDependencies } from './startup-sequence';

function gated() {
  let open: () => void = () => {};
  let fail: (error: Error) => void = () => {};
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

function sequence() {
  const calls: string[] = [];
  const shell = gated();
  const auth = gated();
  const deps: StartupSequenceDependencies = {
    initializeInteractiveShell: async () => {
      calls.push('shell');
      await shell.promise;
    },
    markInteractive: () => void calls.push('interactive'),
    initializeCoreAuth: async () => {
      calls.push('auth');
      await auth.promise;
      calls.push('auth done');
    },
    initializePostInteractiveServices: async () => void calls.push('post'),
  };
  return { calls, deps, shell, auth };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('runStartupSequence', () => {
  it('marks the client interactive without waiting for auth, and runs the rest after both', async () => {
    const s = sequence();
    const running = runStartupSequence(s.deps);
    expect(s.calls).toEqual(['shell', 'auth']);
    s.shell.open();
    await tick();
    expect(s.calls).toEqual(['shell', 'auth', 'interactive']);
    s.auth.open();
    await running;
    expect(s.calls).toEqual(['shell', 'auth', 'interactive', 'auth done', 'post']);
  });

  it.each([
    ['the interactive shell', 'shell'],
    ['core authentication', 'auth'],
  ] as const)('a failure of %s fails at once, while the other branch still runs', async (_name, branch) => {
    const s = sequence();
    const running = runStartupSequence(s.deps);
    s[branch].fail(new Error(`${branch} failed`));
    await expect(running).rejects.toThrow(`${branch} failed`);
    expect(s.calls).not.toContain('post');
    expect(s.calls).not.toContain(branch === 'shell' ? 'interactive' : 'auth done');
  });
});
