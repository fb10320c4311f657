import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { answered, call, type Outcome } from './client';
import { signJwt } from './jwt';
import { createTestCa, type TestCa } from './tls';
import {
  APP_ORIGIN,
  INSUFFICIENT_PAYLOAD,
  MISSING_PAYLOAD,
  SESSION_REVOKED,
  startWebsite,
  type CompletionAnswer,
  type Website,
} from './website';

const secret = 'website stand-in secret';
const now = () => Math.floor(Date.now() / 1000);
const tokenFor = (sessionId: string, sub = 'user-a', { exp = now() + 3600, key = secret } = {}) =>
  signJwt({ sub, role: 'authenticated', aud: 'authenticated', session_id: sessionId, iat: now(), exp }, key);

describe('website stand-in', () => {
  let ca: TestCa;
  let site: Website;
  const sessionA = randomUUID();
  const tokenA = tokenFor(sessionA);

  beforeAll(async () => {
    ca = await createTestCa();
    site = await startWebsite({ ca, jwtSecret: secret });
  });
  afterAll(async () => {
    await site?.stop();
    await ca?.dispose();
  });
  beforeEach(() => site.control.reset());

  const post = (path: string, body: unknown, token: string | null = tokenA, extra: Record<string, string> = {}, timeoutMs?: number) =>
    call(`${site.url}${path}`, {
      method: 'POST',
      ca: ca.caPem,
      headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}), ...extra },
      body: typeof body === 'string' ? body : JSON.stringify(body),
      ...(timeoutMs ? { timeoutMs } : {}),
    });
  const get = (path: string, token: string | null = tokenA, extra: Record<string, string> = {}) =>
    call(`${site.url}${path}`, { ca: ca.caPem, headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...extra } });
  const complete = (body: unknown, token: string | null = tokenA, timeoutMs?: number) => post('/api/completion/', body, token, {}, timeoutMs);
  const metadata = { client_type: 'desktop', os: 'linux', browser: null, device_name: 'test-host' };

  describe('completion', () => {
    it('answers each prompt and payload with its own text', async () => {
      const bodies = [
        { prompt: 'Fix the grammar', clipboardText: 'he go home', language: 'en' },
        { prompt: 'Fix the grammar', clipboardText: 'she go home', language: 'en' },
        { prompt: 'Translate', clipboardText: 'he go home', language: 'es' },
        { prompt: 'Describe', imageData: { base64: Buffer.from('jpeg bytes').toString('base64'), mimeType: 'image/jpeg' } },
      ];
      const texts: string[] = [];
      for (const body of bodies) {
        const answer = answered(await complete(body));
        expect(answer.status).toBe(200);
        const { data } = answer.json() as { data: string };
        expect(data).toContain(body.prompt);
        texts.push(data);
      }
      expect(new Set(texts).size).toBe(bodies.length);
      expect(texts[3]).toContain('image/jpeg of 10 bytes');
    });

    it.each([
      ['no payload at all', { prompt: 'Summarise' }, MISSING_PAYLOAD],
      ['a blank clipboard text', { prompt: 'Summarise', clipboardText: ' \n\t ' }, MISSING_PAYLOAD],
      ['a clipboard text of one character', { prompt: 'Summarise', clipboardText: ' x ' }, INSUFFICIENT_PAYLOAD],
      ['an image without data', { prompt: 'Describe', imageData: { base64: '', mimeType: 'image/jpeg' } }, MISSING_PAYLOAD],
    ])('refuses %s with the recognised 400 text', async (_name, body, error) => {
      const answer = answered(await complete(body));
      expect([answer.status, answer.json()]).toEqual([400, { error }]);
    });

    it.each([
      ['not JSON', '{"prompt": '],
      ['no prompt', { clipboardText: 'some text' }],
      ['both payloads', { prompt: 'p', clipboardText: 'some text', imageData: { base64: 'AA==', mimeType: 'image/jpeg' } }],
    ])('refuses a body with %s, with an error the client does not recognise', async (_name, body) => {
      const answer = answered(await complete(body));
      expect(answer.status).toBe(400);
      expect([MISSING_PAYLOAD, INSUFFICIENT_PAYLOAD]).not.toContain((answer.json() as { error: string }).error);
    });

    const valid = { prompt: 'Fix the grammar', clipboardText: 'he go home' };
    it.each<[string, CompletionAnswer, number, (body: string) => void]>([
      ['missing payload', { kind: 'missing-payload' }, 400, (b) => expect(JSON.parse(b)).toEqual({ error: MISSING_PAYLOAD })],
      ['insufficient payload', { kind: 'insufficient-payload' }, 400, (b) => expect(JSON.parse(b)).toEqual({ error: INSUFFICIENT_PAYLOAD })],
      ['revoked session', { kind: 'revoked' }, 401, (b) => expect(JSON.parse(b)).toMatchObject({ code: SESSION_REVOKED })],
      ['rate limit', { kind: 'rate-limited', resetsAt: '2031-02-03T04:05:06.000Z' }, 429, (b) => {
        const body = JSON.parse(b) as { error: string; usage: { resetsAt: string } };
        expect(body.error).not.toBe('');
        expect(body.usage.resetsAt).toBe('2031-02-03T04:05:06.000Z');
      }],
      ['rate limit with its default reset', { kind: 'rate-limited' }, 429, (b) => {
        expect(Number.isNaN(Date.parse((JSON.parse(b) as { usage: { resetsAt: string } }).usage.resetsAt))).toBe(false);
      }],
      ['gateway time-out', { kind: 'gateway-timeout' }, 504, (b) => expect(() => JSON.parse(b)).toThrow()],
      ['an error in a 2xx body', { kind: 'error-in-body', error: 'Model overloaded' }, 200, (b) => expect(JSON.parse(b)).toEqual({ error: 'Model overloaded' })],
      ['blank data', { kind: 'empty-data' }, 200, (b) => expect((JSON.parse(b) as { data: string }).data.trim()).toBe('')],
    ])('gives the %s answer on demand, once', async (_name, injected, status, checkBody) => {
      site.control.answerNext(injected);
      const first = answered(await complete(valid));
      expect(first.status).toBe(status);
      checkBody(first.text);
      const second = answered(await complete(valid));
      expect(second.status).toBe(200);
    });

    it('holds a slow answer back, then answers normally', async () => {
      site.control.answerNext({ kind: 'slow', ms: 4000 });
      expect(await complete(valid, tokenA, 500)).toEqual({ failed: 'timed out' });
      // The server still finishes the answer it held back.
      await expect.poll(() => site.control.requests()[0]?.outcome, { timeout: 15_000 }).toBe(200);
      expect(answered(await complete(valid)).status).toBe(200);
    });

    it('holds an answer until the test lets it go, then answers normally', async () => {
      let release = (): void => undefined;
      site.control.answerNext({ kind: 'held', until: new Promise<void>((resolve) => (release = resolve)) });
      expect(await complete(valid, tokenA, 500)).toEqual({ failed: 'timed out' });
      expect(site.control.requests()[0]?.outcome).toBe(0);
      release();
      await expect.poll(() => site.control.requests()[0]?.outcome, { timeout: 15_000 }).toBe(200);
    });

    it('keeps answers queued for several requests in order', async () => {
      site.control.answerNext({ kind: 'gateway-timeout' }, 2);
      site.control.answerNext({ kind: 'missing-payload' });
      const statuses = [];
      for (let i = 0; i < 4; i += 1) statuses.push(answered(await complete(valid)).status);
      expect(statuses).toEqual([504, 504, 400, 200]);
    });
  });

  describe('bearer check', () => {
    const [head, , mac] = tokenA.split('.') as [string, string, string];
    const swapped = `${head}.${Buffer.from(JSON.stringify({ sub: 'user-b', session_id: sessionA, exp: now() + 3600 })).toString('base64url')}.${mac}`;
    const noSession = signJwt({ sub: 'user-a', role: 'authenticated', exp: now() + 3600 }, secret);
    const badSession = signJwt({ sub: 'user-a', role: 'authenticated', session_id: 'not-a-uuid', exp: now() + 3600 }, secret);
    const cases: Array<[string, Record<string, string>]> = [
      ['missing', {}],
      ['not a bearer', { authorization: `Basic ${Buffer.from('a:b').toString('base64')}` }],
      ['expired', { authorization: `Bearer ${tokenFor(sessionA, 'user-a', { exp: now() - 1 })}` }],
      ['signed with another secret', { authorization: `Bearer ${tokenFor(sessionA, 'user-a', { key: 'another secret' })}` }],
      ['with swapped claims', { authorization: `Bearer ${swapped}` }],
      ['without a session id', { authorization: `Bearer ${noSession}` }],
      ['with a malformed session id', { authorization: `Bearer ${badSession}` }],
      ['garbage', { authorization: 'Bearer abc.def' }],
    ];
    const routes: Array<[string, (h: Record<string, string>) => Promise<Outcome>]> = [
      ['completion', (h) => post('/api/completion/', { prompt: 'p', clipboardText: 'some text' }, null, h)],
      ['session registration', (h) => post('/api/auth/sessions/register/', metadata, null, h)],
      ['session check', (h) => get('/api/auth/session/', null, h)],
    ];
    it.each(routes)('%s refuses a token that is missing, expired or forged', async (_route, send) => {
      for (const [name, headers] of cases) {
        const answer = answered(await send(headers));
        expect([name, answer.status]).toEqual([name, 401]);
        expect([name, (answer.json() as { code?: string }).code]).toEqual([name, undefined]);
      }
      expect(site.control.sessions()).toEqual([]);
    });
  });

  describe('sessions', () => {
    it('registers a session and then reports it valid', async () => {
      const registered = answered(await post('/api/auth/sessions/register/', metadata));
      expect(registered.status).toBeGreaterThanOrEqual(200);
      expect(registered.status).toBeLessThan(300);
      expect(site.control.sessions()).toEqual([{ sessionId: sessionA, userId: 'user-a', ...metadata }]);
      const again = answered(await post('/api/auth/sessions/register/', { ...metadata, device_name: 'renamed' }));
      expect(again.status).toBe(200);
      expect(site.control.sessions()).toEqual([{ sessionId: sessionA, userId: 'user-a', ...metadata, device_name: 'renamed' }]);
      const checked = answered(await get('/api/auth/session/'));
      expect(checked.status).toBe(200);
      expect(checked.json()).toMatchObject({ valid: true, session_id: sessionA, user_id: 'user-a' });
    });

    it.each([
      ['an unknown client type', { ...metadata, client_type: 'toaster' }],
      ['a numeric device name', { ...metadata, device_name: 7 }],
      ['no client type', { os: 'linux', browser: null, device_name: null }],
      ['not an object', '["desktop"]'],
    ])('refuses a registration with %s', async (_name, body) => {
      expect(answered(await post('/api/auth/sessions/register/', body)).status).toBe(400);
      expect(site.control.sessions()).toEqual([]);
    });

    it('answers a revoked session with the revoked code on every route, and leaves other sessions alone', async () => {
      const sessionB = randomUUID();
      const tokenB = tokenFor(sessionB, 'user-a');
      site.control.revokeSession(sessionA.toUpperCase());
      const answers = [
        answered(await get('/api/auth/session/')),
        answered(await post('/api/auth/sessions/register/', metadata)),
        answered(await complete({ prompt: 'p', clipboardText: 'some text' })),
      ];
      for (const answer of answers) {
        expect(answer.status).toBe(401);
        expect((answer.json() as { code: string }).code).toBe(SESSION_REVOKED);
      }
      expect(answered(await get('/api/auth/session/', tokenB)).status).toBe(200);
    });
  });

  describe('CORS', () => {
    const preflight = (path: string, origin: string, method: string) =>
      call(`${site.url}${path}`, {
        method: 'OPTIONS',
        ca: ca.caPem,
        headers: { origin, 'access-control-request-method': method, 'access-control-request-headers': 'authorization,content-type' },
      });

    it.each([
      ['/api/completion/', 'POST'],
      ['/api/auth/sessions/register/', 'POST'],
      ['/api/auth/session/', 'GET'],
    ])('admits the app page to %s', async (path, method) => {
      const answer = answered(await preflight(path, APP_ORIGIN, method));
      expect(answer.status).toBe(204);
      expect(answer.headers['access-control-allow-origin']).toBe(APP_ORIGIN);
      expect(answer.headers['access-control-allow-methods']?.split(/,\s*/)).toContain(method);
      expect(answer.headers['access-control-allow-headers']?.split(/,\s*/).sort()).toEqual(['authorization', 'content-type']);
    });

    it.each(['https://evil.test', 'null', 'app://localhost.evil.test'])('refuses a preflight from %s', async (origin) => {
      const answer = answered(await preflight('/api/completion/', origin, 'POST'));
      expect(answer.status).toBe(403);
      expect(answer.headers['access-control-allow-origin']).toBeUndefined();
    });

    it('names the app origin on real answers to the app page only, refusals included', async () => {
      const fromApp = answered(await get('/api/auth/session/', tokenA, { origin: APP_ORIGIN }));
      const refused = answered(await get('/api/auth/session/', null, { origin: APP_ORIGIN }));
      const fromElsewhere = answered(await get('/api/auth/session/', tokenA, { origin: 'https://evil.test' }));
      expect([fromApp.status, fromApp.headers['access-control-allow-origin']]).toEqual([200, APP_ORIGIN]);
      expect([refused.status, refused.headers['access-control-allow-origin']]).toEqual([401, APP_ORIGIN]);
      expect([fromElsewhere.status, fromElsewhere.headers['access-control-allow-origin']]).toEqual([200, undefined]);
    });
  });

  describe('routing, faults and the request log', () => {
    it.each([
      ['an unknown path', () => get('/api/nothing/'), 404],
      ['the wrong method', () => get('/api/completion/'), 405],
      ['a GET route posted to', () => post('/api/auth/session/', {}), 405],
    ])('answers %s', async (_name, send, status) => {
      expect(answered(await send()).status).toBe(status);
    });

    it('fails the next requests with the 5xx asked for, then recovers', async () => {
      site.control.failNext(2, 502);
      const statuses = [];
      for (let i = 0; i < 3; i += 1) statuses.push(answered(await get('/api/auth/session/')).status);
      expect(statuses).toEqual([502, 502, 200]);
      expect(() => site.control.failNext(1, 404)).toThrow(/5xx/);
    });

    it('drops the socket of the next request without an answer', async () => {
      site.control.dropNext(1);
      const dropped = await get('/api/auth/session/');
      expect(dropped).toHaveProperty('failed');
      expect(answered(await get('/api/auth/session/')).status).toBe(200);
      expect(site.control.requests().map((r) => r.outcome)).toEqual(['dropped', 200]);
    });

    it('delays the next request past a client time-out', async () => {
      site.control.delayNext(4000);
      const send = () => call(`${site.url}/api/auth/session/`, { ca: ca.caPem, headers: { authorization: `Bearer ${tokenA}` }, timeoutMs: 500 });
      expect(await send()).toEqual({ failed: 'timed out' });
      // Only the one request was held back.
      expect(answered(await send()).status).toBe(200);
    });

    it('records a handshake refused by a client that does not trust the CA, and no request', async () => {
      const refused = await call(`${site.url}/api/auth/session/`, { ca: '' });
      expect((refused as { failed: string }).failed).toMatch(/CERT|SELF_SIGNED|VERIFY/);
      await expect.poll(() => site.control.tlsFailures().length, { timeout: 10_000 }).toBe(1);
      expect(site.control.requests()).toEqual([]);
    });

    it('logs every request with its method, path, headers, body and outcome', async () => {
      await complete({ prompt: 'Fix', clipboardText: 'some text' });
      await get('/api/auth/session/', null);
      const log = site.control.requests();
      expect(log).toHaveLength(2);
      expect(log[0]).toMatchObject({ method: 'POST', path: '/api/completion/', outcome: 200, body: JSON.stringify({ prompt: 'Fix', clipboardText: 'some text' }) });
      expect(log[0]!.headers.authorization).toBe(`Bearer ${tokenA}`);
      expect(log[1]).toMatchObject({ method: 'GET', path: '/api/auth/session/', outcome: 401 });
    });
  });
});
