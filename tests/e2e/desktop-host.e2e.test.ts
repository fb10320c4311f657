// The desktop host adapter in the real app, driven from the page: a copy in
// another application becomes `source.changed` with the native fingerprint
// and is acknowledged, an image is read as a thumbnail, with the owner's PNG
// only when the read asks for it, and output.commit in copy-and-paste mode
// lands in the other application.

import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { GiveUp, Harness, PasteTarget, waitFor, type App } from './harness/index.js';
import { drawPng, pngSize } from './harness/png.js';
import { pollsPass } from './harness/polls.js';
import { bundleClientModule, clientBuildDefines } from './harness/page-modules.js';

const POLL_MS = 500;

function textPart(text: string): string {
  const bytes = Buffer.from(text, 'utf8');
  return `text:${bytes.length}:${createHash('sha256').update(bytes).digest('hex')}`;
}

interface Delivered {
  sequence: number;
  snapshot: {
    contentType: string;
    content: string;
    metadata?: Record<string, unknown> & { originalContent?: string };
  } | null;
}

describe('the desktop host in the real app', () => {
  let harness: Harness;
  let app: App;
  let target: PasteTarget;

  beforeAll(async () => {
    const defines = clientBuildDefines();
    const bundle = await bundleClientModule('tests/e2e/harness/desktop-host-entry.ts', ['createDesktopHostFactory', 'instantiateSnipDockHost'], '__e2eDesktopHost', defines);
    harness = await Harness.start();
    app = await harness.launchAppAndWait();
    await app.executeScript(`${bundle}\nreturn null;`);
    const mounted = await app.evalAsync<{ ok: boolean }>(`
      const bridge = window.__SNIPDOCK_INTERNALS__;
      window.__announced = [];
      await bridge.listen('clipboard-changed', (event) => window.__announced.push(event.payload));
      window.__hostEvents = [];
      const mounted = await window.__e2eDesktopHost.instantiateSnipDockHost(
        window.__e2eDesktopHost.createDesktopHostFactory(), { onEvent: (event) => window.__hostEvents.push(event) });
      window.__host = mounted.ok ? mounted.value : null;
      await bridge.invoke('start_clipboard_polling', {});
      await bridge.invoke('set_polling_interval', { intervalMs: ${POLL_MS} });
      return mounted.ok ? { ok: true } : mounted;`);
    expect(mounted).toEqual({ ok: true });
    target = await PasteTarget.start(harness.env, harness.dirs.logs);
  });

  afterAll(async () => {
    await target?.stop();
    await harness?.teardown();
  });

  const changes = () => app.executeScript<Delivered[]>(`return window.__hostEvents.filter((e) => e.type === 'source.changed')`);
  const announced = () => app.executeScript<Array<{ eventId: number; fingerprint: string }>>('return window.__announced.slice()');

  async function nextChange(after: number, description: string, timeoutMs = 15_000): Promise<Delivered> {
    return waitFor(async () => (await changes())[after], { description, timeoutMs });
  }

  /** Types into the fixture's entry and copies it there, as a user would. */
  async function copyInTarget(text: string): Promise<void> {
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the paste target to be active' });
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await harness.xdotool('type', '--clearmodifiers', text);
    await target.waitForText(text);
    await harness.xdotool('key', '--clearmodifiers', 'ctrl+a', 'ctrl+c');
  }

  it('a copy in another application is raised with the native fingerprint and acknowledged', async () => {
    const before = (await changes()).length;
    await copyInTarget('copied in the fixture');
    const delivered = await nextChange(before, 'source.changed for the copied text');
    expect(delivered.snapshot).toEqual({ contentType: 'text', content: 'copied in the fixture', metadata: { origin: 'clipboard' } });
    const first = (await announced()).at(-1)!;
    expect(first.fingerprint).toBe(textPart('copied in the fixture'));
    const sentAtDelivery = (await announced()).filter((e) => e.eventId === first.eventId).length;

    // Acknowledged: over the next polls the poller stops re-sending (one poll
    // that had read before the acknowledgement may still send). Proving an
    // absence needs a stretch of polls to pass.
    await pollsPass(app, 4, 'four polls after the delivery');
    const resent = (await announced()).filter((e) => e.eventId === first.eventId).length - sentAtDelivery;
    expect(resent).toBeLessThanOrEqual(1);

    await copyInTarget('copied again');
    const second = await nextChange(before + 1, 'source.changed for the second copy');
    expect(second.snapshot?.content).toBe('copied again');
    expect((await announced()).at(-1)).toEqual({ eventId: first.eventId + 1, fingerprint: textPart('copied again') });
  });

  it.each([
    { width: 1920, height: 1080, image: ['gradient:#2040c0-#f0a020'] },
    // Noise, as in a photo: such a PNG costs the most to decode and to encode.
    { width: 3840, height: 2160, image: ['xc:gray', '+noise', 'Random'] },
  ])('a $width x $height image is read as a thumbnail 150 pixels high, with the owner\'s PNG as the original when asked', async ({ width, height, image }) => {
    const png = drawPng(width, height, image, 5);
    const previewSource = () => app.executeScript<string | null>("return document.querySelector('#quick-prompt-preview-content img')?.getAttribute('src') ?? null");
    const shownBefore = await previewSource();
    await harness.tools.own(png, { target: 'image/png' });
    // The app's own client reads every change too: a second reader at the same
    // moment finds the clipboard busy, and once the client has acknowledged the
    // change the poller sends it no more. This host reads the image once the
    // client has shown it.
    await waitFor(async () => {
      const shown = await previewSource();
      return shown !== null && shown !== shownBefore;
    }, { description: `the client's preview to show the ${width}x${height} image`, timeoutMs: 30_000 });
    // Two reads at once, one of the thumbnail and one asking for the full
    // image, beside the client's own work on the clipboard: each answers the
    // image or a clear, retryable failure (busy, timed out), never a snapshot
    // without the image.
    const seen: { thumbnail?: NonNullable<Delivered['snapshot']>; full?: NonNullable<Delivered['snapshot']> } = {};
    await waitFor(
      async () => {
        // The full read holds the clipboard while the owner sends the file
        // again, so on a loaded machine the one beside it always finds it
        // busy; once the full image was had, the thumbnail is read alone.
        const requests = seen.full === undefined ? [{ type: 'source.read' }, { type: 'source.read', original: true }] : [{ type: 'source.read' }];
        const reads = await app.evalAsync<Array<{ ok: boolean; value?: Delivered['snapshot']; error?: { code: string; message: string; retryable: boolean } }>>(
          `return Promise.all(arguments[0].map((request) => window.__host.request(request)));`,
          [requests],
        );
        // A wrong answer ends the wait at once: a thrown probe would only count as "not yet".
        for (const read of reads) {
          if (read.ok && read.value?.contentType !== 'image') throw new GiveUp(`a read answered without the image: ${JSON.stringify(read.value)}`);
          if (!read.ok && read.error?.retryable !== true) throw new GiveUp(`a read failed for good: ${JSON.stringify(read.error)}`);
        }
        const [thumbnail, full] = reads;
        if (thumbnail!.ok && thumbnail!.value) seen.thumbnail = thumbnail!.value;
        if (full?.ok && full.value) seen.full = full.value;
        return seen.thumbnail !== undefined && seen.full !== undefined;
      },
      { description: `the ${width}x${height} image read by the host, as its thumbnail and at full size`, timeoutMs: 30_000 },
    );
    const snapshot = seen.full!;
    const thumbnail = seen.thumbnail!;
    expect(snapshot.contentType).toBe('image');
    expect(pngSize(snapshot.content)).toEqual({ width: 267, height: 150 });
    const original = snapshot.metadata!.originalContent!;
    // Compared as a flag: a failing diff of two 40 MB texts helps nobody.
    expect(original === `data:image/png;base64,${png.toString('base64')}`, "the original is not the owner's PNG byte for byte").toBe(true);
    expect(snapshot.metadata).toMatchObject({
      mimeType: 'image/png',
      width,
      height,
      origin: 'clipboard',
      isThumbnail: true,
      thumbnailSize: snapshot.content.length,
      originalSize: original.length,
    });
    // The read that did not ask: the same thumbnail and sizes, without the image itself.
    const { originalContent: _full, ...sizes } = snapshot.metadata!;
    expect(thumbnail).toEqual({ contentType: 'image', content: snapshot.content, metadata: sizes });
    expect(thumbnail.metadata).not.toHaveProperty('originalContent');
    expect((await announced()).at(-1)!.fingerprint).toMatch(new RegExp(`^image:${width}x${height}:${width * height * 4}:[0-9a-f]{64}$`));
  });

  it('output.commit with copy-and-paste puts the text into the previously active application', async () => {
    await harness.xdotool('windowactivate', '--sync', String(target.window));
    await waitFor(async () => (await harness.tools.activeWindow()) === target.window, { description: 'the paste target to be active' });
    await harness.xdotool('key', '--clearmodifiers', 'End');
    const expected = `${target.text()} + pasted by the host`;
    const [main] = await harness.tools.searchWindows('^SnipDock$');
    await app.invoke('show_app', {});
    await waitFor(async () => (await harness.tools.activeWindow()) === main, { description: 'the main window to be active' });
    const answer = await app.evalAsync(`return await window.__host.request({ type: 'output.commit',
      snapshot: { contentType: 'text', content: ' + pasted by the host' }, mode: 'copy-and-paste' });`);
    expect(answer).toMatchObject({ ok: true });
    expect(answer).not.toHaveProperty('error');
    await target.waitForText(expected);
    expect(await harness.tools.readText()).toBe(' + pasted by the host');
  });
});
