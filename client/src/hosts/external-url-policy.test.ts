import { describe, expect, it } from 'vitest';
import { validateSnipDockExternalUrl, type ExternalUrlPolicyOptions } from './external-url-policy';

const RELEASE: ExternalUrlPolicyOptions = { websiteUrl: 'https://snipdock.dev', supabaseUrl: 'https://abc.supabase.co', isDevelopment: false };
const DEVELOPMENT: ExternalUrlPolicyOptions = { ...RELEASE, websiteUrl: 'http://localhost:4321', isDevelopment: true };
const OK = { ok: true };
const no = (error: string) => ({ ok: false, error });

describe('the external URL policy', () => {
  it.each([
    // The website.
    { url: 'https://snipdock.dev/support/', options: RELEASE, verdict: OK },
    { url: 'https://www.snipdock.dev/releases/v0.4.9/', options: RELEASE, verdict: OK },
    { url: 'https://SNIPDOCK.DEV/es/support/', options: RELEASE, verdict: OK },
    { url: 'https://snipdock.dev:443/support/', options: RELEASE, verdict: OK },
    { url: 'https://snipdock.dev:8443/', options: RELEASE, verdict: no('Blocked external URL with non-default port: 8443') },
    // Look-alikes of the trusted hosts.
    { url: 'https://snipdock.dev.evil.example/', options: RELEASE, verdict: no('Blocked external URL with disallowed host: snipdock.dev.evil.example') },
    { url: 'https://evilsnipdock.dev/', options: RELEASE, verdict: no('Blocked external URL with disallowed host: evilsnipdock.dev') },
    { url: 'https://app.snipdock.dev/', options: RELEASE, verdict: no('Blocked external URL with disallowed host: app.snipdock.dev') },
    { url: 'https://snipdock.dev@evil.example/', options: RELEASE, verdict: no('Blocked external URL with credentials.') },
    { url: 'https://user:pw@snipdock.dev/', options: RELEASE, verdict: no('Blocked external URL with credentials.') },
    // The backend: its sign-in page only.
    { url: 'https://abc.supabase.co/auth/v1/authorize?provider=google', options: RELEASE, verdict: OK },
    { url: 'https://ABC.supabase.co/auth/v1/authorize', options: RELEASE, verdict: OK },
    { url: 'https://abc.supabase.co/auth/v1/authorize/', options: RELEASE, verdict: no('Blocked external URL with disallowed host: abc.supabase.co') },
    { url: 'https://abc.supabase.co/rest/v1/synced_items', options: RELEASE, verdict: no('Blocked external URL with disallowed host: abc.supabase.co') },
    { url: 'https://abc.supabase.co/auth/v1/authorize', options: { ...RELEASE, supabaseUrl: null }, verdict: no('Blocked external URL with disallowed host: abc.supabase.co') },
    // A backend on a port of its own (the loopback stand-in): its sign-in page on exactly that port.
    { url: 'https://127.0.0.1:9444/auth/v1/authorize?provider=google', options: { ...RELEASE, supabaseUrl: 'https://127.0.0.1:9444' }, verdict: OK },
    { url: 'https://127.0.0.1:9445/auth/v1/authorize', options: { ...RELEASE, supabaseUrl: 'https://127.0.0.1:9444' }, verdict: no('Blocked external URL with non-default port: 9445') },
    { url: 'https://127.0.0.1/auth/v1/authorize', options: { ...RELEASE, supabaseUrl: 'https://127.0.0.1:9444' }, verdict: no('Blocked external URL with disallowed host: 127.0.0.1') },
    { url: 'https://127.0.0.1:9444/rest/v1/synced_items', options: { ...RELEASE, supabaseUrl: 'https://127.0.0.1:9444' }, verdict: no('Blocked external URL with non-default port: 9444') },
    { url: 'https://abc.supabase.co:8443/auth/v1/authorize', options: RELEASE, verdict: no('Blocked external URL with non-default port: 8443') },
    // Other schemes.
    { url: 'http://snipdock.dev/', options: RELEASE, verdict: no('Blocked external URL with disallowed protocol: http:') },
    { url: 'javascript:alert(1)', options: RELEASE, verdict: no('Blocked external URL with disallowed protocol: javascript:') },
    { url: 'file:///etc/passwd', options: RELEASE, verdict: no('Blocked external URL with disallowed protocol: file:') },
    { url: 'snipdock://auth/callback', options: RELEASE, verdict: no('Blocked external URL with disallowed protocol: snipdock:') },
    { url: 'not a url', options: RELEASE, verdict: no('Blocked invalid external URL.') },
    // The local website of a development build, and only there.
    { url: 'http://localhost:4321/support/', options: DEVELOPMENT, verdict: OK },
    { url: 'http://localhost:4321/support/', options: { ...DEVELOPMENT, isDevelopment: false }, verdict: no('Blocked external URL with disallowed protocol: http:') },
    { url: 'http://localhost:4321/', options: { ...DEVELOPMENT, websiteUrl: 'https://snipdock.dev' }, verdict: no('Blocked external URL with disallowed protocol: http:') },
    { url: 'http://localhost:4322/', options: DEVELOPMENT, verdict: no('Blocked external URL with disallowed protocol: http:') },
    { url: 'http://user@localhost:4321/', options: DEVELOPMENT, verdict: no('Blocked external URL with credentials.') },
    // A list of hosts given by the caller replaces the built-in one.
    { url: 'https://docs.example.org/', options: { ...RELEASE, trustedHttpsHosts: ['Docs.Example.org'] }, verdict: OK },
    { url: 'https://snipdock.dev/', options: { ...RELEASE, trustedHttpsHosts: ['docs.example.org'] }, verdict: no('Blocked external URL with disallowed host: snipdock.dev') },
  ])('$url', ({ url, options, verdict }) => {
    expect(validateSnipDockExternalUrl(url, options)).toEqual(verdict);
  });

  it.each([
    { supabaseUrl: 'http://abc.supabase.co', error: 'Configured Supabase URL must use https: http:' },
    { supabaseUrl: 'nonsense', error: 'Configured Supabase URL is invalid.' },
    { supabaseUrl: 'https://key@abc.supabase.co', error: 'Configured Supabase URL must not include credentials.' },
  ])('a bad backend setting $supabaseUrl refuses all but the trusted hosts', ({ supabaseUrl, error }) => {
    const options = { ...RELEASE, supabaseUrl };
    expect(validateSnipDockExternalUrl('https://abc.supabase.co/auth/v1/authorize', options)).toEqual(no(error));
    expect(validateSnipDockExternalUrl('https://example.org/', options)).toEqual(no(error));
    expect(validateSnipDockExternalUrl('https://snipdock.dev/', options)).toEqual(OK);
  });
});
