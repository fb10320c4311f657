// Which desktop system the client runs on, and whether it runs in the desktop
// shell or as a plain web page; the body carries the answer for the stylesheet.
import logger from '../logger';
import { getAppInfo } from './host-facade';
import { toErrorMessage } from './error-utils';

export type DesktopPlatform = 'macos' | 'windows' | 'linux';

export interface PlatformInfo {
  readonly platform: DesktopPlatform;
  readonly isWeb: boolean;
}

const DESKTOP_PLATFORMS: readonly string[] = ['macos', 'windows', 'linux'];
const DEFAULT_PLATFORM: PlatformInfo = Object.freeze({ platform: 'linux', isWeb: false });

let current: PlatformInfo | null = null;

export interface PlatformEnvironment {
  readonly search: string;
  readonly navigatorPlatform: string;
  readonly userAgent: string;
  readonly body: HTMLElement;
  readonly appInfo: () => Promise<{ platform: string }>;
}

function browserEnvironment(): PlatformEnvironment {
  return {
    search: window.location.search,
    navigatorPlatform: navigator.platform ?? '',
    userAgent: navigator.userAgent ?? '',
    body: document.body,
    appInfo: getAppInfo,
  };
}

export function guessBrowserPlatform(navigatorPlatform: string, userAgent: string): DesktopPlatform {
  const platform = navigatorPlatform.toLowerCase();
  const agent = userAgent.toLowerCase();
  if (platform.includes('mac') || agent.includes('mac os')) return 'macos';
  if (platform.includes('win') || agent.includes('windows')) return 'windows';
  return 'linux';
}

function markBody(body: HTMLElement, info: PlatformInfo): void {
  const platformClass = `platform-${info.platform}`;
  body.classList.add('desktop-platform', platformClass);
  if (info.isWeb) body.classList.add('web-platform');
  logger.debug(`[PLATFORM] Applied CSS classes: desktop-platform, ${platformClass}`);
}

function settle(env: PlatformEnvironment, info: PlatformInfo, suffix = ''): void {
  current = Object.freeze({ ...info });
  markBody(env.body, current);
  logger.info(`[PLATFORM] Platform initialization complete${suffix}: ${JSON.stringify(current)}`);
}

async function hostPlatform(env: PlatformEnvironment): Promise<PlatformInfo> {
  const { platform } = await env.appInfo();
  if (platform === 'chromium') {
    const guess = guessBrowserPlatform(env.navigatorPlatform, env.userAgent);
    logger.info(`[PLATFORM] Chromium host detected: ${guess}`);
    return { platform: guess, isWeb: true };
  }
  if (DESKTOP_PLATFORMS.includes(platform)) {
    logger.info(`[PLATFORM] Desktop host detected: ${platform}`);
    return { platform: platform as DesktopPlatform, isWeb: false };
  }
  throw new Error(`Unsupported host platform: ${platform}`);
}

/** Detects the platform and marks the body. Never fails. */
export async function initializePlatform(env: PlatformEnvironment = browserEnvironment()): Promise<void> {
  logger.info('[PLATFORM] Starting platform initialization...');
  const override = new URLSearchParams(env.search).get('platform');
  if (override !== null) {
    logger.info(`[PLATFORM] Override detected: ?platform=${override}`);
    const wanted = override.toLowerCase();
    if (DESKTOP_PLATFORMS.includes(wanted)) {
      logger.info(`[PLATFORM] Using override: ${wanted}`);
      settle(env, { platform: wanted as DesktopPlatform, isWeb: true }, ' (override)');
      return;
    }
    logger.warn(`[PLATFORM] Unknown desktop platform override: ${override}`);
  }
  let info: PlatformInfo;
  try {
    info = await hostPlatform(env);
  } catch (error) {
    logger.error(`[PLATFORM] Failed to detect host platform: ${toErrorMessage(error)}`);
    info = { platform: guessBrowserPlatform(env.navigatorPlatform, env.userAgent), isWeb: true };
    logger.info('[PLATFORM] Using browser platform detection fallback');
  }
  settle(env, info);
}

export function getPlatformInfo(): PlatformInfo {
  if (current === null) {
    logger.warn('[PLATFORM] Platform not initialized, returning default desktop');
    return DEFAULT_PLATFORM;
  }
  return current;
}

export function isMacOS(): boolean {
  return getPlatformInfo().platform === 'macos';
}

export function getRuntimePlatformKind(): 'chromium' | 'desktop' {
  return getPlatformInfo().isWeb ? 'chromium' : 'desktop';
}
