import { describe, expect, it } from 'vitest';
import type { Session } from '@supabase/supabase-js';
import { SMART_PASTE_ERROR_CODES } from '../../prompts/completion-config';
import { SnipDockAIProvider, completionEndpoint, type CompletionRequest } from './snipdock-provider';

const ENDPOINT = 'https://website.test/api/completion/';
const session = (userId: string, token = 'token-1') => ({ access_token: token, user: { id: userId } }) as unknown as Session;
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const raw = (status: number, body: string) => new Response(body, { status });

interface Calls {
  fetches: Array<{ url: string; init: RequestInit }>;
  revokedChecks: string[];
  lines: string[];
}

function provider(answer: (init: RequestInit) => Promise<Response>, options: { session?: Session | null } = {}) {
  const calls: Calls = { fetches: [], revokedChecks: [], lines: [] };
  const line = (level: string) => (message: string) => calls.lines.push(`${level} ${message}`);
  const client = new SnipDockAIProvider({
    endpoint: ENDPOINT,
    getSession: async () => (options.session === undefined ? session('user-1') : options.session),
    handleRevokedSessionResponse: async (_response, token) => {
      calls.revokedChecks.push(token);
      return true;
    },
    fetch: (async (url: string, init: RequestInit) => {
      calls.fetches.push({ url, init });
      return answer(init);
    }) as typeof fetch,
    logger: { debug: line('debug'), info: line('info'), warn: line('warn'), error: line('error') },
  });
  return { client, calls };
}

const request = (extra: Partial<CompletionRequest> = {}): CompletionRequest => ({ prompt: 'Fix grammar', clipboardText: ' teh text ', language: 'en', expectedUserId: 'user-1', ...extra });

describe('completion answers', () => {
  it.each([
    ['200 with data, kept exactly', async () => json(200, { data: '  Answer \n' }), { success: true, data: '  Answer \n' }],
    ['200 with blank data', async () => json(200, { data: ' \n ' }), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
    ['200 without data', async () => json(200, {}), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
    ['200 with a missing-payload error', async () => json(200, { error: 'Missing clipboard payload' }), { success: false, error: SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD }],
    ['200 with another error', async () => json(200, { error: 'model overloaded', data: 'x' }), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
    ['200 with malformed JSON', async () => raw(200, '{"data": '), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
    ['200 with nothing', async () => raw(200, ''), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
    ['400 missing payload', async () => json(400, { error: 'Missing clipboard payload' }), { success: false, error: SMART_PASTE_ERROR_CODES.EMPTY_PAYLOAD }],
    [
      '400 insufficient payload',
      async () => json(400, { error: 'The clipboard payload is insufficient to generate a response.' }),
      { success: false, error: SMART_PASTE_ERROR_CODES.INSUFFICIENT_PAYLOAD },
    ],
    ['400 with another error', async () => json(400, { error: 'Invalid request body' }), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
    ['401', async () => json(401, { error: 'revoked', code: 'SESSION_REVOKED' }), { success: false, error: 'Authentication required. Please sign in to use Smart Paste.' }],
    [
      '429 with its body',
      async () => json(429, { error: 'All runs used today.', usage: { resetsAt: '2030-01-01T00:00:00.000Z' } }),
      { success: false, rateLimited: true, error: 'All runs used today.', resetsAt: '2030-01-01T00:00:00.000Z' },
    ],
    ['429 with malformed JSON', async () => raw(429, 'Too many'), { success: false, rateLimited: true, error: 'Daily Smart Paste limit reached' }],
    ['504', async () => raw(504, '<html>Gateway Time-out</html>'), { success: false, error: SMART_PASTE_ERROR_CODES.TIMEOUT }],
    ['500 with malformed JSON', async () => raw(500, '<html>'), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
    ['a network failure', async () => Promise.reject(new TypeError('Load failed')), { success: false, error: SMART_PASTE_ERROR_CODES.GENERIC_FAILURE }],
  ])('%s', async (_name, answer, expected) => {
    const { client, calls } = provider(answer);
    expect(await client.complete(request())).toEqual(expected);
    expect(calls.fetches).toHaveLength(1);
    expect(calls.revokedChecks).toEqual(_name === '401' ? ['token-1'] : []);
  });

  it('posts the prompt and payload untrimmed, in the fixed key order, under the bearer token', async () => {
    const { client, calls } = provider(async () => json(200, { data: 'ok' }));
    await client.complete(request({ prompt: ' Fix ', clipboardText: '  two  ' }));
    const { url, init } = calls.fetches[0]!;
    expect(url).toBe(ENDPOINT);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer token-1' });
    expect(init.body).toBe('{"prompt":" Fix ","clipboardText":"  two  ","language":"en"}');
  });

  it('sends an image as imageData with base64 before mimeType, and no clipboardText', async () => {
    const { client, calls } = provider(async () => json(200, { data: 'ok' }));
    await client.complete({ prompt: 'Describe', imageData: { base64: 'SlBFRw==', mimeType: 'image/jpeg' }, language: 'es', expectedUserId: 'user-1' });
    expect(calls.fetches[0]!.init.body).toBe('{"prompt":"Describe","imageData":{"base64":"SlBFRw==","mimeType":"image/jpeg"},"language":"es"}');
  });

  it('ends with the time-out code when its own limit aborts the request', async () => {
    const { client } = provider(
      (init) =>
        new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    expect(await client.complete(request({ timeout: 1 }))).toEqual({ success: false, error: SMART_PASTE_ERROR_CODES.TIMEOUT });
  });

  it('ends as cancelled, without the time-out text, when the caller aborts a request under way', async () => {
    const caller = new AbortController();
    const { client } = provider((init) => {
      queueMicrotask(() => caller.abort());
      return new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    });
    expect(await client.complete(request({ signal: caller.signal }))).toEqual({ success: false, error: SMART_PASTE_ERROR_CODES.CANCELLED });
  });

  it.each([
    ['no stored session', null, { success: false, error: SMART_PASTE_ERROR_CODES.CANCELLED }],
    ['a session of another account', session('user-2'), { success: false, error: SMART_PASTE_ERROR_CODES.CANCELLED }],
    ['a session without a token', session('user-1', ''), { success: false, error: 'Authentication required. Please sign in to use Smart Paste.' }],
  ])('%s sends nothing', async (_name, stored, expected) => {
    const { client, calls } = provider(async () => json(200, { data: 'never' }), { session: stored });
    expect(await client.complete(request())).toEqual(expected);
    expect(calls.fetches).toEqual([]);
  });

  it('logs sizes and statuses, never the prompt, the clipboard text or the answer', async () => {
    const secret = { prompt: 'PROMPT-WORDS-1', text: 'CLIPBOARD-WORDS-2', answer: 'ANSWER-WORDS-3' };
    for (const answer of [async () => json(200, { data: secret.answer }), async () => json(400, { error: 'x' }), async () => json(200, { error: 'y' })]) {
      const { client, calls } = provider(answer);
      await client.complete(request({ prompt: secret.prompt, clipboardText: secret.text }));
      expect(calls.lines.length).toBeGreaterThan(0);
      for (const value of Object.values(secret)) expect(calls.lines.join('\n')).not.toContain(value);
    }
  });
});

describe('endpoint', () => {
  it.each([
    ['https://snipdock.dev', false, 'https://snipdock.dev/api/completion/'],
    ['https://127.0.0.1:4443/', false, 'https://127.0.0.1:4443/api/completion/'],
    ['https://snipdock.dev', true, '/api/completion/'],
  ])('%s (development %s)', (base, development, expected) => expect(completionEndpoint(base, development)).toBe(expected));
});
