// Mounting: one validated host and one rendered shell per root element.
import * as React from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { SnipDockShell } from './app-shell';
import { instantiateSnipDockHost, type SnipDockHostFactory } from './factory';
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

function bodyOf(root: Element): HTMLElement | null {
  return root.ownerDocument?.body ?? null;
}

/** Renders the shell synchronously; answers the render error, if any. */
function renderSharedShell(root: Element, profile: SnipDockPresentationProfile): { rendering: Root } | { error: unknown; rendering: Root | null } {
  bodyOf(root)?.classList.toggle(WINDOW_CONTROLS_HIDDEN_CLASS, profile.windowControls === 'hidden-reserve-space');
  root.setAttribute(SHARED_SHELL_ATTRIBUTE, 'true');
  let rendering: Root | null = null;
  let renderError: { error: unknown } | null = null;
  try {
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
  root.removeAttribute(SHARED_SHELL_ATTRIBUTE);
  bodyOf(root)?.classList.remove(WINDOW_CONTROLS_HIDDEN_CLASS);
}

export async function mountSnipDock(input: MountSnipDockInput): Promise<HostResult<SnipDockHost>> {
  const { root, hostFactory, onHostEvent } = input;
  if (mountedRoots.has(root)) return alreadyMounted();

  const instantiated = await instantiateSnipDockHost(hostFactory, onHostEvent ? { onEvent: onHostEvent } : {});
  if (!instantiated.ok) return instantiated;
  const host = instantiated.value;

  if (mountedRoots.has(root)) {
    await host.dispose();
    return alreadyMounted();
  }
  const rendered = renderSharedShell(root, host.profile);
  if ('error' in rendered) {
    try {
      rendered.rendering?.unmount();
    } catch {
      // The rendering root is broken already; what matters is the host below.
    }
    await host.dispose();
    clearShellMarks(root);
    return hostFailure('internal', `SnipDock shell render failed: ${thrownMessage(rendered.error)}`);
  }
  const rendering = rendered.rendering;
  mountedRoots.set(root, rendering);

  let state: 'mounted' | 'disposing' | 'disposed' = 'mounted';
  let attempt: Promise<HostResult<undefined>> | null = null;

  const dispose = (): Promise<HostResult<undefined>> => {
    if (state === 'disposed') return Promise.resolve(hostFailure('disposed', 'SnipDock is already unmounted.'));
    if (attempt !== null) return attempt;
    state = 'disposing';
    attempt = (async () => {
      const result = await host.dispose();
      attempt = null;
      if (!result.ok) {
        state = 'mounted';
        return result;
      }
      rendering.unmount();
      mountedRoots.delete(root);
      clearShellMarks(root);
      state = 'disposed';
      return hostSuccess(undefined);
    })();
    return attempt;
  };

  return hostSuccess(
    Object.freeze({
      profile: host.profile,
      request: host.request,
      dispose,
    }),
  );
}
