// One small function per native effect, each making exactly one capability
// request to the bound runtime host. Application modules import these, never
// the desktop wrappers that talk to the native side.
import { parseStoredJson } from './stored-json';
import type { HostAppInfo, HostDialogKind, HostUpdate, HostWindowAction } from '@snipdock/client-app';
import { requestSnipDockRuntimeHostOrThrow } from '../hosts/runtime-host';

export type Platform =
  | 'linux'
  | 'macos'
  | 'ios'
  | 'freebsd'
  | 'dragonfly'
  | 'netbsd'
  | 'openbsd'
  | 'solaris'
  | 'android'
  | 'windows';

export interface DialogOptions {
  readonly title?: string;
  readonly kind?: HostDialogKind;
  readonly okLabel?: string;
  readonly cancelLabel?: string;
}

export interface NativeInstallableUpdate {
  readonly version: string;
  readonly currentVersion: string;
  downloadAndInstall(): Promise<void>;
}

const DEFAULT_DIALOG_TITLE = 'SnipDock';

export function getAppInfo(): Promise<HostAppInfo> {
  return requestSnipDockRuntimeHostOrThrow({ type: 'app.info' });
}

export async function getAppVersion(): Promise<string | null> {
  return (await getAppInfo()).version;
}

export async function openExternalUrl(url: string): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'external.open', url });
}

export async function performWindowAction(action: HostWindowAction): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'window.perform', action });
}

export function invokeShowApp(): Promise<void> {
  return performWindowAction('show');
}

/** On the desktop this is the durable exit request, not an immediate end. */
export function invokeExitApp(): Promise<void> {
  return performWindowAction('exit');
}

export async function invokeShowSelectionCaptureFeedback(): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'tray.feedback' });
}

export async function acknowledgeSelectionCapture(handled: boolean): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'source.selection-capture-ack', handled });
}

export async function isAutostartEnabled(): Promise<boolean> {
  const value = await requestSnipDockRuntimeHostOrThrow({ type: 'preference.read', name: 'autostart' });
  if (typeof value !== 'boolean') throw new Error('SnipDock host returned no autostart preference.');
  return value;
}

export async function setAutostart(enabled: boolean): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'preference.write', name: 'autostart', value: enabled });
}

export async function setPollingInterval(intervalMs: number): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'preference.write', name: 'pollingInterval', value: intervalMs });
}

export async function invokeSetStayOnTop(enabled: boolean): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'preference.write', name: 'stayOnTop', value: enabled });
}

export function invokeCheckAccessibilityPermissions(): Promise<boolean> {
  return requestSnipDockRuntimeHostOrThrow({ type: 'accessibility.read' });
}

export function invokeRequestAccessibilityPermissions(): Promise<boolean> {
  return requestSnipDockRuntimeHostOrThrow({ type: 'accessibility.request' });
}

export async function checkForUpdate(): Promise<NativeInstallableUpdate | null> {
  const offered = await requestSnipDockRuntimeHostOrThrow({ type: 'update.check' });
  if (offered === null) return null;
  const update: HostUpdate = { version: offered.version, currentVersion: offered.currentVersion };
  return {
    version: update.version,
    currentVersion: update.currentVersion,
    downloadAndInstall: async () => {
      await requestSnipDockRuntimeHostOrThrow({ type: 'update.install', update });
    },
  };
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** clipboard-YYYY-MM-DD-HHMMSS.png in local time. */
export function defaultImageFileName(now: Date = new Date()): string {
  const date = [now.getFullYear(), twoDigits(now.getMonth() + 1), twoDigits(now.getDate())].join('-');
  const time = `${twoDigits(now.getHours())}${twoDigits(now.getMinutes())}${twoDigits(now.getSeconds())}`;
  return `clipboard-${date}-${time}.png`;
}

export function saveImageAsFile(dataUrl: string, suggestedName: string = defaultImageFileName()): Promise<boolean> {
  return requestSnipDockRuntimeHostOrThrow({ type: 'file.save-image', dataUrl, suggestedName });
}

export async function flushHostStorage(): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({ type: 'storage.flush' });
}

export interface HostStorage {
  getItem(name: string): Promise<string | null>;
  setItem(name: string, value: string): Promise<void>;
  removeItem(name: string): Promise<void>;
}

const hostStorage: HostStorage = Object.freeze({
  getItem: (name: string) => requestSnipDockRuntimeHostOrThrow({ type: 'storage.read', key: name }),
  setItem: async (name: string, value: string) => {
    await requestSnipDockRuntimeHostOrThrow({ type: 'storage.write', key: name, value, durability: 'eventual' });
  },
  // Removals are durable before they answer: a deleted session must not come back.
  removeItem: async (name: string) => {
    await requestSnipDockRuntimeHostOrThrow({ type: 'storage.remove', key: name, durability: 'immediate' });
  },
});

export function createHostStorage(): HostStorage {
  return hostStorage;
}

/** The host storage in the JSON form the persisted state stores expect. */
export interface HostJsonStorage<T = unknown> {
  getItem(name: string): Promise<T | null>;
  setItem(name: string, value: T): Promise<void>;
  removeItem(name: string): Promise<void>;
}

export const hostJsonStorage: HostJsonStorage = Object.freeze({
  getItem: async (name: string) => {
    const text = await hostStorage.getItem(name);
    return text === null ? null : parseStoredJson(text, name);
  },
  setItem: (name: string, value: unknown) => hostStorage.setItem(name, JSON.stringify(value)),
  removeItem: (name: string) => hostStorage.removeItem(name),
});

export function ask(message: string, options: DialogOptions = {}): Promise<boolean> {
  // The contract carries no button labels or kind: the host shows its own defaults.
  return requestSnipDockRuntimeHostOrThrow({ type: 'dialog.confirm', title: options.title ?? DEFAULT_DIALOG_TITLE, message });
}

export async function message(text: string, options: DialogOptions = {}): Promise<void> {
  await requestSnipDockRuntimeHostOrThrow({
    type: 'dialog.alert',
    title: options.title ?? DEFAULT_DIALOG_TITLE,
    message: text,
    kind: options.kind ?? 'info',
  });
}

export function confirmDialog(text: string, title: string = DEFAULT_DIALOG_TITLE): Promise<boolean> {
  return requestSnipDockRuntimeHostOrThrow({ type: 'dialog.confirm', title, message: text });
}
