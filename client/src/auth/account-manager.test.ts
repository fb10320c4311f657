import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AUTH_STATE_CHANGED_EVENT, createAccountManager, type AccountManagerDeps, type AuthStateChangedDetail } from './account-manager';

// What the page's account-change listeners (the prompt editor, the entry
// dialog) are told, for the reports the auth service makes from start-up on.
function manager(redraws: string[]) {
  const deps: AccountManagerDeps = {
    auth: {
      onAuthStateChange: () => undefined,
      getSession: () => Promise.resolve(null),
      getCachedAuthState: () => ({ isAuthenticated: false, email: null, userId: null, generation: 0, memberSince: null }),
    },
    initializeAccountDialog: () => undefined,
    refreshAccountDialog: () => undefined,
    closeAccountDialog: () => undefined,
    claimUnownedPrompts: () => 0,
    clearLastPromptResult: () => undefined,
    refreshAuthUI: ({ userId }) => redraws.push(userId ?? 'signed out'),
    markViewDirty: () => undefined,
    updateCurrentView: () => Promise.resolve(),
    logger: { debug: () => undefined, info: () => undefined, error: () => undefined },
    sync: { enableSync: () => Promise.resolve(), disableSync: () => Promise.resolve(), getStatus: () => ({ enabled: true }) },
  };
  return createAccountManager(deps);
}

describe('the account-change event', () => {
  let events: Array<string | null>;
  const onChange = (event: Event) => events.push((event as CustomEvent<AuthStateChangedDetail>).detail.userId);
  beforeEach(() => {
    events = [];
    window.addEventListener(AUTH_STATE_CHANGED_EVENT, onChange);
  });
  afterEach(() => window.removeEventListener(AUTH_STATE_CHANGED_EVENT, onChange));

  it.each([
    { reports: [null], told: [], redrawn: ['signed out'] },
    { reports: [null, null], told: [], redrawn: ['signed out'] },
    { reports: ['a'], told: ['a'], redrawn: ['a'] },
    { reports: [null, 'a', 'a', null], told: ['a', null], redrawn: ['signed out', 'a', 'signed out'] },
    { reports: ['a', 'b'], told: ['a', 'b'], redrawn: ['a', 'b'] },
  ])('reports $reports tell the listeners $told', ({ reports, told, redrawn }) => {
    const redraws: string[] = [];
    const accounts = manager(redraws);
    for (const id of reports) accounts.apply(id === null ? null : { id });
    expect(events).toEqual(told);
    // The first report is still applied in full, the sign-in controls included.
    expect(redraws).toEqual(redrawn);
  });
});
