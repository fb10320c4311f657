import { describe, expect, it } from 'vitest';
import { describeAuthError, redactSecrets } from './secret-redaction';

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEiLCJzZXNzaW9uX2lkIjoiYSJ9.c2lnbmF0dXJlLXBhcnQ';

describe('redactSecrets', () => {
  it.each([
    ['a callback link', 'failed for snipdock://auth/callback?code=abc123 now', 'abc123'],
    ['a callback link in capitals', 'SNIPDOCK://auth/callback#access_token=zz9', 'zz9'],
    ['a bare JWT', `token was ${JWT}`, JWT],
    ['a code parameter', 'https://x.test/cb?code=c0de-value&state=1', 'c0de-value'],
    ['a JSON refresh token', '{"refresh_token":"r3fresh"}', 'r3fresh'],
    ['an e-mail token hash', 'token_hash=h4sh&type=email', 'h4sh'],
    ['a bearer header', 'Authorization: Bearer s3cret', 's3cret'],
  ])('removes %s', (_name, input, secret) => {
    expect(redactSecrets(input)).not.toContain(secret);
  });

  it('keeps ordinary text', () => {
    expect(redactSecrets('Session registration failed: 503')).toBe('Session registration failed: 503');
  });
});

describe('describeAuthError', () => {
  it.each([
    [new TypeError(`bad ${JWT}`), 'TypeError: bad [redacted-jwt]'],
    [{ name: 'AuthApiError', message: 'invalid code=xyz' }, 'AuthApiError: invalid code=[redacted]'],
    ['plain text', 'plain text'],
  ])('%o', (error, expected) => {
    expect(describeAuthError(error)).toBe(expected);
  });
});
