import { describe, expect, it } from 'vitest';
import { ACCOUNT_SESSION_REQUIRED, accountReadAuthorization } from './account-read';

type SessionAnswer = { data: { session: { user: { id: string }; access_token?: string } | null }; error: unknown };
const clientAnswering = (answer: SessionAnswer) => ({ auth: { getSession: async () => answer } }) as unknown as Parameters<typeof accountReadAuthorization>[0];

describe('accountReadAuthorization', () => {
  it("pins the account's own token", async () => {
    const client = clientAnswering({ data: { session: { user: { id: 'u1' }, access_token: 'tok' } }, error: null });
    await expect(accountReadAuthorization(client, 'u1')).resolves.toBe('Bearer tok');
  });

  it.each([
    ['no session', { data: { session: null }, error: null }],
    ['another account', { data: { session: { user: { id: 'u2' }, access_token: 'tok' } }, error: null }],
    ['a session without a token', { data: { session: { user: { id: 'u1' }, access_token: '' } }, error: null }],
  ])('refuses %s', async (_case, answer) => {
    await expect(accountReadAuthorization(clientAnswering(answer), 'u1')).rejects.toThrow(ACCOUNT_SESSION_REQUIRED);
  });

  it('passes the auth error on', async () => {
    const failure = new Error('storage unreadable');
    await expect(accountReadAuthorization(clientAnswering({ data: { session: null }, error: failure }), 'u1')).rejects.toBe(failure);
  });
});
