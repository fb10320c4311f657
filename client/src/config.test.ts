import { describe, expect, it } from 'vitest';
import { DEFAULT_WEBSITE_URL, getBaseUrl, parseSampleRate, readBuildSettings } from './config';
import { Constraints, Defaults } from './constants';

describe('build settings', () => {
  it('a release build with nothing set falls back to the product website and sends no reports', () => {
    expect(readBuildSettings({}, '0.4.9')).toEqual({
      websiteUrl: DEFAULT_WEBSITE_URL,
      supabase: { url: undefined, anonKey: undefined },
      crashReportDsn: '',
      crashReportEnvironment: '',
      crashReportTracesSampleRate: 0.05,
      startupWatchdogMs: 12000,
      automaticUpdatesEnabled: true,
      developmentBuild: false,
      appVersion: '0.4.9',
    });
  });

  it('takes what the build set', () => {
    const settings = readBuildSettings(
      {
        SNIPDOCK_WEBSITE_URL: 'https://127.0.0.1:9443',
        SNIPDOCK_BACKEND_URL: 'https://127.0.0.1:9444',
        SNIPDOCK_BACKEND_ANON_KEY: 'anon',
        SNIPDOCK_CRASH_REPORT_DSN: '  http://k@127.0.0.1:9446/42 ',
        SNIPDOCK_CRASH_REPORT_ENVIRONMENT: 'test',
        SNIPDOCK_STARTUP_WATCHDOG_MS: '5000',
        SNIPDOCK_AUTOMATIC_UPDATES_ENABLED: 'false',
        SNIPDOCK_DEVELOPMENT_BUILD: 'true',
      },
      '1.0.0',
    );
    expect(settings).toMatchObject({
      websiteUrl: 'https://127.0.0.1:9443',
      supabase: { url: 'https://127.0.0.1:9444', anonKey: 'anon' },
      crashReportDsn: 'http://k@127.0.0.1:9446/42',
      crashReportEnvironment: 'test',
      startupWatchdogMs: 5000,
      automaticUpdatesEnabled: false,
      developmentBuild: true,
    });
  });

  it.each([
    { name: 'a publishable key wins over the anonymous key', env: { SNIPDOCK_BACKEND_PUBLISHABLE_KEY: 'pub', SNIPDOCK_BACKEND_ANON_KEY: 'anon' }, anonKey: 'pub' },
    { name: 'an empty publishable key still wins: the backend is not configured', env: { SNIPDOCK_BACKEND_PUBLISHABLE_KEY: '', SNIPDOCK_BACKEND_ANON_KEY: 'anon' }, anonKey: undefined },
    { name: 'without a publishable key the anonymous key is used', env: { SNIPDOCK_BACKEND_ANON_KEY: 'anon' }, anonKey: 'anon' },
  ])('$name', ({ env, anonKey }) => {
    expect(readBuildSettings(env, '0.4.9').supabase.anonKey).toBe(anonKey);
  });

  it.each([
    { value: undefined, rate: 0.05 },
    { value: '', rate: 0.05 },
    { value: 'often', rate: 0.05 },
    { value: 'Infinity', rate: 0.05 },
    { value: '2', rate: 1 },
    { value: '-1', rate: 0 },
    { value: '0.25', rate: 0.25 },
  ])('a span sample rate of $value gives $rate', ({ value, rate }) => {
    expect(parseSampleRate(value)).toBe(rate);
  });

  it.each([
    { url: 'https://snipdock.dev/', base: 'https://snipdock.dev' },
    { url: 'https://snipdock.dev', base: 'https://snipdock.dev' },
    { url: 'https://snipdock.dev//', base: 'https://snipdock.dev/' },
  ])('the base URL of $url is $base', ({ url, base }) => {
    expect(getBaseUrl({ websiteUrl: url })).toBe(base);
  });

  it('the polling default lies within its limits', () => {
    expect(Defaults.POLLING_INTERVAL).toBeGreaterThanOrEqual(Constraints.MIN_POLLING_INTERVAL);
    expect(Defaults.POLLING_INTERVAL).toBeLessThanOrEqual(Constraints.MAX_POLLING_INTERVAL);
  });
});
