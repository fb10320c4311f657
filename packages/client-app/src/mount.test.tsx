import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SnipDockHostFactory } from './factory';
import { mountSnipDock, type MountSnipDockInput } from './mount';
import { hostFailure, hostSuccess } from './results';
import { SHELL_ELEMENT_IDS } from './test-support/shell-ids';
import { scripted } from './test-support/scripted-host';
import type { SnipDockHost } from './protocol';

function freshRoot(): HTMLElement {
  const root = document.createElement('div');
  root.id = 'snipdock-root';
  document.body.append(root);
  return root;
}

const mounted: SnipDockHost[] = [];
afterEach(async () => {
  for (const host of mounted.splice(0)) await host.dispose();
  document.body.innerHTML = '';
  document.body.className = '';
});

async function mountOk(root: Element, s = scripted()) {
  const result = await mountSnipDock({ root, hostFactory: s.factory });
  if (!result.ok) throw new Error(result.error.message);
  mounted.push(result.value);
  return result.value;
}

describe('mountSnipDock', () => {
  it('renders the whole shell synchronously with every id once, and marks the root', async () => {
    const root = freshRoot();
    await mountOk(root);
    expect(root.getAttribute('data-snipdock-shared-shell')).toBe('true');
    const missing = SHELL_ELEMENT_IDS.filter((id) => document.querySelectorAll(`[id="${id}"]`).length !== 1);
    expect(missing).toEqual([]);
    expect(document.body.classList.contains('window-controls-hidden')).toBe(false);
  });

  it('answers host events to onHostEvent and passes requests to the validated host', async () => {
    const seen: string[] = [];
    const s = scripted({ request: async () => hostSuccess('v') });
    const result = await mountSnipDock({ root: freshRoot(), hostFactory: s.factory, onHostEvent: (e) => seen.push(e.type) });
    if (!result.ok) throw new Error(result.error.message);
    mounted.push(result.value);
    expect(seen).toEqual(['host.connected']);
    expect(await result.value.request({ type: 'storage.read', key: 'k' })).toEqual(hostSuccess('v'));
    expect(await result.value.request({ type: 'storage.read', key: ' ' })).toMatchObject({ ok: false, error: { code: 'invalid-input' } });
    expect(Object.isFrozen(result.value)).toBe(true);
  });

  it('refuses a second mount on the same root without making a host', async () => {
    const root = freshRoot();
    await mountOk(root);
    const second = scripted();
    expect(await mountSnipDock({ root, hostFactory: second.factory })).toEqual(
      hostFailure('conflict', 'SnipDock is already mounted in this root.'),
    );
    expect(second.createAdapter).not.toHaveBeenCalled();
    expect(document.querySelectorAll('#titlebar')).toHaveLength(1);
  });

  it('lets the loser of two concurrent mounts dispose its own host', async () => {
    const root = freshRoot();
    const a = scripted();
    const b = scripted();
    const [first, second] = await Promise.all([
      mountSnipDock({ root, hostFactory: a.factory }),
      mountSnipDock({ root, hostFactory: b.factory }),
    ]);
    if (first.ok) mounted.push(first.value);
    expect(first.ok).toBe(true);
    expect(second).toEqual(hostFailure('conflict', 'SnipDock is already mounted in this root.'));
    expect(b.connection.dispose).toHaveBeenCalledOnce();
    expect(a.connection.dispose).not.toHaveBeenCalled();
    expect(document.querySelectorAll('#titlebar')).toHaveLength(1);
  });

  it('answers a failed instantiation unchanged and leaves the root untouched', async () => {
    const root = freshRoot();
    const s = scripted({ connectResult: () => hostFailure('unavailable', 'no native side', true) });
    expect(await mountSnipDock({ root, hostFactory: s.factory })).toEqual(hostFailure('unavailable', 'no native side', true));
    expect(root.hasAttribute('data-snipdock-shared-shell')).toBe(false);
    expect(root.childElementCount).toBe(0);
  });

  it('unmounts on dispose, answers "already unmounted" afterwards, and can mount again', async () => {
    const root = freshRoot();
    const host = await mountOk(root, scripted({}, { windowControls: 'hidden-reserve-space' }));
    expect(document.body.classList.contains('window-controls-hidden')).toBe(true);
    const disposal = host.dispose();
    expect(host.dispose()).toBe(disposal);
    expect(await disposal).toEqual(hostSuccess(undefined));
    mounted.splice(mounted.indexOf(host), 1);
    expect(root.childElementCount).toBe(0);
    expect(root.hasAttribute('data-snipdock-shared-shell')).toBe(false);
    expect(document.body.classList.contains('window-controls-hidden')).toBe(false);
    expect(await host.dispose()).toEqual(hostFailure('disposed', 'SnipDock is already unmounted.'));
    expect(await host.request({ type: 'tray.feedback' })).toMatchObject({ ok: false, error: { code: 'disposed' } });
    await mountOk(root);
    expect(document.getElementById('titlebar')).not.toBeNull();
  });

  it('keeps the shell when the host disposal fails, and a later dispose retries', async () => {
    const root = freshRoot();
    let fail = true;
    const s = scripted({
      dispose: (emit, next) => {
        if (fail) return hostFailure('internal', 'flush failed', true);
        emit({ type: 'host.disposing', sequence: next() });
        emit({ type: 'host.disposed', sequence: next() });
        return hostSuccess(undefined);
      },
    });
    const host = await mountOk(root, s);
    expect(await host.dispose()).toEqual(hostFailure('internal', 'flush failed', true));
    expect(document.getElementById('titlebar')).not.toBeNull();
    expect(root.getAttribute('data-snipdock-shared-shell')).toBe('true');
    fail = false;
    expect(await host.dispose()).toEqual(hostSuccess(undefined));
    mounted.splice(mounted.indexOf(host), 1);
    expect(document.getElementById('titlebar')).toBeNull();
  });
});

describe('mountSnipDock with input it cannot use', () => {
  const notAnElement = hostFailure('invalid-input', 'SnipDock can only be mounted into an element.');
  const throwingReads = () =>
    new Proxy(
      {},
      {
        get() {
          throw new Error('unreadable');
        },
      },
    );

  it.each<readonly [string, () => unknown]>([
    ['null', () => null],
    ['undefined', () => undefined],
    ['a selector string', () => '#snipdock-root'],
    ['a plain object', () => ({})],
    ['a text node', () => document.body.appendChild(document.createTextNode('root'))],
    ['a comment', () => document.createComment('root')],
    ['a document fragment', () => document.createDocumentFragment()],
    ['the document itself', () => document],
    ['an element look-alike without setAttribute', () => ({ nodeType: 1, ownerDocument: document })],
    ['an object whose every read throws', throwingReads],
  ])('answers invalid-input for %s as root, makes no host and marks nothing', async (_label, makeRoot) => {
    const s = scripted({}, { windowControls: 'hidden-reserve-space' });
    const root = makeRoot();
    expect(await mountSnipDock({ root: root as Element, hostFactory: s.factory })).toEqual(notAnElement);
    expect(s.createAdapter).not.toHaveBeenCalled();
    expect(document.body.classList.contains('window-controls-hidden')).toBe(false);
    expect(document.getElementById('titlebar')).toBeNull();
  });

  it.each<readonly [string, () => unknown]>([
    ['null', () => null],
    ['a string', () => 'snipdock-root'],
    ['an object whose every read throws', throwingReads],
  ])('answers invalid-input when the input itself is %s', async (_label, makeInput) => {
    expect(await mountSnipDock(makeInput() as MountSnipDockInput)).toEqual(
      hostFailure('invalid-input', 'SnipDock mount input must be an object with root and hostFactory.'),
    );
  });

  it('answers a host factory whose reads throw instead of rejecting', async () => {
    const root = freshRoot();
    const result = await mountSnipDock({ root, hostFactory: throwingReads() as SnipDockHostFactory });
    expect(result).toEqual(hostFailure('internal', 'Host instantiation failed: unreadable'));
    expect(root.hasAttribute('data-snipdock-shared-shell')).toBe(false);
  });

  it('disposes the host it made when the root passes for an element but cannot hold a rendering', async () => {
    const s = scripted({}, { windowControls: 'hidden-reserve-space' });
    const lookAlike = { nodeType: 1, ownerDocument: document, setAttribute: vi.fn(), removeAttribute: vi.fn() };
    const result = await mountSnipDock({ root: lookAlike as unknown as Element, hostFactory: s.factory });
    expect(result).toMatchObject({ ok: false, error: { code: 'internal', retryable: false } });
    expect(!result.ok && result.error.message.startsWith('SnipDock shell render failed: ')).toBe(true);
    expect(s.connection.dispose).toHaveBeenCalledOnce();
    expect(lookAlike.removeAttribute).toHaveBeenCalledWith('data-snipdock-shared-shell');
    expect(document.body.classList.contains('window-controls-hidden')).toBe(false);
  });
});

describe('shell markup', () => {
  it.each([
    ['shown', false],
    ['hidden-reserve-space', true],
  ] as const)('window controls under profile %s', async (windowControls, hidden) => {
    await mountOk(freshRoot(), scripted({}, { windowControls }));
    const group = document.querySelector('.titlebar-window-controls')!;
    expect(group.getAttribute('aria-hidden')).toBe(hidden ? 'true' : null);
    const buttons = [...group.querySelectorAll('button')];
    expect(buttons.map((b) => b.getAttribute('data-window-action'))).toEqual(['close', 'minimize', 'maximize']);
    expect(buttons.every((b) => b.disabled === hidden)).toBe(true);
  });

  it.each<readonly [string, string, string]>([
    ['#titlebar-close', 'data-i18n-title', 'window.close'],
    ['#titlebar-close', 'data-i18n-aria', 'window.closeApp'],
    ['#titlebar-maximize', 'data-i18n-aria', 'window.maximize'],
    ['#titlebar-prompts', 'data-i18n-aria', 'navigation.showPrompts'],
    ['#titlebar-prompts span', 'data-i18n', 'navigation.prompts'],
    ['#titlebar-notes span', 'data-i18n', 'navigation.notes'],
    ['#titlebar-settings', 'data-i18n-title', 'navigation.openSettings'],
    ['#titlebar-settings .visually-hidden', 'data-i18n', 'navigation.settings'],
    ['#app', 'data-i18n-aria', 'notes.mainAria'],
    ['#quick-prompt-input', 'data-i18n-placeholder', 'quickPrompt.placeholder'],
    ['#quick-prompt-submit', 'data-i18n-title', 'quickPrompt.submit'],
    ['#quick-add-preview', 'data-i18n-aria', 'quickAdd.previewLabel'],
    ['#quick-add-preview-content p', 'data-i18n', 'quickAdd.previewEmpty'],
    ['#quick-add-submit-label', 'data-i18n', 'quickAdd.addHint'],
    ['#auto-paste-description', 'data-i18n', 'settings.autoPasteDescription'],
    ['#cloud-sync-login-btn', 'data-i18n', 'settings.account.signIn'],
    ['#footer-support-link', 'data-i18n', 'settings.support'],
    ['#account-close-btn', 'data-i18n-aria', 'account.closeDialog'],
    ['#note-content', 'data-i18n-placeholder', 'noteForm.contentPlaceholder'],
    ['#prompt-modal-close-btn', 'data-i18n-aria', 'dialogs.closePrompt'],
    ['#prompt-save-btn', 'data-i18n', 'promptForm.addButton'],
  ])('%s carries %s %s', async (selector, attribute, key) => {
    await mountOk(freshRoot());
    expect(document.querySelector(selector)?.getAttribute(attribute)).toBe(key);
  });

  it('starts in the documented state', async () => {
    await mountOk(freshRoot());
    const byId = (id: string) => document.getElementById(id)!;
    expect(byId('app').dataset.view).toBe('prompts');
    expect((byId('quick-prompt-submit') as HTMLButtonElement).disabled).toBe(true);
    expect((byId('quick-add-submit') as HTMLButtonElement).disabled).toBe(true);
    expect(byId('quick-add-status').hidden).toBe(true);
    expect(byId('sign-in-group').hidden).toBe(true);
    expect(byId('sign-out-group').hidden).toBe(true);
    expect(byId('footer-updater-group').hidden).toBe(true);
    for (const id of ['account-modal', 'entry-actions-modal', 'note-modal', 'prompt-modal']) {
      expect(byId(id).hasAttribute('open')).toBe(false);
    }
    expect(byId('note-modal').dataset.mode).toBe('add');
    expect(byId('prompt-modal').dataset.mode).toBe('add');
    const desktopOnly = [...document.querySelectorAll('[data-desktop-only] input')].map((i) => i.id);
    expect(desktopOnly).toEqual(['transparent-background', 'hide-on-select', 'auto-paste-on-select', 'autostart', 'automatic-updates', 'stay-on-top']);
    const polling = byId('polling-interval') as HTMLInputElement;
    expect([polling.min, polling.max, polling.step]).toEqual(['500', '50000', '100']);
    expect([...(byId('language') as HTMLSelectElement).options].map((o) => o.value)).toEqual(['en', 'es', 'pt']);
  });

  it('puts the sign-in block into the template content, where cloning finds it', async () => {
    await mountOk(freshRoot());
    const template = document.getElementById('auth-unlock-template') as HTMLTemplateElement;
    const clone = template.content.cloneNode(true) as DocumentFragment;
    const buttons = [...clone.querySelectorAll('[data-auth-element$="-button"]')].map((b) => b.getAttribute('data-auth-element'));
    expect(buttons).toEqual(['google-button', 'apple-button']);
    expect(clone.querySelector('[data-auth-element="text"]')?.getAttribute('data-i18n')).toBe('prompts.unlock.signInMessage');
  });

  it('needs no inline style or style element, so a strict style policy admits it', async () => {
    await mountOk(freshRoot());
    expect(document.querySelectorAll('[style]')).toHaveLength(0);
    expect(document.querySelectorAll('style')).toHaveLength(0);
    const template = document.getElementById('auth-unlock-template') as HTMLTemplateElement;
    expect(template.content.querySelectorAll('[style], style')).toHaveLength(0);
  });
});
