// The shell's markup is the client's contract (modules find their elements by
// id, class and data attribute), so it is pinned as a whole: a change to how
// the shell is put together must leave these files unchanged.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { SnipDockShell } from './app-shell';
import type { SnipDockPresentationProfile } from './protocol';

const unmounts: (() => void)[] = [];
afterEach(() => {
  for (const unmount of unmounts.splice(0)) unmount();
  document.body.innerHTML = '';
});

function renderedMarkup(profile: SnipDockPresentationProfile): string {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  flushSync(() => root.render(<SnipDockShell profile={profile} />));
  unmounts.push(() => root.unmount());
  return container.innerHTML;
}

describe('SnipDockShell markup', () => {
  it.each<SnipDockPresentationProfile['windowControls']>(['shown', 'hidden-reserve-space'])(
    'with window controls %s is the pinned markup',
    async (windowControls) => {
      await expect(renderedMarkup({ windowControls })).toMatchFileSnapshot(`./__snapshots__/shell.${windowControls}.html`);
    },
  );
});
