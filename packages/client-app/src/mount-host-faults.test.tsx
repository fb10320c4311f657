// The validated host never throws from dispose(), but the mount must not rely
// on that: whatever its host does, mountSnipDock and the mounted dispose answer
// a HostResult. The host and the shell are replaced here so each path is reached.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { instantiateSnipDockHost } from './factory';
import { mountSnipDock } from './mount';
import type { HostResult, SnipDockHost } from './protocol';
import { hostFailure, hostSuccess } from './results';
import { scripted } from './test-support/scripted-host';

const shell = vi.hoisted(() => ({ explode: false }));

vi.mock('./app-shell', () => ({
  SnipDockShell: () => {
    if (shell.explode) throw new Error('shell markup exploded');
    return <header id="titlebar" />;
  },
}));

vi.mock('./factory', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./factory')>()),
  instantiateSnipDockHost: vi.fn(),
}));

const instantiate = vi.mocked(instantiateSnipDockHost);
// Only the factory's presence matters; instantiation is replaced above.
const hostFactory = scripted().factory;

function fakeHost(dispose: () => unknown): SnipDockHost {
  return {
    profile: { windowControls: 'hidden-reserve-space' },
    request: vi.fn(async () => hostSuccess(undefined)) as unknown as SnipDockHost['request'],
    dispose: vi.fn(dispose) as unknown as SnipDockHost['dispose'],
  };
}

const cleanDispose = async () => hostSuccess(undefined);

function freshRoot(): HTMLElement {
  const root = document.createElement('div');
  document.body.append(root);
  return root;
}

const mounted: SnipDockHost[] = [];
afterEach(async () => {
  for (const host of mounted.splice(0)) await host.dispose();
  instantiate.mockReset();
  shell.explode = false;
  document.body.innerHTML = '';
  document.body.className = '';
});

const disposalFaults: readonly [string, () => unknown, HostResult<undefined>][] = [
  ['rejects', () => Promise.reject(new Error('bus gone')), hostFailure('internal', 'Host disposal failed: bus gone', true)],
  [
    'throws before answering',
    () => {
      throw new Error('bus gone');
    },
    hostFailure('internal', 'Host disposal failed: bus gone', true),
  ],
  ['answers no result', async () => undefined, hostFailure('contract-violation', 'Host dispose() returned no explicit HostResult.')],
];

describe.each(disposalFaults)('mountSnipDock with a host whose dispose %s', (_label, fault, faultAnswer) => {
  it('still answers conflict to the loser of two concurrent mounts', async () => {
    const root = freshRoot();
    const winner = fakeHost(cleanDispose);
    const loser = fakeHost(fault);
    instantiate.mockResolvedValueOnce(hostSuccess(winner)).mockResolvedValueOnce(hostSuccess(loser));
    const [first, second] = await Promise.all([mountSnipDock({ root, hostFactory }), mountSnipDock({ root, hostFactory })]);
    if (first.ok) mounted.push(first.value);
    expect(first.ok).toBe(true);
    expect(second).toEqual(hostFailure('conflict', 'SnipDock is already mounted in this root.'));
    expect(loser.dispose).toHaveBeenCalledOnce();
  });

  it('still answers the render failure and clears the marks', async () => {
    shell.explode = true;
    const root = freshRoot();
    const host = fakeHost(fault);
    instantiate.mockResolvedValueOnce(hostSuccess(host));
    expect(await mountSnipDock({ root, hostFactory })).toEqual(
      hostFailure('internal', 'SnipDock shell render failed: shell markup exploded'),
    );
    expect(host.dispose).toHaveBeenCalledOnce();
    expect(root.hasAttribute('data-snipdock-shared-shell')).toBe(false);
    expect(document.body.classList.contains('window-controls-hidden')).toBe(false);
  });

  it('answers the fault from the mounted dispose, keeps the shell, and a later dispose retries', async () => {
    const root = freshRoot();
    let faulty = true;
    const host = fakeHost(() => (faulty ? fault() : cleanDispose()));
    instantiate.mockResolvedValueOnce(hostSuccess(host));
    const result = await mountSnipDock({ root, hostFactory });
    if (!result.ok) throw new Error(result.error.message);

    expect(await result.value.dispose()).toEqual(faultAnswer);
    expect(document.getElementById('titlebar')).not.toBeNull();
    expect(root.getAttribute('data-snipdock-shared-shell')).toBe('true');

    faulty = false;
    expect(await result.value.dispose()).toEqual(hostSuccess(undefined));
    expect(host.dispose).toHaveBeenCalledTimes(2);
    expect(document.getElementById('titlebar')).toBeNull();
    expect(root.hasAttribute('data-snipdock-shared-shell')).toBe(false);
  });
});
