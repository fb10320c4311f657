// The test executable against the website stand-in over real TLS: the page
// reaches it only when the executable is told to trust the stand-ins'
// certificate, which no other setting or store provides.

import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, type App } from './harness/index.js';
import { signJwt } from '../standins/jwt.js';
import { start, type StandIns } from '../standins/index.js';
import { completionText, SESSION_REVOKED } from '../standins/website.js';

interface PageAnswer {
  status?: number;
  body?: unknown;
  failed?: string;
}

// Run in the page: a fetch exactly as the client's own code makes it.
const PAGE_FETCH = `
  const [url, init] = arguments;
  try {
    const response = await fetch(url, init);
    const text = await response.text();
    let body = text;
    try { body = JSON.parse(text); } catch {}
    return { status: response.status, body };
  } catch (error) {
    return { failed: String(error) };
  }`;

describe('the page and the website stand-in over TLS', () => {
  let standIns: StandIns;
  const sessionId = randomUUID();
  let token: string;

  beforeAll(async () => {
    // The page's policy admits exactly the test build's loopback ports.
    standIns = await start({ services: ['website'], fixedPorts: true });
    token = signJwt(
      { sub: 'user-e2e', role: 'authenticated', aud: 'authenticated', session_id: sessionId, exp: Math.floor(Date.now() / 1000) + 3600 },
      standIns.jwtSecret,
    );
  });
  afterAll(async () => {
    await standIns?.stop();
  });

  const completion = (app: App, body: unknown, bearer = token) =>
    app.evalAsync<PageAnswer>(PAGE_FETCH, [
      `${standIns.urls.website}/api/completion/`,
      { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${bearer}` }, body: JSON.stringify(body) },
    ]);

  describe('with the stand-ins certificate named', () => {
    let harness: Harness;
    let app: App;
    beforeAll(async () => {
      harness = await Harness.start({ env: { SNIPDOCK_TEST_TLS_CERT: standIns.certFile } });
      app = await harness.launchAppAndWait();
    });
    afterAll(async () => {
      await harness?.teardown();
    });

    it('completes a prompt with a valid bearer, after the CORS preflight', async () => {
      standIns.website!.control.reset();
      const body = { prompt: 'Fix the grammar', clipboardText: 'he go home', language: 'en' };
      const answer = await completion(app, body);
      expect(answer).toEqual({ status: 200, body: { data: completionText(body.prompt, body) } });
      const log = standIns.website!.control.requests();
      expect(log.map((r) => [r.method, r.path, r.headers.origin])).toEqual([
        ['OPTIONS', '/api/completion/', 'app://localhost'],
        ['POST', '/api/completion/', 'app://localhost'],
      ]);
      expect(log[1]!.body).toBe(JSON.stringify(body));
      expect(standIns.website!.control.tlsFailures()).toEqual([]);
    });

    it('sees the refusals a client must handle: a forged bearer and a revoked session', async () => {
      const forged = signJwt({ sub: 'user-e2e', session_id: sessionId, exp: Math.floor(Date.now() / 1000) + 3600 }, 'not the secret');
      expect((await completion(app, { prompt: 'p', clipboardText: 'some text' }, forged)).status).toBe(401);
      standIns.website!.control.revokeSession(sessionId);
      try {
        const revoked = await app.evalAsync<PageAnswer>(PAGE_FETCH, [
          `${standIns.urls.website}/api/auth/session/`,
          { headers: { Authorization: `Bearer ${token}` } },
        ]);
        expect(revoked).toMatchObject({ status: 401, body: { code: SESSION_REVOKED } });
      } finally {
        standIns.website!.control.reset();
      }
    });
  });

  describe.each([
    { case: 'without the setting', env: {}, logged: undefined },
    { case: 'with a file that is no certificate', env: { SNIPDOCK_TEST_TLS_CERT: '/etc/hostname' }, logged: '[AUTOMATION] Could not read the certificate /etc/hostname for 127.0.0.1' },
  ])('$case', ({ env, logged }) => {
    let harness: Harness;
    beforeAll(async () => {
      harness = await Harness.start({ env });
    });
    afterAll(async () => {
      await harness?.teardown();
    });

    it('fails the TLS handshake, so no request reaches the stand-in', async () => {
      const app = await harness.launchAppAndWait();
      standIns.website!.control.reset();
      const answer = await completion(app, { prompt: 'Fix the grammar', clipboardText: 'he go home' });
      expect(answer.status).toBeUndefined();
      expect(answer.failed).toMatch(/TypeError/);
      expect(standIns.website!.control.requests()).toEqual([]);
      expect(standIns.website!.control.tlsFailures().length).toBeGreaterThan(0);
      if (logged) expect(app.output()).toContain(logged);
      else expect(app.output()).not.toContain('[AUTOMATION] Could not read');
    });
  });
});
