// alt+v as a user presses it. The shortcut ignores a press that comes within
// its debounce of the one before, and a test waiting only for the window to
// hide can press again sooner than any hand would; such a press is pressed
// again rather than read as a failure to show.
import type { Harness } from './index.js';
import type { App } from './app.js';
import { waitFor } from './wait.js';

export async function pressAltV(harness: Harness, app: App): Promise<void> {
  await waitFor(
    async () => {
      const from = app.output().length;
      await harness.xdotool('key', '--clearmodifiers', 'alt+v');
      const handled = await waitFor(() => /\[SHORTCUT\] (Show\/hide toggle dispatched|Ignoring rapid trigger)/.exec(app.output().slice(from))?.[1], {
        description: 'the shortcut to handle alt+v',
        timeoutMs: 10_000,
      });
      return handled !== 'Ignoring rapid trigger';
    },
    { description: 'an alt+v press the shortcut acted on', timeoutMs: 20_000 },
  );
}
