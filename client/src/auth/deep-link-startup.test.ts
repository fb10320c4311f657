import { describe, expect, it, vi } from 'vitest';
import type { HostEvent } from '@snipdock/client-app';
import { drainPendingDeepLinksWithRetry } from './deep-link-startup';
import { createApplicationDeepLinkHandler } from './deep-link-handler';
import { extractAndValidateTokensFromUrl, getAuthErrorMessageKey, validateTokenPair } from './auth-token-validator';

const noDelay = async () => undefined;

function takeFailing(failures: number, links: string[] = ['snipdock://auth/callback?code=c']) {
  let calls = 0;
  return vi.fn(async () => {
    calls += 1;
    if (calls <= failures) throw new Error(`Deep-link renderer generation is stale (${calls})`);
    return links;
  });
}

describe('start-up drain', () => {
  it.each([
    [0, 1, 'links'],
    [2, 3, 'links'],
    [3, 3, 'Deep-link renderer generation is stale (3)'],
  ])('with %i failures takes %i attempts and answers %s', async (failures, attempts, outcome) => {
    const take = takeFailing(failures);
    const drained = drainPendingDeepLinksWithRetry({ takePendingDeepLinks: take, delay: noDelay });
    if (outcome === 'links') await expect(drained).resolves.toEqual(['snipdock://auth/callback?code=c']);
    else await expect(drained).rejects.toThrow(outcome);
    expect(take).toHaveBeenCalledTimes(attempts);
  });

  it.each([0, 1.5, -1, Number.NaN])('refuses maxAttempts %s', async (maxAttempts) => {
    await expect(drainPendingDeepLinksWithRetry({ takePendingDeepLinks: async () => [], maxAttempts })).rejects.toThrow(
      'Deep-link startup drain maxAttempts must be a positive integer.',
    );
  });

  it('names a thrown value that is not an error', async () => {
    await expect(
      drainPendingDeepLinksWithRetry({ takePendingDeepLinks: () => Promise.reject('gone'), maxAttempts: 1 }),
    ).rejects.toThrow('Deep-link startup drain failed: gone');
  });

  it('answers none once no longer active', async () => {
    let active = true;
    const take = vi.fn(async () => {
      active = false;
      return ['snipdock://x'];
    });
    await expect(drainPendingDeepLinksWithRetry({ takePendingDeepLinks: take, isActive: () => active })).resolves.toBeNull();
  });
});

function application(take?: () => Promise<string[]>) {
  const listeners = new Set<(event: HostEvent) => void>();
  const handled: string[] = [];
  const lines: string[] = [];
  const handler = createApplicationDeepLinkHandler({
    core: {
      handleDeepLink: async (url) => {
        handled.push(url);
        if (url.includes('throws')) throw new Error('exchange blew up for snipdock://auth/callback?code=secret');
      },
      cleanup: () => undefined,
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    logger: { info: (m) => lines.push(m), warn: (m) => lines.push(m), error: (m, c) => lines.push(`${m} ${String(c)}`) },
    delay: noDelay,
  });
  const emit = (url: string) => listeners.forEach((l) => l({ type: 'deep-link.received', sequence: 1, url } as HostEvent));
  return { handler, listeners, handled, lines, emit, take };
}

describe('deep-link handler', () => {
  it('subscribes before draining, handles queued links in order, and goes on after one fails', async () => {
    const app = application();
    let subscribedAtDrain = false;
    await app.handler.initialize({
      takePendingDeepLinks: async () => {
        subscribedAtDrain = app.listeners.size === 1;
        return ['snipdock://a', 'snipdock://throws', 'snipdock://b'];
      },
    });
    expect(subscribedAtDrain).toBe(true);
    expect(app.handled).toEqual(['snipdock://a', 'snipdock://throws', 'snipdock://b']);
    expect(app.lines.join('\n')).not.toContain('secret');
    app.emit('snipdock://c');
    expect(app.handled.at(-1)).toBe('snipdock://c');
  });

  it('a drain failing every attempt unsubscribes and fails, so a later start subscribes again', async () => {
    const app = application();
    await expect(app.handler.initialize({ takePendingDeepLinks: takeFailing(3) })).rejects.toThrow('stale (3)');
    expect(app.listeners.size).toBe(0);
    await app.handler.initialize({});
    expect(app.listeners.size).toBe(1);
  });

  it('a second start only warns; a clean-up stops the events', async () => {
    const app = application();
    await app.handler.initialize();
    await app.handler.initialize();
    expect(app.lines).toContain('[DEEP_LINK] Semantic host listener already initialized');
    expect(app.listeners.size).toBe(1);
    app.handler.cleanup();
    app.emit('snipdock://late');
    expect(app.handled).toEqual([]);
  });
});

describe('token validator', () => {
  it.each([
    ['a', 'r', null],
    ['', '', 'MISSING_BOTH_TOKENS'],
    ['  ', 'r', 'MISSING_ACCESS_TOKEN'],
    ['a', null, 'MISSING_REFRESH_TOKEN'],
    [undefined, undefined, 'MISSING_BOTH_TOKENS'],
  ])('%j and %j give %s', (access, refresh, type) => {
    const result = validateTokenPair(access, refresh);
    if (type === null) expect(result).toEqual({ success: true, data: { accessToken: 'a', refreshToken: 'r' } });
    else expect(result.success ? null : result.error.type).toBe(type);
  });

  it('reads the pair from the link and refuses one that does not parse', () => {
    expect(extractAndValidateTokensFromUrl('snipdock://auth/jwt?token=%20a&refreshToken=r')).toEqual({ success: true, data: { accessToken: ' a', refreshToken: 'r' } });
    const broken = extractAndValidateTokensFromUrl('no url');
    expect(broken.success ? null : broken.error).toEqual({ type: 'MALFORMED_PAYLOAD', message: 'Authentication failed: invalid URL format' });
  });

  it.each([
    ['MISSING_ACCESS_TOKEN', 'errors.authMissingTokens'],
    ['MALFORMED_PAYLOAD', 'errors.authInvalidLink'],
    ['SESSION_ERROR', 'errors.authUnexpectedError'],
  ])('%s shows %s', (type, key) => {
    expect(getAuthErrorMessageKey(type)).toBe(key);
  });
});
