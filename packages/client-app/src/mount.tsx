// Mounting: one validated host and one rendered shell per root element.
// Like the rest of the host contract, nothing here throws: every fault, also
// one of the caller's input or of the host, is answered as a HostResult.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { SnipDockShell } from './app-shell';
import { instantiateSnipDockHost, type SnipDockHostFactory } from './factory';
import { isHostResult, isRecord } from './factory-validation';
import type { HostEventListener, HostResult, SnipDockHost, SnipDockPresentationProfile } from './protocol';
import { hostFailure, hostSuccess, thrownMessage } from './results';

export interface MountSnipDockInput {
  readonly root: Element;
  readonly hostFactory: SnipDockHostFactory;
  readonly onHostEvent?: HostEventListener;
}

export const SHARED_SHELL_ATTRIBUTE = 'data-snipdock-shared-shell';
export const WINDOW_CONTROLS_HIDDEN_CLASS = 'window-controls-hidden';

// Weak, so a root element removed from the page does not stay alive through us.
const mountedRoots = new WeakMap<Element, Root>();

const alreadyMounted = () => hostFailure<SnipDockHost>('conflict', 'SnipDock is already mounted in this root.');

const ELEMENT_NODE = 1;

/**
 * Whether the root can carry the shell's marks and a rendering. Compared by
 * node type rather than instanceof, so an element of another frame counts too.
 */
function isElementRoot(value: unknown): value is Element {
  try {
    return (
      isRecord(value) &&
      value.nodeType === ELEMENT_NODE &&
      typeof value.setAttribute === 'function' &&
      typeof value.removeAttribute === 'function'
    );
  } catch {
    return false;
  }
}

/** The input's members, read once: a getter that throws makes the input unusable. */
function readInput(input: unknown): { root: unknown; hostFactory: unknown; onHostEvent: unknown } | null {
  try {
    if (!isRecord(input)) return null;
    return { root: input.root, hostFactory: input.hostFactory, onHostEvent: input.onHostEvent };
  } catch {
    return null;
  }
}

function bodyOf(root: Element): HTMLElement | null {
  return root.ownerDocument?.body ?? null;
}

/** Renders the shell synchronously; answers the render error, if any. */
function renderSharedShell(root: Element, profile: SnipDockPresentationProfile): { rendering: Root } | { error: unknown; rendering: Root | null } {
  let rendering: Root | null = null;
  let renderError: { error: unknown } | null = null;
  try {
    bodyOf(root)?.classList.toggle(WINDOW_CONTROLS_HIDDEN_CLASS, profile.windowControls === 'hidden-reserve-space');
    root.setAttribute(SHARED_SHELL_ATTRIBUTE, 'true');
    // A render error is reported to these callbacks, not thrown out of flushSync.
    rendering = createRoot(root, {
      onUncaughtError: (error) => {
        renderError ??= { error };
      },
    });
    const target = rendering;
    flushSync(() => target.render(<SnipDockShell profile={profile} />));
  } catch (error) {
    renderError ??= { error };
  }
  if (renderError !== null) return { error: (renderError as { error: unknown }).error, rendering };
  return { rendering: rendering as Root };
}

function clearShellMarks(root: Element): void {
  try {
    root.removeAttribute(SHARED_SHELL_ATTRIBUTE);
    bodyOf(root)?.classList.remove(WINDOW_CONTROLS_HIDDEN_CLASS);
  } catch {
    // Only a root that already broke the render gets here; the answer must still come back.
  }
}

/** The host's disposal as a result, whatever the host does. */
async function disposeHost(host: SnipDockHost): Promise<HostResult<undefined>> {
  let answer: unknown;
  try {
    answer = await host.dispose();
  } catch (error) {
    return hostFailure('internal', `Host disposal failed: ${thrownMessage(error)}`, true);
  }
  if (!isHostResult(answer)) return hostFailure('contract-violation', 'Host dispose() returned no explicit HostResult.');
  return answer as HostResult<undefined>;
}

export async function mountSnipDock(input: MountSnipDockInput): Promise<HostResult<SnipDockHost>> {
  const members = readInput(input);
  if (members === null) {
    return hostFailure('invalid-input', 'SnipDock mount input must be an object with root and hostFactory.');
  }
  const { root, hostFactory, onHostEvent } = members;
  // Checked before any host exists, so a root we cannot use leaves nothing to clean up.
  if (!isElementRoot(root)) return hostFailure('invalid-input', 'SnipDock can only be mounted into an element.');
  if (mountedRoots.has(root)) return alreadyMounted();

  let instantiated: HostResult<SnipDockHost>;
  try {
    instantiated = await instantiateSnipDockHost(
      hostFactory,
      typeof onHostEvent === 'function' ? { onEvent: onHostEvent as HostEventListener } : {},
    );
  } catch (error) {
    // Instantiation answers its own failures; this only catches a factory whose very reads throw.
    return hostFailure('internal', `Host instantiation failed: ${thrownMessage(error)}`);
  }
  if (!instantiated.ok) return instantiated;
  const host = instantiated.value;

  if (mountedRoots.has(root)) {
    await disposeHost(host);
    return alreadyMounted();
  }
  const rendered = renderSharedShell(root, host.profile);
  if ('error' in rendered) {
    try {
      rendered.rendering?.unmount();
    } catch {
      // The rendering root is broken already; what matters is the host below.
    }
    await disposeHost(host);
    clearShellMarks(root);
    return hostFailure('internal', `SnipDock shell render failed: ${thrownMessage(rendered.error)}`);
  }
  const rendering = rendered.rendering;
  mountedRoots.set(root, rendering);

  let state: 'mounted' | 'disposing' | 'disposed' = 'mounted';
  let attempt: Promise<HostResult<undefined>> | null = null;

  const unmount = async (): Promise<HostResult<undefined>> => {
    const result = await disposeHost(host);
    if (!result.ok) {
      state = 'mounted';
      return result;
    }
    try {
      rendering.unmount();
    } catch {
      // The host is gone already, so the mount is over either way; the marks below must still go.
    }
    mountedRoots.delete(root);
    clearShellMarks(root);
    state = 'disposed';
    return hostSuccess(undefined);
  };

  const dispose = (): Promise<HostResult<undefined>> => {
    if (state === 'disposed') return Promise.resolve(hostFailure('disposed', 'SnipDock is already unmounted.'));
    if (attempt !== null) return attempt;
    state = 'disposing';
    // Forgotten once settled, so a call after a failed attempt starts a new one.
    const current = unmount().finally(() => {
      if (attempt === current) attempt = null;
    });
    attempt = current;
    return current;
  };

  return hostSuccess(
    Object.freeze({
      profile: host.profile,
      request: host.request,
      dispose,
    }),
  );
}
