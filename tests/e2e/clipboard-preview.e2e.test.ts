// The clipboard client in the real app: the client starts watching the
// clipboard by itself, a copy in another X client shows in the dock's preview
// (a text as text, an image as its thumbnail), and once the client has
// acknowledged the change the native side stops re-sending it, and the
// client reads it no more.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, waitFor, type App } from './harness/index.js';
import { drawPng, pngSize } from './harness/png.js';
import { pollsPass } from './harness/polls.js';

const POLL_MS = 500;
const WINDOW_NAME = '^SnipDock$';

interface Announcement {
  eventId: number;
  fingerprint: string;
}

interface Preview {
  marks: string[];
  paragraphs: string[];
  images: Array<{ src: string; alt: string }>;
}

describe('the clipboard preview in the real app', () => {
  let harness: Harness;
  let app: App;

  beforeAll(async () => {
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    // Only listening and a shorter interval: polling itself is the client's to start.
    const ready = await app.evalAsync<unknown>(`
      const bridge = window.__SNIPDOCK_INTERNALS__;
      window.__announced = [];
      await bridge.listen('clipboard-changed', (event) => window.__announced.push(event.payload));
      // The client marks the document with the clipboard's origin on every source.changed it handles.
      window.__sourceChanges = 0;
      new MutationObserver(() => (window.__sourceChanges += 1)).observe(document.documentElement, { attributes: true, attributeFilter: ['data-snipdock-source'] });
      return bridge.invoke('set_polling_interval', { intervalMs: ${POLL_MS} });`);
    expect(ready).toBeNull();
  });

  afterAll(async () => {
    await harness?.teardown();
  });

  const announced = () => app.executeScript<Announcement[]>('return window.__announced.slice()');
  const sourceChanges = () => app.executeScript<number>('return window.__sourceChanges');
  const preview = () =>
    app.executeScript<Preview>(`
      const box = document.getElementById('quick-prompt-preview');
      const content = document.getElementById('quick-prompt-preview-content');
      return {
        marks: ['is-empty', 'is-image', 'is-text'].filter((mark) => box.classList.contains(mark)),
        paragraphs: [...content.querySelectorAll('p')].map((p) => p.textContent),
        images: [...content.querySelectorAll('img')].map((img) => ({ src: img.getAttribute('src'), alt: img.alt })),
      };`);

  it('the client started polling on its own, and the empty clipboard shows the empty text', async () => {
    await app.waitForOutput(/\[CLIPBOARD_POLLER\] Polling started/);
    expect(await preview()).toEqual({
      marks: ['is-empty'],
      paragraphs: ['Copy something first. Smart Paste transforms whatever is on your clipboard.'],
      images: [],
    });
  });

  it('a text copied in another client shows as text, and the change is no longer re-sent once acknowledged', async () => {
    const copied = 'copied <b>elsewhere</b> & kept as text';
    await harness.tools.own(copied);
    const shown = await waitFor(
      async () => {
        const now = await preview();
        return now.paragraphs[0] === copied ? now : undefined;
      },
      { description: 'the copied text in the preview', timeoutMs: 15_000 },
    );
    expect(shown).toEqual({ marks: ['is-text'], paragraphs: [copied], images: [] });
    expect(await app.executeScript<number>("return document.querySelectorAll('#quick-prompt-preview-content b').length")).toBe(0);
    expect(await app.executeScript<string>("return document.documentElement.getAttribute('data-snipdock-source')")).toBe('clipboard');

    const event = (await announced()).at(-1)!;
    const sentAtShow = (await announced()).filter((e) => e.eventId === event.eventId).length;
    // Proving an absence needs a stretch of polls to pass; one poll that read
    // before the acknowledgement may still send.
    await pollsPass(app, 4, 'four polls after the preview showed the copy');
    const resent = (await announced()).filter((e) => e.eventId === event.eventId).length - sentAtShow;
    expect(resent).toBeLessThanOrEqual(1);
    expect((await announced()).filter((e) => e.eventId > event.eventId)).toEqual([]);
  });

  it('a 1920x1080 image copied in another client shows as its thumbnail', async () => {
    const png = drawPng(1920, 1080, ['gradient:#2040c0-#f0a020']);
    await harness.tools.own(png, { target: 'image/png' });
    const shown = await waitFor(
      async () => {
        const now = await preview();
        return now.images.length === 1 ? now : undefined;
      },
      { description: 'the image in the preview', timeoutMs: 15_000 },
    );
    expect(shown.marks).toEqual(['is-image']);
    expect(shown.images[0]!.alt).toBe('Clipboard image');
    expect(pngSize(shown.images[0]!.src)).toEqual({ width: 267, height: 150 });
    // The thumbnail decoded: a failed load would have put the failure text in its place.
    await waitFor(() => app.executeScript<boolean>("const img = document.querySelector('#quick-prompt-preview-content img'); return img !== null && img.complete && img.naturalHeight === 150;"), {
      description: 'the thumbnail to decode',
    });
    expect((await preview()).paragraphs).toEqual([]);
  });

  it('a noisy 3840x2160 photo copied in another client shows as its thumbnail on two cores, and is read once', async () => {
    // Plasma, as in a photo: the dearest kind of PNG to transfer, decode and digest.
    const png = drawPng(3840, 2160, ['plasma:'], 3);
    const before = (await announced()).length;
    const changesBefore = await sourceChanges();
    const shownBefore = (await preview()).images[0]?.src ?? null;
    app.pinTo('0,1');
    try {
      await harness.tools.own(png, { target: 'image/png' });
      await waitFor(
        () =>
          app.executeScript<boolean>(
            `const img = document.querySelector('#quick-prompt-preview-content img');
             return img !== null && img.getAttribute('src') !== arguments[0] && img.complete && img.naturalHeight === 150 && img.naturalWidth === 267;`,
            [shownBefore],
          ),
        { description: 'the 3840x2160 photo\'s thumbnail in the preview', timeoutMs: 30_000 },
      );
      expect((await preview()).marks).toEqual(['is-image']);
      const event = (await announced()).slice(before).find((e) => e.fingerprint.startsWith('image:'))!;
      expect(event.fingerprint).toMatch(/^image:3840x2160:33177600:[0-9a-f]{64}$/);
      // Delivered and acknowledged: the announcement stops; one poll that read
      // before the acknowledgement may still send it.
      const sentAtShow = (await announced()).filter((e) => e.eventId === event.eventId).length;
      await pollsPass(app, 4, 'four polls after the preview showed the photo');
      expect((await announced()).filter((e) => e.eventId === event.eventId).length - sentAtShow).toBeLessThanOrEqual(1);
      // That late re-send crosses the acknowledgement: it is answered, not read a second time.
      expect((await sourceChanges()) - changesBefore).toBe(1);
    } finally {
      app.pinTo(null);
    }
  });

  it('showing the window over the held photo reads the clipboard again, but takes none of its bytes again', async () => {
    // Follows the photo above: it is still on the clipboard, its thumbnail shown.
    await app.waitForOutput(/\[SHORTCUT\] === GLOBAL SHORTCUTS REGISTRATION COMPLETED ===/, 15_000);
    const shown = (await preview()).images[0]?.src;
    expect(shown).toBeDefined();
    const requests = async () => {
      const counted = await app.invoke<{ sizes: number; transfers: number }>('plugin:e2e|image_requests');
      if (!counted.ok) throw new Error(`the image requests: ${String(counted.error)}`);
      return counted.value;
    };
    const visible = async () => (await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true })).length === 1;
    const before = await requests();
    for (const round of [1, 2]) {
      if (await visible()) {
        await harness.xdotool('key', '--clearmodifiers', 'alt+v');
        await waitFor(async () => !(await visible()), { description: `the window hidden before show ${round}`, timeoutMs: 10_000 });
      }
      const sizes = (await requests()).sizes;
      await harness.xdotool('key', '--clearmodifiers', 'alt+v');
      await waitFor(() => app.executeScript<boolean>("return document.visibilityState === 'visible' && document.hasFocus()"), {
        description: `the window shown and focused, show ${round}`,
        timeoutMs: 10_000,
      });
      // The focus read asks the image's size first; its bytes would be asked at once after it.
      await waitFor(async () => (await requests()).sizes > sizes, { description: `the read on show ${round}`, timeoutMs: 10_000 });
      await pollsPass(app, 2, `two polls after show ${round}`);
    }
    expect((await requests()).transfers - before.transfers).toBe(0);
    expect(await preview()).toMatchObject({ marks: ['is-image'], images: [{ src: shown }] });
  });
});
