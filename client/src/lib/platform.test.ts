import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlatformEnvironment } from './platform';

// Each test gets the module as a freshly loaded page has it: nothing detected yet.
let detection: typeof import('./platform');
beforeEach(async () => {
  vi.resetModules();
  detection = await import('./platform');
});

function environment(overrides: Partial<PlatformEnvironment> = {}): PlatformEnvironment {
  const body = document.createElement('body');
  return {
    search: '',
    navigatorPlatform: 'Linux x86_64',
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
    body,
    appInfo: async () => ({ platform: 'linux' }),
    ...overrides,
  };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('platform detection', () => {
  it('on the Linux desktop shell marks the body and answers desktop', async () => {
    const env = environment();
    await detection.initializePlatform(env);
    expect(detection.getPlatformInfo()).toEqual({ platform: 'linux', isWeb: false });
    expect([...env.body.classList]).toEqual(['desktop-platform', 'platform-linux']);
    expect(detection.getRuntimePlatformKind()).toBe('desktop');
    expect(detection.isMacOS()).toBe(false);
  });

  it.each([
    { name: 'an override in any case', env: { search: '?platform=MacOS' }, info: { platform: 'macos', isWeb: true }, classes: ['desktop-platform', 'platform-macos', 'web-platform'] },
    { name: 'an unknown override, ignored', env: { search: '?platform=ios' }, info: { platform: 'linux', isWeb: false }, classes: ['desktop-platform', 'platform-linux'] },
    { name: 'a chromium host', env: { appInfo: async () => ({ platform: 'chromium' }), navigatorPlatform: 'Win32', userAgent: 'x' }, info: { platform: 'windows', isWeb: true }, classes: ['desktop-platform', 'platform-windows', 'web-platform'] },
    { name: 'a host whose app info fails', env: { appInfo: () => Promise.reject(new Error('unbound')), navigatorPlatform: '', userAgent: 'Intel Mac OS X' }, info: { platform: 'macos', isWeb: true }, classes: ['desktop-platform', 'platform-macos', 'web-platform'] },
    { name: 'a host with an unsupported platform', env: { appInfo: async () => ({ platform: 'beos' }) }, info: { platform: 'linux', isWeb: true }, classes: ['desktop-platform', 'platform-linux', 'web-platform'] },
  ])('$name', async ({ env: overrides, info, classes }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const env = environment(overrides as Partial<PlatformEnvironment>);
    await detection.initializePlatform(env);
    expect(detection.getPlatformInfo()).toEqual(info);
    expect([...env.body.classList]).toEqual(classes);
  });

  it('logs the override and the failure it ignored', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await detection.initializePlatform(environment({ search: '?platform=ios' }));
    expect(info.mock.calls.map((c) => c[0])).toContain('[PLATFORM] Override detected: ?platform=ios');
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[PLATFORM] Unknown desktop platform override: ios']);
    expect(info.mock.calls.at(-1)?.[0]).toBe('[PLATFORM] Platform initialization complete: {"platform":"linux","isWeb":false}');
  });

  it('before detection answers the default desktop with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(detection.getPlatformInfo()).toEqual({ platform: 'linux', isWeb: false });
    expect(warn).toHaveBeenCalledWith('[PLATFORM] Platform not initialized, returning default desktop');
  });

  it.each([
    { platform: 'MacIntel', agent: '', guess: 'macos' },
    { platform: '', agent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', guess: 'macos' },
    { platform: 'Win32', agent: '', guess: 'windows' },
    { platform: '', agent: 'Mozilla/5.0 (Windows NT 10.0)', guess: 'windows' },
    { platform: 'Linux x86_64', agent: 'X11', guess: 'linux' },
  ])('the browser guess for $platform / $agent is $guess', ({ platform, agent, guess }) => {
    expect(detection.guessBrowserPlatform(platform, agent)).toBe(guess);
  });
});
