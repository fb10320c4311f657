// Every capability request on the desktop, each one or a few native calls.
// The failures the contract names are answered here; any other failure is
// thrown with the native side's text, and the validated host hands it to the
// caller as a retryable internal failure.
import {
  hostFailure,
  hostSuccess,
  type HostAppInfo,
  type HostAuthProof,
  type HostClipboardSnapshot,
  type HostRequest,
  type HostRequestOf,
  type HostResult,
  type HostUpdate,
} from '@snipdock/client-app/host';
import { dataUrlToBytes } from '../lib/base64';
import { t } from '../i18n';
import { validateDesktopImageFilename } from './desktop-image-filename';
import { readDesktopSource } from './desktop-source';
import {
  acknowledgeSelectionCapture,
  checkForUpdate,
  confirmDialog,
  createSupabaseStorage,
  flushDesktopStore,
  getAppVersion,
  getCurrentWindow,
  getGlobalShortcutBindings,
  getHostname,
  getMacosInstallDiagnostics,
  getOsPlatform,
  invokeCheckAccessibilityPermissions,
  invokeHideAndPaste,
  readPasteReturnTarget,
  invokeRequestAccessibilityPermissions,
  invokeSetStayOnTop,
  invokeShowApp,
  invokeShowSelectionCaptureFeedback,
  isAutostartEnabled,
  message,
  nativeSignInWithApple,
  openAuthSession,
  openExternalUrl as openNativeUrl,
  requestDurableAppExit,
  saveImageAsFile,
  setAutostart,
  setPollingInterval,
  writeImage,
  writeText,
  type NativeResult,
} from './desktop-native';
import { validateSnipDockExternalUrl } from './external-url-policy';
import { config } from '../config';

export interface InstallableUpdate {
  readonly version: string;
  readonly currentVersion: string;
  downloadAndInstall(): Promise<HostResult<undefined>>;
}

export type InstallableUpdates = Map<string, InstallableUpdate>;

/** The settings store's view the host serves preferences from. */
export interface DesktopSettingsAccess {
  getStayOnTop(): boolean;
  setStayOnTop(enabled: boolean): void;
  getPollingInterval(): number;
  setPollingInterval(intervalMs: number): void;
  getAutomaticUpdates(): boolean;
  setAutomaticUpdates(enabled: boolean): void;
}

/** The clipboard client's paste permission: it warns the user itself. */
export interface DesktopPastePermission {
  ensurePastePermission(): Promise<boolean>;
  isPastePermissionDenied(error: unknown): boolean;
  handlePastePermissionError(): Promise<void>;
}

export interface DesktopErrorAlertOptions {
  readonly title: string;
  readonly message: string;
  readonly dismissLabel: string;
  readonly signal?: AbortSignal;
}

/** The in-window error alert; answers when the user dismissed it or the signal fired. */
export type DesktopErrorAlert = (options: DesktopErrorAlertOptions) => Promise<void>;

/**
 * Application modules the handler reaches up into, each loaded on first use.
 * The entry point passes the ones its build has.
 */
export interface DesktopAppModules {
  readonly settings?: () => Promise<DesktopSettingsAccess>;
  readonly pastePermission?: () => Promise<DesktopPastePermission>;
  readonly errorAlert?: () => Promise<DesktopErrorAlert>;
}

export const DIRECT_INSERTION_UNSUPPORTED_MESSAGE = 'Desktop direct text insertion is unavailable.';
export const PASTE_FAILED_MESSAGE = 'Text was copied, but the desktop host could not paste it.';
export const ERROR_ALERT_REPLACED_MESSAGE = 'Error alert was replaced.';
export const UNKNOWN_PLATFORM_MESSAGE = 'Desktop platform could not be determined.';
export const UNKNOWN_DEVICE_NAME_MESSAGE = 'Desktop device name could not be determined.';
export const UPDATE_NOT_CHECKED_MESSAGE = 'The requested update was not checked in this session.';
/** The updater's answer when the program was installed by the system's package manager, which updates it. */
export const UPDATES_FROM_PACKAGE_MANAGER =
  "SnipDock was not started from its AppImage: updates come from the system's package manager";

/** The updater's own refusal for a package-managed install is no failure: updates are simply not ours to make. */
async function updaterResult<T>(result: Promise<NativeResult<T>>): Promise<HostResult<T>> {
  const answered = await result;
  if (answered.success) return hostSuccess(answered.data);
  if (answered.error === UPDATES_FROM_PACKAGE_MANAGER) return hostFailure('unsupported', answered.error);
  throw new Error(answered.error);
}
export const SETTINGS_UNAVAILABLE_MESSAGE = 'Preferences are not available: the settings store is not part of this build.';
export const PASTE_PERMISSION_DENIED_TEXT = 'Accessibility permission not granted';

/** One load per module, shared by concurrent first uses; a failed load is tried again next time. */
function once<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => {
    loading ??= load();
    const attempt = loading;
    attempt.catch(() => {
      if (loading === attempt) loading = null;
    });
    return attempt;
  };
}

interface LoadedModules {
  readonly settings: (() => Promise<DesktopSettingsAccess>) | undefined;
  readonly pastePermission: (() => Promise<DesktopPastePermission>) | undefined;
  readonly errorAlert: (() => Promise<DesktopErrorAlert>) | undefined;
}

const loaded = new WeakMap<DesktopAppModules, LoadedModules>();

function modulesOf(modules: DesktopAppModules): LoadedModules {
  let memo = loaded.get(modules);
  if (!memo) {
    memo = {
      settings: modules.settings && once(modules.settings),
      pastePermission: modules.pastePermission && once(modules.pastePermission),
      errorAlert: modules.errorAlert && once(modules.errorAlert),
    };
    loaded.set(modules, memo);
  }
  return memo;
}

async function must<T>(result: Promise<NativeResult<T>>): Promise<T> {
  const answered = await result;
  if (!answered.success) throw new Error(answered.error);
  return answered.data;
}

const none = hostSuccess(undefined);

/** The URL policy with this build's settings, then the native opener. */
export async function openExternalUrl(url: string): Promise<void> {
  const verdict = validateSnipDockExternalUrl(url, {
    websiteUrl: config.websiteUrl,
    supabaseUrl: config.supabase.url ?? null,
    isDevelopment: config.developmentBuild,
  });
  if (!verdict.ok) throw new Error(verdict.error);
  await must(openNativeUrl(url));
}

async function writeSnapshot(snapshot: HostClipboardSnapshot): Promise<void> {
  if (snapshot.contentType === 'image') {
    await must(writeImage(dataUrlToBytes(snapshot.metadata?.originalContent ?? snapshot.content)));
  } else {
    await must(writeText(snapshot.content));
  }
}

async function pasteDesktopOutput(modules: DesktopAppModules, target: HostRequestOf<'output.commit'>['target']): Promise<boolean> {
  const permission = await modulesOf(modules).pastePermission?.();
  if (permission && !(await permission.ensurePastePermission())) return false;
  const pasted = await invokeHideAndPaste(target);
  if (pasted.success) return true;
  const denied = permission ? permission.isPastePermissionDenied(pasted.error) : pasted.error.includes(PASTE_PERMISSION_DENIED_TEXT);
  if (!denied) throw new Error(pasted.error);
  await permission?.handlePastePermissionError();
  return false;
}

async function commitOutput(request: HostRequestOf<'output.commit'>, modules: DesktopAppModules): Promise<HostResult<undefined>> {
  if (request.mode === 'insert') return hostFailure('unsupported', DIRECT_INSERTION_UNSUPPORTED_MESSAGE);
  await writeSnapshot(request.snapshot);
  if (request.mode === 'copy-and-paste' && !(await pasteDesktopOutput(modules, request.target))) {
    return hostFailure('permission-denied', PASTE_FAILED_MESSAGE);
  }
  return none;
}

async function performWindowAction(action: HostRequestOf<'window.perform'>['action']): Promise<void> {
  const window = getCurrentWindow();
  const actions = {
    show: () => invokeShowApp(),
    // The window facility directly: no hidden-state verification follows.
    hide: () => window.hide(),
    close: () => window.close(),
    exit: () => requestDurableAppExit(),
    minimize: () => window.minimize(),
    maximize: () => window.toggleMaximize(),
  } satisfies Record<typeof action, () => Promise<NativeResult<void>>>;
  await must(actions[action]());
}

async function settingsOf(modules: DesktopAppModules): Promise<DesktopSettingsAccess | null> {
  return (await modulesOf(modules).settings?.()) ?? null;
}

async function readPreference(name: HostRequestOf<'preference.read'>['name'], modules: DesktopAppModules) {
  if (name === 'autostart') return hostSuccess(await must(isAutostartEnabled()));
  const settings = await settingsOf(modules);
  if (settings === null) return hostFailure('unsupported', SETTINGS_UNAVAILABLE_MESSAGE);
  const getters = {
    stayOnTop: () => settings.getStayOnTop(),
    pollingInterval: () => settings.getPollingInterval(),
    automaticUpdates: () => settings.getAutomaticUpdates(),
  };
  return hostSuccess(getters[name]());
}

async function writePreference(request: HostRequestOf<'preference.write'>, modules: DesktopAppModules): Promise<HostResult<undefined>> {
  if (request.name === 'autostart') {
    await must(setAutostart(request.value));
    return none;
  }
  const settings = await settingsOf(modules);
  if (settings === null) return hostFailure('unsupported', SETTINGS_UNAVAILABLE_MESSAGE);
  // The store first: a native failure leaves it ahead until the next good write.
  switch (request.name) {
    case 'stayOnTop':
      settings.setStayOnTop(request.value);
      await must(invokeSetStayOnTop(request.value));
      break;
    case 'pollingInterval':
      settings.setPollingInterval(request.value);
      await must(setPollingInterval(request.value));
      break;
    case 'automaticUpdates':
      settings.setAutomaticUpdates(request.value);
      break;
  }
  return none;
}

async function authorize(request: HostRequestOf<'auth.authorize'>): Promise<HostAuthProof> {
  const { challenge } = request;
  if (getOsPlatform() === 'macos') {
    if (challenge.provider === 'apple') return { kind: 'id-token', token: await must(nativeSignInWithApple()) };
    const callbackScheme = new URL(challenge.callbackUrl).protocol.replace(/:$/, '');
    const url = await must(openAuthSession(challenge.authorizationUrl, callbackScheme));
    await must(invokeShowApp());
    return { kind: 'callback-url', url };
  }
  // The result comes back as a deep link.
  await openExternalUrl(challenge.authorizationUrl);
  return { kind: 'pending' };
}

async function appInfo(): Promise<HostResult<HostAppInfo>> {
  const platform = getOsPlatform();
  if (platform !== 'macos' && platform !== 'windows' && platform !== 'linux') {
    return hostFailure('unavailable', UNKNOWN_PLATFORM_MESSAGE);
  }
  const deviceName = (await must(getHostname()))?.trim() ?? '';
  if (deviceName === '') return hostFailure('unavailable', UNKNOWN_DEVICE_NAME_MESSAGE);
  const installation = platform === 'macos' ? await must(getMacosInstallDiagnostics()) : null;
  const version = await must(getAppVersion());
  return hostSuccess({ version, platform, deviceName, ...(installation ? { installation } : {}) });
}

async function alert(request: HostRequestOf<'dialog.alert'>, modules: DesktopAppModules, signal?: AbortSignal) {
  if (request.kind !== 'error') {
    await must(message(request.message, request.title, request.kind));
    return none;
  }
  await must(invokeShowApp());
  if (signal?.aborted) return hostFailure('cancelled', ERROR_ALERT_REPLACED_MESSAGE);
  const showErrorAlert = await modulesOf(modules).errorAlert?.();
  if (showErrorAlert) {
    await showErrorAlert({ title: request.title, message: request.message, dismissLabel: t('common.close'), signal });
  } else {
    // Without the in-window alert the dialog facility shows the error.
    await must(message(request.message, request.title, 'error'));
  }
  return none;
}

async function checkUpdate(updates: InstallableUpdates): Promise<HostResult<HostUpdate | null>> {
  const checked = await updaterResult(checkForUpdate());
  if (!checked.ok || checked.value === null) return checked as HostResult<null>;
  const found = checked.value;
  updates.set(found.version, {
    version: found.version,
    currentVersion: found.currentVersion,
    downloadAndInstall: async () => {
      const installed = await updaterResult(found.downloadAndInstall());
      return installed.ok ? none : installed;
    },
  });
  return hostSuccess({ version: found.version, currentVersion: found.currentVersion });
}

async function installUpdate(update: HostUpdate, updates: InstallableUpdates): Promise<HostResult<undefined>> {
  const installable = updates.get(update.version);
  if (!installable) return hostFailure('conflict', UPDATE_NOT_CHECKED_MESSAGE);
  const installed = await installable.downloadAndInstall();
  if (!installed.ok) return installed;
  if (updates.get(update.version) === installable) updates.delete(update.version);
  return none;
}

async function saveImage(request: HostRequestOf<'file.save-image'>): Promise<HostResult<boolean>> {
  const name = validateDesktopImageFilename(request.suggestedName);
  if (!name.ok) return name;
  return hostSuccess(await must(saveImageAsFile(request.dataUrl, name.value)));
}

function storage() {
  return createSupabaseStorage();
}

async function durably(durability: 'eventual' | 'immediate', write: Promise<NativeResult<void>>): Promise<HostResult<undefined>> {
  await must(write);
  if (durability === 'immediate') await must(flushDesktopStore());
  return none;
}

export async function handleDesktopRequest(
  request: HostRequest,
  updates: InstallableUpdates,
  signal?: AbortSignal,
  modules: DesktopAppModules = {},
): Promise<HostResult<unknown>> {
  switch (request.type) {
    case 'storage.read':
      return hostSuccess(await must(storage().getItem(request.key)));
    case 'storage.write':
      return durably(request.durability, storage().setItem(request.key, request.value));
    case 'storage.remove':
      return durably(request.durability, storage().removeItem(request.key));
    case 'storage.flush':
      await must(flushDesktopStore());
      return none;
    case 'source.read':
      return readDesktopSource({ original: request.original === true });
    case 'source.selection-capture-ack':
      await must(acknowledgeSelectionCapture(request.handled));
      return none;
    case 'output.commit':
      return commitOutput(request, modules);
    case 'output.target':
      return hostSuccess(await must(readPasteReturnTarget()));
    case 'window.perform':
      await performWindowAction(request.action);
      return none;
    case 'tray.feedback':
      await must(invokeShowSelectionCaptureFeedback());
      return none;
    case 'preference.read':
      return readPreference(request.name, modules);
    case 'preference.write':
      return writePreference(request, modules);
    case 'auth.authorize':
      return hostSuccess(await authorize(request));
    case 'external.open':
      await openExternalUrl(request.url);
      return none;
    case 'dialog.confirm':
      return hostSuccess(await must(confirmDialog(request.message, request.title)));
    case 'dialog.alert':
      return alert(request, modules, signal);
    case 'app.shortcuts':
      return hostSuccess(await must(getGlobalShortcutBindings()));
    case 'app.info':
      return appInfo();
    case 'accessibility.read':
      return hostSuccess(await must(invokeCheckAccessibilityPermissions()));
    case 'accessibility.request':
      return hostSuccess(await must(invokeRequestAccessibilityPermissions()));
    case 'update.check':
      return checkUpdate(updates);
    case 'update.install':
      return installUpdate(request.update, updates);
    case 'file.save-image':
      return saveImage(request);
  }
}
