// Entry point: mounts the shell with its host and binds that host for the page.
import { mountSnipDock } from '@snipdock/client-app';
import { createDetachedHostFactory } from './hosts/detached-host';
import { bindSnipDockRuntimeHost, publishSnipDockRuntimeHostEvent } from './hosts/runtime-host';
import { initSentry } from './lib/sentry';
import './styles/theme.css';
import './styles/tokens.css';
import './styles/shell.css';
import './styles/look.css';

const ROOT_ELEMENT_ID = 'snipdock-root';

async function main(): Promise<void> {
  const root = document.getElementById(ROOT_ELEMENT_ID);
  if (!root) {
    console.error(`[MAIN] Root element #${ROOT_ELEMENT_ID} is missing; the shell cannot mount.`);
    return;
  }
  const mounted = await mountSnipDock({
    root,
    hostFactory: createDetachedHostFactory(),
    onHostEvent: publishSnipDockRuntimeHostEvent,
  });
  if (!mounted.ok) {
    console.error(`[MAIN] Shell mount failed (${mounted.error.code}): ${mounted.error.message}`);
    return;
  }
  bindSnipDockRuntimeHost(mounted.value);
  // Off unless the build names a destination; uncaught errors are reported
  // through its own listeners from here on.
  initSentry();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => void main(), { once: true });
} else {
  void main();
}
