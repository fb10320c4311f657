// The background update of a running client: at most one run per page checks
// for a newer release and installs it without asking and without restarting;
// the new version starts with the next launch. Progress is a snapshot that
// subscribers (the settings footer) follow; a failure ends in the `failed`
// status and is never passed on to the caller.
import { config } from '../config';
import { HostCapabilityRequestError } from '../hosts/runtime-host';
import { t } from '../i18n';
import defaultLogger from '../logger';
import { queryById } from './dom-query';
import { toErrorMessage } from './error-utils';
import { checkForUpdate, getAppVersion, type NativeInstallableUpdate } from './host-facade';
import { runRendererSpan, type RendererSpanContext } from './observability';

export type AppUpdaterStatus =
  | 'idle'
  | 'checking'
  | 'up-to-date'
  | 'available'
  | 'installing'
  | 'pending-restart'
  | 'failed'
  | 'disabled'
  | 'unsupported';

export interface AppUpdaterSnapshot {
  readonly status: AppUpdaterStatus;
  readonly appVersion: string | null;
  readonly updateVersion: string | null;
  readonly errorMessage?: string;
}

export type AppUpdaterListener = (snapshot: AppUpdaterSnapshot) => void;

export interface AppUpdaterDependencies {
  isDev(): boolean;
  isAutomaticUpdatesEnabled(): boolean;
  getAppVersion(): Promise<string | null>;
  checkForUpdate(): Promise<NativeInstallableUpdate | null>;
  runRendererSpan<T>(name: string, context: RendererSpanContext, step: () => Promise<T>): Promise<T>;
  logger: Pick<typeof defaultLogger, 'info' | 'warn'>;
}

export function areAutomaticUpdatesAllowedByBuild(settings: { automaticUpdatesEnabled: boolean } = config): boolean {
  return settings.automaticUpdatesEnabled;
}

const defaultDependencies = (): AppUpdaterDependencies => ({
  isDev: () => config.developmentBuild,
  isAutomaticUpdatesEnabled: () => areAutomaticUpdatesAllowedByBuild(),
  getAppVersion,
  checkForUpdate,
  runRendererSpan,
  logger: defaultLogger,
});

const IDLE: AppUpdaterSnapshot = Object.freeze({ status: 'idle', appVersion: null, updateVersion: null });

let currentSnapshot: AppUpdaterSnapshot = IDLE;
const updaterListeners: AppUpdaterListener[] = [];
let updateCheckStarted = false;

function publishUpdaterSnapshot(snapshot: AppUpdaterSnapshot): void {
  currentSnapshot = Object.freeze({ ...snapshot });
  for (const listener of [...updaterListeners]) listener(currentSnapshot);
}

export function getAppUpdaterSnapshot(): AppUpdaterSnapshot {
  return currentSnapshot;
}

export function subscribeAppUpdater(listener: AppUpdaterListener): () => void {
  if (!updaterListeners.includes(listener)) updaterListeners.push(listener);
  listener(currentSnapshot);
  return () => {
    const at = updaterListeners.indexOf(listener);
    if (at >= 0) updaterListeners.splice(at, 1);
  };
}

/** The host keeps its own updates (a package manager, a store): not ours to install. */
function isHostManagedUpdates(error: unknown): boolean {
  return error instanceof HostCapabilityRequestError && error.capability === 'update.check' && error.code === 'unsupported';
}

export async function initializeAppUpdater(dependencyOverrides: Partial<AppUpdaterDependencies> = {}): Promise<void> {
  const deps: AppUpdaterDependencies = { ...defaultDependencies(), ...dependencyOverrides };
  if (updateCheckStarted) return;
  if (deps.isDev()) {
    publishUpdaterSnapshot({ status: 'unsupported', appVersion: null, updateVersion: null });
    return;
  }
  if (!deps.isAutomaticUpdatesEnabled()) {
    publishUpdaterSnapshot({ status: 'disabled', appVersion: null, updateVersion: null });
    return;
  }
  updateCheckStarted = true;
  let appVersion: string | null = null;
  try {
    appVersion = await deps.getAppVersion();
    publishUpdaterSnapshot({ status: 'checking', appVersion, updateVersion: null });
    const update = await deps.runRendererSpan('app.updater.check', { operation: 'updater', phase: 'check' }, () =>
      deps.checkForUpdate(),
    );
    if (update === null) {
      publishUpdaterSnapshot({ status: 'up-to-date', appVersion, updateVersion: null });
      deps.logger.info('[UPDATER] App is up to date');
      return;
    }
    const updateVersion = update.version;
    publishUpdaterSnapshot({ status: 'available', appVersion, updateVersion });
    deps.logger.info(`[UPDATER] Found update ${updateVersion}`);
    publishUpdaterSnapshot({ status: 'installing', appVersion, updateVersion });
    deps.logger.info(`[UPDATER] Downloading and installing update ${updateVersion} in the background`);
    await deps.runRendererSpan('app.updater.install', { operation: 'updater', phase: 'install' }, () =>
      update.downloadAndInstall(),
    );
    publishUpdaterSnapshot({ status: 'pending-restart', appVersion, updateVersion });
    deps.logger.info(`[UPDATER] Installed update ${updateVersion}; it will activate on the next app launch`);
  } catch (error) {
    if (isHostManagedUpdates(error)) {
      publishUpdaterSnapshot({ status: 'unsupported', appVersion, updateVersion: null });
      deps.logger.info('[UPDATER] Host manages updates outside SnipDock');
      return;
    }
    const errorMessage = toErrorMessage(error);
    publishUpdaterSnapshot({ status: 'failed', appVersion, updateVersion: null, errorMessage });
    deps.logger.warn(`[UPDATER] Update check failed: ${errorMessage}`);
  }
}

export function getUpdaterFooterMessage(snapshot: AppUpdaterSnapshot = currentSnapshot): string {
  if (!snapshot.updateVersion) return '';
  if (snapshot.status === 'installing') return t('settings.updateInstalling', { version: snapshot.updateVersion });
  if (snapshot.status === 'pending-restart') return t('settings.updateReady', { version: snapshot.updateVersion });
  return '';
}

const STATUS_ID = 'footer-updater-status';
const GROUP_ID = 'footer-updater-group';

export function renderUpdaterFooterStatus(snapshot: AppUpdaterSnapshot = currentSnapshot): void {
  const status = queryById(STATUS_ID, 'span');
  if (status === null) return;
  const message = getUpdaterFooterMessage(snapshot);
  status.textContent = message;
  (document.getElementById(GROUP_ID) ?? status).hidden = message === '';
}

export function setupUpdaterFooterStatus(): (() => void) | undefined {
  const status = queryById(STATUS_ID, 'span');
  if (status === null) return undefined;
  (document.getElementById(GROUP_ID) ?? status).hidden = true;
  const unsubscribe = subscribeAppUpdater(renderUpdaterFooterStatus);
  const onLanguageChanged = () => renderUpdaterFooterStatus();
  window.addEventListener('language-changed', onLanguageChanged);
  return () => {
    unsubscribe();
    window.removeEventListener('language-changed', onLanguageChanged);
  };
}

