// The only module of the client that calls the native side: one typed function
// per application command and facility command, and the page's one storage
// adapter (the store file's ordering and saving are store-file-storage.ts's).
// Replies are checked before use; every failure comes back as a result carrying
// the native side's plain text, never as a throw. Outside the desktop shell
// (the client opened in a plain browser) the wrappers answer a harmless
// fallback instead of calling anything.
// The tree-shaken form of the schema library: the wrappers load before the
// shell, and the full form's chunk was most of what they cost.
import { z } from 'zod/mini';
import { err, ok, type Result } from '../lib/result';
import { dataUrlToBytes } from '../lib/base64';
import { invoke, isDesktopShell, listen as listenNative, nativeErrorText, shellPlatform, type InvokeOptions, type UnlistenFn } from './native-bridge';
import type { Platform } from '../lib/host-facade';
import { createStoreFileStorage, type DesktopStorage, type NativeStore } from './store-file-storage';

export type NativeResult<T> = Result<T, string>;

// ---------------------------------------------------------------------------
// Calls

const NONE = z.pipe(z.union([z.null(), z.undefined()]), z.transform(() => undefined));

function describeReply(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

async function call<T>(command: string, args: Record<string, unknown> | undefined, reply: z.ZodMiniType<T>, options?: InvokeOptions): Promise<NativeResult<T>> {
  let value: unknown;
  try {
    value = await invoke(command, args, options);
  } catch (error) {
    return err(nativeErrorText(error));
  }
  const parsed = reply.safeParse(value);
  if (!parsed.success) return err(`${command} answered an unexpected reply: ${describeReply(value).slice(0, 200)}`);
  return ok(parsed.data);
}

function outside<T>(fallback: T): Promise<NativeResult<T>> {
  return Promise.resolve(ok(fallback));
}

function inShell<T>(fallback: T, run: () => Promise<NativeResult<T>>): Promise<NativeResult<T>> {
  return isDesktopShell() ? run() : outside(fallback);
}

function inShellOnly<T>(what: string, run: () => Promise<NativeResult<T>>): Promise<NativeResult<T>> {
  return isDesktopShell() ? run() : Promise.resolve(err(`${what} requires the desktop shell`));
}

export type NativeLogLevel = 'debug' | 'info' | 'warn' | 'error';

/**
 * A record straight to the native log, not through the client logger: these
 * lines name storage keys and native failures and must leave no breadcrumbs.
 */
export function nativeLog(level: NativeLogLevel, message: string): void {
  if (!isDesktopShell()) return;
  invoke('plugin:log|log', { level, message }).catch(() => {
    // The log facility is the last resort; a record it refused is dropped.
  });
}

// ---------------------------------------------------------------------------
// Application commands

export const invokeShowApp = () => inShell(undefined, () => call('show_app', undefined, NONE));
const PASTE_TARGET = z.nullable(z.object({ windowId: z.int().check(z.positive()), processId: z.int().check(z.positive()) }));
export type NativePasteTarget = z.infer<typeof PASTE_TARGET>;

/** Without a target the native side confirms against the application the window was last shown over. */
export const invokeHideAndPaste = (target?: NativePasteTarget) =>
  inShell(undefined, () => call('hide_and_paste', target === undefined ? undefined : { target }, NONE));
export const readPasteReturnTarget = () => inShell<NativePasteTarget>(null, () => call('paste_return_target', undefined, PASTE_TARGET));
export const invokeSetStayOnTop = (enabled: boolean) =>
  inShell(undefined, () => call('set_stay_on_top', { enabled }, NONE));
export const requestDurableAppExit = () => inShell(undefined, () => call('tray_quit_app', undefined, NONE));
export const invokeAuthorizedExitApp = () => inShell(undefined, () => call('exit_app', undefined, NONE));
export const takePendingAppExit = () => inShell(false, () => call('take_pending_app_exit', undefined, z.boolean()));
export const quiesceNativeSelectionCapture = () =>
  inShell(undefined, () => call('quiesce_native_selection_capture', undefined, NONE));

/** Links that arrived before the page could listen; the generation ties the take to this page load. */
export const takePendingDeepLinks = () =>
  inShell<string[]>([], async () => {
    const generation = await call('prepare_deep_link_handler', undefined, z.int().check(z.nonnegative()));
    if (!generation.success) return generation;
    return call('take_pending_deep_links', { generation: generation.data }, z.array(z.string()));
  });

const SHORTCUT_REGISTRATION = z.object({ shortcut: z.string(), registered: z.boolean() });
const GLOBAL_SHORTCUT_STATUS = z.object({ showHide: SHORTCUT_REGISTRATION, captureSelection: SHORTCUT_REGISTRATION });
export type GlobalShortcutRegistrationStatus = z.infer<typeof GLOBAL_SHORTCUT_STATUS>;

export const registerGlobalShortcuts = () =>
  inShell<GlobalShortcutRegistrationStatus | null>(null, () =>
    call('register_global_shortcuts', undefined, GLOBAL_SHORTCUT_STATUS),
  );

const SHORTCUT_BINDINGS = z.object({ open: z.string(), captureSelection: z.string() });
export const getGlobalShortcutBindings = () =>
  inShellOnly('Global shortcut bindings', () => call('get_global_shortcut_bindings', undefined, SHORTCUT_BINDINGS));

export const startClipboardPolling = () => inShell(undefined, () => call('start_clipboard_polling', undefined, NONE));
export const setPollingInterval = (intervalMs: number) =>
  inShell(undefined, () => call('set_polling_interval', { intervalMs }, NONE));
export const acknowledgeClipboardChange = (eventId: number, fingerprint: string) =>
  inShell(undefined, () => call('acknowledge_clipboard_change', { eventId, fingerprint }, NONE));
export const acknowledgeSelectionCapture = (handled: boolean) =>
  inShell(undefined, () => call('acknowledge_selection_capture', { handled }, NONE));
export const invokeShowSelectionCaptureFeedback = () =>
  inShell(undefined, () => call('show_selection_capture_feedback', undefined, NONE));
export const invokeUpdateTrayLanguage = (language: 'en' | 'es' | 'pt') =>
  inShell(undefined, () => call('update_tray_language', { language }, NONE));

async function permissionAnswer(command: string, failure: string): Promise<NativeResult<boolean>> {
  const answered = await call(command, undefined, z.unknown());
  if (answered.success) return ok(true);
  nativeLog('warn', `[DESKTOP] ${failure}: ${answered.error}`);
  return ok(false);
}

export const invokeCheckAccessibilityPermissions = () =>
  inShell(false, () => permissionAnswer('check_accessibility_permissions', 'Accessibility permissions check failed'));
export const invokeRequestAccessibilityPermissions = () =>
  inShell(false, () => permissionAnswer('request_accessibility_permissions', 'Accessibility permissions request failed'));

const MACOS_INSTALL_DIAGNOSTICS = z.object({
  executablePath: z.string(),
  isRemovableVolume: z.boolean(),
  signingAuthority: z.nullable(z.string()),
});
export type MacosInstallDiagnostics = z.infer<typeof MACOS_INSTALL_DIAGNOSTICS>;

export const getMacosInstallDiagnostics = () =>
  inShell<MacosInstallDiagnostics | null>(null, async () => {
    const answered = await call('get_macos_install_diagnostics', undefined, MACOS_INSTALL_DIAGNOSTICS);
    if (answered.success) return answered;
    nativeLog('debug', `[DESKTOP] macOS install diagnostics unavailable: ${answered.error}`);
    return ok(null);
  });

/** Asks where to save the PNG image of a data URL; true when it was written, false when the user cancelled. */
export const saveImageAsFile = (dataUrl: string, defaultFilename: string) =>
  inShell(false, async () => {
    let bytes: Uint8Array;
    try {
      bytes = dataUrlToBytes(dataUrl);
    } catch (error) {
      return err(nativeErrorText(error));
    }
    return call('save_png_image_file', { defaultFilename, pngBytes: Array.from(bytes) }, z.boolean());
  });

export const openAuthSession = (url: string, callbackScheme: string) =>
  inShellOnly('An authentication session', () => call('open_auth_session', { url, callbackScheme }, z.string()));

export const nativeSignInWithApple = () =>
  inShellOnly('Native Apple Sign In', () => call('native_sign_in_with_apple', undefined, z.string()));

// ---------------------------------------------------------------------------
// Facilities

export const getAppVersion = () => inShell<string | null>(null, () => call('plugin:app|version', undefined, z.string()));

const PLATFORMS: readonly Platform[] = ['linux', 'macos', 'ios', 'freebsd', 'dragonfly', 'netbsd', 'openbsd', 'solaris', 'android', 'windows'];

/** Handed to the page when it loads: no round trip. */
export function getOsPlatform(): Platform | null {
  const platform = shellPlatform();
  return platform !== null && (PLATFORMS as readonly string[]).includes(platform) ? (platform as Platform) : null;
}

export const getHostname = () =>
  inShell<string | null>(null, () => call('plugin:os|hostname', undefined, z.nullable(z.string())));

/** The native opener admits only its allow-list; outside the shell the browser opens a tab. */
export function openExternalUrl(url: string): Promise<NativeResult<void>> {
  if (!isDesktopShell()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return outside(undefined);
  }
  return call('plugin:opener|open_url', { url }, NONE);
}

export const isAutostartEnabled = () => inShell(false, () => call('plugin:autostart|is_enabled', undefined, z.boolean()));
export const setAutostart = (enabled: boolean) =>
  inShell(undefined, () => call(`plugin:autostart|${enabled ? 'enable' : 'disable'}`, undefined, NONE));

export interface NativeUpdate {
  readonly version: string;
  readonly currentVersion: string;
  /** Downloads, checks the signature and installs; the new version starts with the next launch. */
  downloadAndInstall(): Promise<NativeResult<void>>;
}

const UPDATE = z.nullable(z.looseObject({ version: z.string().check(z.minLength(1)), currentVersion: z.string().check(z.minLength(1)) }));

/** The updater facility's check: null when the running version is the newest. */
export const checkForUpdate = () =>
  inShell<NativeUpdate | null>(null, async () => {
    const answered = await call('plugin:updater|check', undefined, UPDATE);
    if (!answered.success || answered.data === null) return answered as NativeResult<null>;
    const found = answered.data;
    return ok({
      version: found.version,
      currentVersion: found.currentVersion,
      downloadAndInstall: () => call('plugin:updater|download_and_install', { version: found.version }, NONE),
    });
  });

export interface NativeImageHandle {
  readonly rid: number;
  /** `content` names the file the image was decoded from: equal for every read of an unchanged clipboard image; 0 or absent when unknown. */
  size(): Promise<NativeResult<{ width: number; height: number; content?: number | undefined }>>;
  /** `into` may offer the buffer the bytes go into (see `InvokeOptions`). */
  rgba(into?: InvokeOptions['into']): Promise<NativeResult<Uint8Array>>;
  /** The PNG file the image was decoded from, byte for byte; null when there is none. */
  png(into?: InvokeOptions['into']): Promise<NativeResult<Uint8Array | null>>;
  close(): Promise<NativeResult<void>>;
}

const RID = z.int().check(z.nonnegative());
const IMAGE_SIZE = z.object({
  width: z.int().check(z.nonnegative()),
  height: z.int().check(z.nonnegative()),
  content: z.optional(z.int().check(z.nonnegative())),
});
const RGBA = z.union([z.instanceof(Uint8Array), z.pipe(z.instanceof(ArrayBuffer), z.transform((b: ArrayBuffer) => new Uint8Array(b)))]);

function imageHandle(rid: number): NativeImageHandle {
  return {
    rid,
    size: () => call('plugin:image|size', { rid }, IMAGE_SIZE),
    rgba: (into) => call('plugin:image|rgba', { rid }, RGBA, into && { into }),
    png: (into) => call('plugin:image|png', { rid }, z.nullable(RGBA), into && { into }),
    close: () => call('plugin:resources|close', { rid }, NONE),
  };
}

const IMAGE_MISSES = ['requested format', 'clipboard is empty', 'contents were not available', 'could not be converted', 'unsupported image'];

/** The clipboard library's ways of saying that there is simply no image to read. */
export function isExpectedImageMiss(message: string): boolean {
  const lower = message.toLowerCase();
  return IMAGE_MISSES.some((miss) => lower.includes(miss)) || (lower.includes('image format') && lower.includes('not supported'));
}

/**
 * The clipboard image as a native resource, the caller releasing it with
 * close(); null when the clipboard holds no image.
 */
export const readClipboardImage = () =>
  inShell<NativeImageHandle | null>(null, async () => {
    const answered = await call('plugin:clipboard-manager|read_image', undefined, RID);
    if (answered.success) return ok(imageHandle(answered.data));
    if (isExpectedImageMiss(answered.error)) {
      nativeLog('debug', `[DESKTOP] Clipboard image not available: ${answered.error}`);
      return ok(null);
    }
    nativeLog('warn', `[DESKTOP] Failed to read clipboard image: ${answered.error}`);
    return answered;
  });

export const readText = () =>
  inShellOnly('Reading the clipboard', () => call('plugin:clipboard-manager|read_text', undefined, z.string()));
export const writeText = (text: string) =>
  inShellOnly('Writing the clipboard', () => call('plugin:clipboard-manager|write_text', { text }, NONE));
/** `image`: the encoded image bytes. */
export const writeImage = (image: Uint8Array) =>
  inShellOnly('Writing the clipboard', () =>
    call('plugin:clipboard-manager|write_image', { image: Array.from(image) }, NONE),
  );

export type NativeDialogKind = 'info' | 'warning' | 'error';

/** A yes/no question; outside the shell the page's own confirm box. */
export function confirmDialog(message: string, title: string): Promise<NativeResult<boolean>> {
  if (!isDesktopShell()) return outside(window.confirm(message));
  return call('plugin:dialog|ask', { message, title, kind: 'warning' }, z.boolean());
}

export const message = (text: string, title: string, kind: NativeDialogKind) =>
  inShellOnly('A message box', () => call('plugin:dialog|message', { message: text, title, kind }, NONE));

/** Subscribes to a native event; the answer unsubscribes. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<NativeResult<UnlistenFn>> {
  if (!isDesktopShell()) return err(`Listening to ${event} requires the desktop shell`);
  try {
    return ok(await listenNative<T>(event, (received) => handler(received.payload)));
  } catch (error) {
    return err(nativeErrorText(error));
  }
}

/** Links opened while the app runs; each delivery is a list of URL texts. */
export function onDeepLinkOpen(handler: (urls: string[]) => void): Promise<NativeResult<UnlistenFn>> {
  const URLS = z.array(z.string());
  return listen<unknown>('deep-link://new-url', (payload) => {
    const urls = URLS.safeParse(payload);
    if (urls.success) handler(urls.data);
    else nativeLog('warn', '[DESKTOP] Ignored a deep-link delivery that is not a list of texts');
  });
}

export interface CurrentWindow {
  isFocused(): Promise<NativeResult<boolean>>;
  hide(): Promise<NativeResult<void>>;
  close(): Promise<NativeResult<void>>;
  minimize(): Promise<NativeResult<void>>;
  toggleMaximize(): Promise<NativeResult<void>>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<NativeResult<UnlistenFn>>;
}

export function getCurrentWindow(): CurrentWindow {
  const command = (name: string) => () => inShellOnly('The window', () => call(`plugin:window|${name}`, undefined, NONE));
  return {
    isFocused: () => inShellOnly('The window', () => call('plugin:window|is_focused', undefined, z.boolean())),
    hide: command('hide'),
    close: command('close'),
    minimize: command('minimize'),
    toggleMaximize: command('toggle_maximize'),
    async onFocusChanged(handler) {
      const focus = await listen('window://focus', () => handler(true));
      if (!focus.success) return focus;
      const blur = await listen('window://blur', () => handler(false));
      if (!blur.success) {
        focus.data();
        return blur;
      }
      return ok(() => {
        focus.data();
        blur.data();
      });
    },
  };
}

// ---------------------------------------------------------------------------
// Storage over the store file

export const DESKTOP_STORAGE_FILE = 'app-store.json';
export const SAVE_DEBOUNCE_MS = 1000;

export { createPersistWriteCoordinator, type DesktopStorage, type PersistWriteCoordinator } from './store-file-storage';

async function unwrap<T>(result: Promise<NativeResult<T>>): Promise<T> {
  const answered = await result;
  if (!answered.success) throw answered.error;
  return answered.data;
}

function nativeStore(path: string): NativeStore {
  return {
    get: (key) => unwrap(call('plugin:store|get', { path, key }, z.nullable(z.string()))),
    set: (key, value) => unwrap(call('plugin:store|set', { path, key, value }, NONE)),
    delete: async (key) => {
      await unwrap(call('plugin:store|delete', { path, key }, z.unknown()));
    },
    save: () => unwrap(call('plugin:store|save', { path }, NONE)),
  };
}

/** Loaded with empty defaults and saving off, so the file changes only when the client saves it. */
async function loadStore(path: string): Promise<NativeStore> {
  await unwrap(call('plugin:store|load', { path, defaults: {}, autoSave: false }, NONE));
  return nativeStore(path);
}

export interface DesktopStorageOptions {
  readonly file?: string;
  readonly debounceMs?: number;
}

export function createDesktopStorage(options: DesktopStorageOptions = {}): DesktopStorage {
  return createStoreFileStorage({
    file: options.file ?? DESKTOP_STORAGE_FILE,
    debounceMs: options.debounceMs ?? SAVE_DEBOUNCE_MS,
    load: loadStore,
    log: nativeLog,
  });
}

function pageStorage(): DesktopStorage {
  const run = <T>(body: () => T): Promise<NativeResult<T>> => {
    try {
      return Promise.resolve(ok(body()));
    } catch (error) {
      return Promise.resolve(err(nativeErrorText(error)));
    }
  };
  return {
    getItem: (name) => run(() => window.localStorage.getItem(name)),
    setItem: (name, value) => run(() => window.localStorage.setItem(name, value)),
    removeItem: (name) => run(() => window.localStorage.removeItem(name)),
    flush: () => run(() => undefined),
  };
}

let pageWide: DesktopStorage | null = null;

function desktopStorage(): DesktopStorage {
  pageWide ??= isDesktopShell() ? createDesktopStorage() : pageStorage();
  return pageWide;
}

/** The page's one storage adapter (the store file in the shell, local storage outside it). */
export function createSupabaseStorage(): Pick<DesktopStorage, 'getItem' | 'setItem' | 'removeItem'> {
  const storage = desktopStorage();
  return { getItem: storage.getItem, setItem: storage.setItem, removeItem: storage.removeItem };
}

export function flushDesktopStore(): Promise<NativeResult<void>> {
  return desktopStorage().flush();
}
