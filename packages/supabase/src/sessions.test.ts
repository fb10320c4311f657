import { describe, expect, it } from 'vitest';
import { getSessionId, isSessionRevokedResponse } from './sessions';

const b64url = (value: string) => btoa(value).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const token = (claims: unknown) => `${b64url('{"alg":"HS256"}')}.${b64url(JSON.stringify(claims))}.sig`;
const SID = '0f8fad5b-d9cb-469f-a165-70867728950e';

describe('getSessionId', () => {
  it.each([
    ['a lower-case id', token({ session_id: SID }), SID],
    ['an upper-case id', token({ session_id: SID.toUpperCase() }), SID.toUpperCase()],
    // "?>" encodes to base64 with "/" and "+": the url-safe alphabet must be turned back.
    ['a payload in the url-safe alphabet', token({ session_id: SID, n: '?>?>~~' }), SID],
  ])('reads %s', (_name, jwt, expected) => {
    expect(getSessionId(jwt)).toBe(expected);
  });

  it.each([
    ['no payload part', 'header-only', 'Missing JWT payload'],
    ['an empty payload', 'a..c', 'Missing JWT payload'],
    ['no session_id claim', token({ sub: 'u' }), 'Missing or invalid session ID'],
    ['a session_id that is not a UUID', token({ session_id: 'abc' }), 'Missing or invalid session ID'],
    ['a numeric session_id', token({ session_id: 7 }), 'Missing or invalid session ID'],
    ['a payload that is JSON null', `x.${b64url('null')}.y`, 'Missing or invalid session ID'],
  ])('refuses %s', (_name, jwt, message) => {
    expect(() => getSessionId(jwt)).toThrow(message);
  });

  it('fails on a payload that is not JSON, without echoing the token', () => {
    const jwt = `x.${b64url('not json {')}.y`;
    let caught: unknown;
    try {
      getSessionId(jwt);
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(Error);
    expect(String((caught as Error).message)).not.toContain(jwt);
  });
});

describe('isSessionRevokedResponse', () => {
  it.each([
    ['401 with the revoked code', 401, '{"code":"SESSION_REVOKED"}', true],
    ['401 with another code', 401, '{"code":"EXPIRED"}', false],
    ['401 with a body that is not JSON', 401, 'nope', false],
    ['401 with an empty body', 401, '', false],
    ['401 with a JSON array', 401, '["SESSION_REVOKED"]', false],
    ['403 with the revoked code', 403, '{"code":"SESSION_REVOKED"}', false],
    ['200 with the revoked code', 200, '{"code":"SESSION_REVOKED"}', false],
  ])('%s: %s', async (_name, status, body, expected) => {
    const response = new Response(body, { status });
    expect(await isSessionRevokedResponse(response)).toBe(expected);
    // The caller can still read the body.
    expect(await response.text()).toBe(body);
  });
});
