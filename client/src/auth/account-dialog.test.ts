import * as React from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { hostSuccess, SnipDockShell, type HostRequest, type HostResult } from '@snipdock/client-app';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostAnswering } from '../test-support/host-answering';
import type { SignOutResult } from './auth-service';

// The dialog, the account manager and the settings screen keep page-wide
// state, so each test loads fresh copies over the real shell markup, with the
// auth service replaced by one the test drives.
interface FakeUser {
  id: string;
  email?: string;
  created_at?: string;
}

let user: FakeUser | null = null;
let listener: ((u: FakeUser | null) => void) | null = null;
let signIn: (provider: 'google' | 'apple') => Promise<void>;
let signInCalls: string[] = [];
let signOutResult: SignOutResult | (() => SignOutResult);
let leaseCurrent = true;
let root: Root | null = null;
let release: (() => void) | null = null;
let confirmAnswer = true;
/** The account changes while the confirmation is on screen. */
let staleDuringQuestion = false;
let requests: HostRequest[] = [];
let lines: string[] = [];

const fakeAuth = () => ({
  getCachedAuthState: () => ({
    isAuthenticated: user !== null,
    email: user?.email ?? null,
    userId: user?.id ?? null,
    generation: 0,
    memberSince: user?.created_at ?? null,
  }),
  signInWithGoogle: () => {
    signInCalls.push('google');
    return signIn('google');
  },
  signInWithApple: () => {
    signInCalls.push('apple');
    return signIn('apple');
  },
  signOut: vi.fn(async () => {
    const result = typeof signOutResult === 'function' ? signOutResult() : signOutResult;
    if (result.error === null) publish(null);
    return result;
  }),
  captureAccountLease: () => ({ userId: user?.id ?? null, isCurrent: () => leaseCurrent, isStrictlyCurrent: () => leaseCurrent }),
  onAuthStateChange: (callback: (u: FakeUser | null) => void) => {
    listener = callback;
  },
  getSession: async () => (user === null ? null : { user }),
});

// As the auth service does: the page's account is published, then the listener runs.
let publishAccount: (next: FakeUser | null) => void = () => undefined;

function publish(next: FakeUser | null) {
  user = next;
  publishAccount(next);
  listener?.(next);
}

async function load() {
  vi.resetModules();
  const auth = fakeAuth();
  vi.doMock('./auth-service', () => ({ authService: auth }));
  const { pageAccountIdentity } = await import('./page-account');
  publishAccount = (next) => pageAccountIdentity.publish(next === null ? null : { id: next.id, email: next.email ?? null, createdAt: next.created_at ?? null });
  publishAccount(user);
  const dialog = await import('./account-dialog');
  const manager = await import('./account-manager');
  const settings = await import('../settings/settings-ui');
  const runtime = await import('../hosts/runtime-host');
  const { host, requests: seen } = await hostAnswering(async (request): Promise<HostResult<unknown>> => {
    if (request.type === 'dialog.confirm') {
      if (staleDuringQuestion) leaseCurrent = false;
      return hostSuccess(confirmAnswer);
    }
    if (request.type === 'app.info') return hostSuccess({ version: '0.4.9', platform: 'linux', deviceName: 'desk' });
    if (request.type === 'preference.read') return hostSuccess(false);
    return hostSuccess(undefined);
  });
  requests = seen;
  release = runtime.bindSnipDockRuntimeHost(host);
  return { auth, dialog, manager, settings, runtime };
}

// The first fresh copy of the account modules transforms the whole client; on
// a loaded machine that alone takes seconds, so it is done once up front.
beforeAll(async () => {
  await import('./account-manager');
}, 60_000);

beforeEach(() => {
  user = null;
  listener = null;
  leaseCurrent = true;
  confirmAnswer = true;
  staleDuringQuestion = false;
  signIn = async () => undefined;
  signInCalls = [];
  signOutResult = { error: null, backendNotified: true };
  lines = [];
  for (const level of ['info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((line: string) => void lines.push(line));
  }
  const container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  flushSync(() => root!.render(React.createElement(SnipDockShell, { profile: { windowControls: 'shown' } })));
});

afterEach(() => {
  release?.();
  release = null;
  root?.unmount();
  root = null;
  document.body.innerHTML = '';
  vi.doUnmock('./auth-service');
  vi.restoreAllMocks();
});

const modal = () => document.getElementById('account-modal') as HTMLDialogElement;
const title = () => document.getElementById('account-modal-title-text')!.textContent;
const subtitle = () => modal().querySelector('.modal-subtitle')?.textContent ?? null;
const button = (name: 'google' | 'apple') => modal().querySelector<HTMLButtonElement>(`[data-auth-element="${name}-button"]`)!;
const signOutButton = () => modal().querySelector<HTMLButtonElement>('.account-sign-out-btn');
const shown = (id: string) => !document.getElementById(id)!.hidden;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('account dialog', () => {
  it.each([
    ['signed out', null, 'Sign in', 'Sign in to sync saved prompts and notes between devices.', ['Continue with Google', 'Continue with Apple']],
    ['signed in', { id: 'u1', email: 'ada@snipdock.test' }, 'Manage account', 'ada@snipdock.test', []],
    ['signed in without an e-mail', { id: 'u1' }, 'Manage account', null, []],
  ])('%s: title, subtitle and buttons', async (_name, signedIn, expectedTitle, expectedSubtitle, providers) => {
    user = signedIn;
    const { dialog } = await load();
    dialog.openAccountDialog();
    expect(modal().open).toBe(true);
    expect(title()).toBe(expectedTitle);
    expect(subtitle()).toBe(expectedSubtitle);
    const labels = [...modal().querySelectorAll('[data-auth-element$="-button"] span')].map((s) => s.textContent);
    expect(labels).toEqual(providers);
    expect(signOutButton()?.textContent ?? null).toBe(signedIn ? 'Sign out' : null);
  });

  it('a provider click disables both buttons and shows "Signing in..." until the window gains focus again', async () => {
    const { dialog, runtime } = await load();
    dialog.openAccountDialog();
    button('google').click();
    expect(signInCalls).toEqual(['google']);
    expect([button('google').disabled, button('apple').disabled]).toEqual([true, true]);
    expect(button('google').querySelector('span')!.textContent).toBe('Signing in...');
    runtime.publishSnipDockRuntimeHostEvent({ type: 'window.focus-changed', sequence: 2, focused: true } as never);
    expect([button('google').disabled, button('apple').disabled]).toEqual([false, false]);
    expect(button('google').querySelector('span')!.textContent).toBe('Continue with Google');
  });

  // The link of the sign-in can arrive while the window keeps its focus: no focus change ends the look then.
  it('a sign-in link that fails or is refused gives usable buttons back at once', async () => {
    const { dialog, runtime } = await load();
    dialog.openAccountDialog();
    button('google').click();
    expect(button('google').querySelector('span')!.textContent).toBe('Signing in...');
    dialog.clearAuthenticating();
    runtime.publishSnipDockRuntimeHostEvent({ type: 'window.focus-changed', sequence: 2, focused: true } as never);
    expect([button('google').disabled, button('apple').disabled]).toEqual([false, false]);
    expect(button('google').querySelector('span')!.textContent).toBe('Continue with Google');
  });

  it.each([
    ['a build without a backend key', 'the build setting SNIPDOCK_BACKEND_PUBLISHABLE_KEY (or SNIPDOCK_BACKEND_ANON_KEY) is empty', true],
    ['a configured build whose host refused the browser', null, false],
  ])('a sign-in that fails in %s says so in the window only when no sign-in can ever work', async (_name, problem, told) => {
    vi.doMock('../lib/supabase', async (original) => ({ ...(await original<object>()), backendSettingProblem: () => problem }));
    signIn = async () => {
      throw new Error(problem === null ? 'browser could not be opened' : 'Supabase not configured');
    };
    try {
      const { dialog } = await load();
      dialog.openAccountDialog();
      button('google').click();
      await vi.waitFor(() => expect(button('google').disabled).toBe(false));
      await settle();
      const alerts = requests.filter((r) => r.type === 'dialog.alert').map((r) => (r as { message: string }).message);
      expect(alerts).toEqual(told ? ["Sign-in isn't available in this build of SnipDock."] : []);
      expect(lines.includes(`[ACCOUNT_DIALOG] Sign-in is unavailable: ${problem}`)).toBe(told);
    } finally {
      vi.doUnmock('../lib/supabase');
    }
  });

  it('a sign-in that fails at once gives usable buttons back and logs the provider', async () => {
    signIn = async () => {
      throw new Error('Supabase not configured');
    };
    const { dialog } = await load();
    dialog.openAccountDialog();
    button('apple').click();
    await settle();
    expect(button('apple').disabled).toBe(false);
    expect(dialog.getAuthenticatingProvider()).toBeNull();
    expect(lines.some((l) => l.startsWith('[ACCOUNT_DIALOG] apple sign-in failed:'))).toBe(true);
  });

  it('switches to the signed-in state when the sign-in completes while it is open', async () => {
    const { dialog, manager } = await load();
    await manager.accountManager.initialize();
    dialog.openAccountDialog();
    publish({ id: 'u2', email: 'grace@snipdock.test' });
    expect(title()).toBe('Manage account');
    expect(subtitle()).toBe('grace@snipdock.test');
  });

  it.each([
    ['confirmed', true, true, { error: null, backendNotified: true }, { signedOut: true, open: false, notice: false }],
    ['cancelled', false, true, { error: null, backendNotified: true }, { signedOut: false, open: true, notice: false }],
    ['with the account changed during the question', true, false, { error: null, backendNotified: true }, { signedOut: false, open: true, notice: false }],
    ['refused by the auth client', true, true, { error: new Error('storage refused'), backendNotified: false }, { signedOut: false, open: true, notice: false }],
    ['with the backend not told', true, true, { error: null, backendNotified: false }, { signedOut: true, open: false, notice: true }],
  ] as const)('sign-out %s', async (_name, confirm, current, result, expected) => {
    user = { id: 'u1', email: 'ada@snipdock.test' };
    confirmAnswer = confirm;
    signOutResult = result;
    const { dialog, manager, auth } = await load();
    await manager.accountManager.initialize();
    dialog.openAccountDialog();
    staleDuringQuestion = !current;
    const question = requests.length;
    signOutButton()!.click();
    await vi.waitFor(() => expect(requests.slice(question).some((r) => r.type === 'dialog.confirm')).toBe(true));
    await settle();
    expect(auth.signOut).toHaveBeenCalledTimes(expected.signedOut || result.error !== null ? 1 : 0);
    expect(modal().open).toBe(expected.open);
    const notices = requests.filter((r) => r.type === 'dialog.alert' && r.kind === 'warning');
    expect(notices.length > 0).toBe(expected.notice);
  });

  // WebKitGTK lets Tab leave the page from a modal dialog's last control, and
  // names Shift+Tab "Unidentified" (only its key code says Tab).
  it.each([
    { name: 'Tab on the last provider goes to the close button', from: () => button('apple'), key: { key: 'Tab', keyCode: 9 }, to: 'account-close-btn' },
    { name: 'Shift+Tab on the close button goes to the last provider', from: () => document.getElementById('account-close-btn')!, key: { key: 'Unidentified', keyCode: 9, code: 'Tab', shiftKey: true }, to: 'apple' },
  ])('keeps Tab inside: $name', async ({ from, key, to }) => {
    const { dialog } = await load();
    dialog.openAccountDialog();
    from().focus();
    const event = new KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(to === 'apple' ? button('apple') : document.getElementById(to));
  });

  it('a click on the backdrop closes it, a click inside the content does not', async () => {
    const { dialog } = await load();
    dialog.openAccountDialog();
    document.getElementById('account-modal-content')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(modal().open).toBe(true);
    modal().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(modal().open).toBe(false);
  });
});

describe('account manager', () => {
  it('applies each change once, claims prompts, announces it and shows it in the settings screen', async () => {
    const { manager, settings } = await load();
    const prompts = await import('../prompts/store');
    const claim = vi.spyOn(prompts.getPromptsStore(), 'claimUnownedPrompts').mockReturnValue(0);
    await settings.initializeSettingsUI();
    const announced: Array<string | null> = [];
    window.addEventListener('auth-state-changed', (event) => announced.push((event as CustomEvent<{ userId: string | null }>).detail.userId));
    await manager.accountManager.initialize();
    publish({ id: 'u1', email: 'ada@snipdock.test', created_at: '2025-03-05T10:00:00Z' });
    // A token refresh reports the same account again.
    publish({ id: 'u1', email: 'ada@snipdock.test', created_at: '2025-03-05T10:00:00Z' });
    // Start-up's report of no account is no change to what the page showed.
    expect(announced).toEqual(['u1']);
    expect(claim.mock.calls).toEqual([['u1']]);
    expect([shown('sign-in-group'), shown('sign-out-group')]).toEqual([false, true]);
    expect(document.getElementById('settings-account-email')!.textContent).toBe('ada@snipdock.test');
    expect(document.getElementById('settings-account-member-since')!.textContent).not.toBe('Unknown');
    publish(null);
    expect(announced).toEqual(['u1', null]);
    expect([shown('sign-in-group'), shown('sign-out-group')]).toEqual([true, false]);
    settings.cleanupSettingsUI();
  });

  // Nothing else redraws the list while it is on screen, so the previous
  // account's rows would stay listed for the next person at the machine.
  it.each([
    { view: 'notes', change: 'a sign-out', from: { id: 'u1' }, to: null, before: ['Shared', "Ada's"], after: ['Shared'] },
    { view: 'notes', change: 'a session restored after the first drawing', from: null, to: { id: 'u1' }, before: ['Shared'], after: ['Shared', "Ada's"] },
    { view: 'notes', change: 'a switch to another account', from: { id: 'u1' }, to: { id: 'u2' }, before: ['Shared', "Ada's"], after: ['Shared', "Grace's"] },
    // Unowned prompts are claimed at a sign-in, so each prompt here has its owner.
    { view: 'prompts', change: 'a switch to another account', from: { id: 'u1' }, to: { id: 'u2' }, before: ["Ada's"], after: ["Grace's"] },
  ] as const)('$change redraws the $view list on screen', async ({ view, from, to, before, after }) => {
    user = from;
    const { manager } = await load();
    const notes = (await import('../scratchpad/store')).getScratchpadStore();
    const prompts = (await import('../prompts/store')).getPromptsStore();
    await Promise.all([notes.loaded, prompts.loaded]);
    if (view === 'notes') {
      notes.addNote('Shared');
      notes.addNote("Grace's", 'text', { syncOwnerUserId: 'u2' });
      notes.addNote("Ada's", 'text', { syncOwnerUserId: 'u1' });
    } else {
      prompts.addPrompt("Ada's", 'text', undefined, { syncOwnerUserId: 'u1' });
      prompts.addPrompt("Grace's", 'text', undefined, { syncOwnerUserId: 'u2' });
    }
    const { uiStateStore } = await import('../views/store');
    const { viewManager } = await import('../views/view-manager');
    uiStateStore.setCurrentView(view);
    uiStateStore.setIsLoading(false);
    await manager.accountManager.initialize();
    await viewManager.updateCurrentView();
    const rows = () => [...document.querySelectorAll(`#${view}-content .entries-list > .entry-base .entry-body`)].map((body) => body.textContent);
    expect(rows()).toEqual(before);
    publish(to);
    await vi.waitFor(() => expect(rows()).toEqual(after));
  });

  it('asks for sync again at the next report of the account after a failed enable, and never while it runs', async () => {
    user = { id: 'u1' };
    const { manager } = await load();
    const { syncManager } = await import('../sync');
    let enabled = false;
    vi.spyOn(syncManager, 'getStatus').mockImplementation(() => ({ enabled, lastSyncAt: null, error: null }));
    const enable = vi.spyOn(syncManager, 'enableSync').mockRejectedValueOnce(new Error('device registration refused')).mockResolvedValue();
    await manager.accountManager.initialize();
    await settle();
    expect(lines.some((line) => line.startsWith('[ACCOUNT] Failed to enable sync:'))).toBe(true);
    // A token refresh reports the same account again.
    publish({ id: 'u1' });
    expect(enable.mock.calls).toEqual([['u1'], ['u1']]);
    enabled = true;
    publish({ id: 'u1' });
    expect(enable).toHaveBeenCalledTimes(2);
  });
});

describe('settings account section', () => {
  it.each([
    ['succeeds', { error: null, backendNotified: true }, { signedIn: false, status: '', notice: false }],
    ['reaches only this device', { error: null, backendNotified: false }, { signedIn: false, status: '', notice: true }],
    ['fails', { error: new Error('storage refused'), backendNotified: false }, { signedIn: true, status: 'Sign out failed', notice: false }],
  ] as const)('a sign-out that %s', async (_name, result, expected) => {
    user = { id: 'u1', email: 'ada@snipdock.test' };
    signOutResult = result;
    const { settings } = await load();
    await settings.initializeSettingsUI();
    settings.refreshAuthUI();
    await settings.handleSettingsSignOut();
    expect(shown('sign-out-group')).toBe(expected.signedIn);
    expect(document.getElementById('settings-account-action-status')!.textContent).toBe(expected.status);
    const button = document.getElementById('settings-logout-btn') as HTMLButtonElement;
    expect([button.disabled, button.textContent]).toEqual([false, 'Sign out']);
    expect(requests.some((r) => r.type === 'dialog.alert' && r.kind === 'warning')).toBe(expected.notice);
    settings.cleanupSettingsUI();
  });

  it('shows "Unknown" for an account without a valid creation time, and the sign-in button opens the dialog', async () => {
    user = { id: 'u1', email: 'ada@snipdock.test', created_at: 'not a date' };
    const { settings } = await load();
    await settings.initializeSettingsUI();
    settings.refreshAuthUI();
    expect(document.getElementById('settings-account-member-since')!.textContent).toBe('Unknown');
    settings.refreshAuthUI({ userId: null });
    (document.getElementById('cloud-sync-login-btn') as HTMLButtonElement).click();
    expect(modal().open).toBe(true);
    settings.cleanupSettingsUI();
  });
});
