// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createKeyboardHandler } from './keyboard-handler';

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

function setUp() {
  document.body.innerHTML = `
    <div id="n" class="entry-base note-entry" tabindex="0"></div>
    <div id="p" class="entry-base prompt-entry" tabindex="0"></div>
    <div id="o" class="entry-base" tabindex="0"></div>
    <input id="s" type="search" />`;
  const handler = createKeyboardHandler(document);
  const ran: string[] = [];
  handler.register('note-entry', (element) => void ran.push(`note:${element.id}`));
  handler.register('entry-base', (element) => void ran.push(`base:${element.id}`));
  handler.register('prompt-entry', async (element) => {
    ran.push(`prompt:${element.id}`);
    throw new Error('run failed');
  });
  handler.initialize();
  return { handler, ran };
}

const enter = (id: string, init: KeyboardEventInit = {}) => {
  document.getElementById(id)!.focus();
  const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
  document.activeElement!.dispatchEvent(event);
  return event;
};

describe('Enter actions by class', () => {
  it.each([
    { focus: 'n', init: {}, ran: ['note:n'], prevented: true },
    { focus: 'n', init: { shiftKey: true }, ran: ['note:n'], prevented: true },
    { focus: 'p', init: {}, ran: ['base:p'], prevented: true },
    { focus: 's', init: {}, ran: [], prevented: false },
    { focus: 'n', init: { key: 'Space' }, ran: [], prevented: false },
  ])('Enter on #$focus runs $ran (first registration that matches)', async ({ focus, init, ran, prevented }) => {
    const fixture = setUp();
    const event = enter(focus, init);
    await fixture.handler.lastRun();
    expect(fixture.ran).toEqual(ran);
    expect(event.defaultPrevented).toBe(prevented);
    fixture.handler.cleanup();
  });

  it('logs a failing action and goes on', async () => {
    document.body.innerHTML = '<div id="p" class="prompt-entry" tabindex="0"></div>';
    const handler = createKeyboardHandler(document);
    handler.register('prompt-entry', async () => {
      throw new Error('run failed');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    handler.initialize();
    enter('p');
    await handler.lastRun();
    expect(error.mock.calls.map((call) => String(call[0]))).toEqual([expect.stringContaining('[KEYBOARD_HANDLER] Error executing action for class prompt-entry: run failed')]);
    handler.cleanup();
  });

  it('drops its registrations and listener on clean-up, also before it started', async () => {
    const fixture = setUp();
    fixture.handler.cleanup();
    fixture.handler.cleanup();
    fixture.handler.initialize();
    enter('n');
    await fixture.handler.lastRun();
    expect(fixture.ran).toEqual([]);
    fixture.handler.cleanup();
  });
});
