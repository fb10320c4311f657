import { describe, expect, it } from 'vitest';
import { signJwt, verifyJwt } from './jwt';

const secret = 'stand-in secret';
const now = 1_800_000_000;
const good = signJwt({ sub: 'user-a', role: 'authenticated', exp: now + 60 }, secret);
const [head, body, mac] = good.split('.') as [string, string, string];
const forged = `${head}.${Buffer.from(JSON.stringify({ sub: 'user-b', role: 'authenticated', exp: now + 60 })).toString('base64url')}.${mac}`;
const noneAlg = `${Buffer.from(JSON.stringify({ alg: 'none' })).toString('base64url')}.${body}.`;

describe('stand-in tokens', () => {
  it('verifies its own token and returns the claims', () => {
    expect(verifyJwt(good, secret, now)).toEqual({ ok: true, claims: { sub: 'user-a', role: 'authenticated', exp: now + 60 } });
  });

  it.each([
    ['another secret', good, 'other', now, 'bad-signature'],
    ['claims swapped under the same signature', forged, secret, now, 'bad-signature'],
    ['the "none" algorithm', noneAlg, secret, now, 'malformed'],
    ['expired at the exact second', good, secret, now + 60, 'expired'],
    ['two parts', `${head}.${body}`, secret, now, 'malformed'],
    ['garbage', 'a.b.c', secret, now, 'malformed'],
  ])('refuses %s', (_name, token, key, at, reason) => {
    expect(verifyJwt(token, key, at)).toEqual({ ok: false, reason });
  });
});
