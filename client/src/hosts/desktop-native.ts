// The only module of the client that calls the native side: one typed function
// per application command and facility command, and the key-value storage over
// the store file. Replies are checked before use; every failure comes back as a
// result carrying the native side's plain text, never as a throw. Outside the
// desktop shell (the client opened in a plain browser) the wrappers answer a
// harmless fallback instead of calling anything.
// The tree-shaken form of the schema library: the wrappers load before the
// shell, and the full form's chunk was most of what they cost.
import { z } from 'zod/mini';
import { err, ok, type Result } from '../lib/result';
import { dataUrlToBytes } from '../lib/base64';
import { isImmediatePersistKey } from '../lib/persist-policy';
import { invoke, isDesktopShell, listen as listenNative, nativeErrorText, shellPlatform, type InvokeOptions, type UnlistenFn } from './native-bridge';
import type { Platform } from '../lib/host-facade';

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

/** A write of one key: rejects with the native failure text. */
type Write = () => Promise<void>;

export interface PersistWriteCoordinator {
  seed(name: string, value: string | null): void;
  /** True when it wrote, false when the value was already committed. */
  persist(name: string, value: string | null, write: Write): Promise<boolean>;
  /** Settles current writes, retries every failed one once, then fails with the earliest failure still standing. */
  flush(): Promise<void>;
}

export function createPersistWriteCoordinator(): PersistWriteCoordinator {
  const committed = new Map<string, string | null>();
  const chains = new Map<string, Promise<boolean>>();
  // Every write takes the next token; a key's latest one says which of its
  // writes is the newest issued, so a retry can tell it has been superseded.
  let nextToken = 0;
  const latestToken = new Map<string, number>();
  type Attempt = { token: number; value: string | null; write: Write };
  // In the order recorded; a key's newest failed write, kept for the retry.
  const failures = new Map<string, Attempt & { error: unknown }>();

  // `next` names the write when its turn comes, or null when there is none left to run.
  const enqueue = (name: string, next: () => Attempt | null): Promise<boolean> => {
    const previous = chains.get(name) ?? Promise.resolve(true);
    const turn = previous
      .catch(() => false)
      .then(async () => {
        const attempt = next();
        if (attempt === null) return false;
        const { token, value, write } = attempt;
        if (committed.has(name) && committed.get(name) === value) return false;
        try {
          await write();
        } catch (error) {
          // What is on disk is no longer known: a later write of the old text
          // must really write, not be skipped as unchanged.
          committed.delete(name);
          if (latestToken.get(name) === token) {
            failures.delete(name);
            failures.set(name, { error, token, value, write });
          }
          throw error;
        }
        committed.set(name, value);
        const failed = failures.get(name);
        if (failed !== undefined && failed.token <= token) failures.delete(name);
        return true;
      });
    chains.set(name, turn);
    const forget = () => {
      if (chains.get(name) === turn) chains.delete(name);
    };
    turn.then(forget, forget);
    return turn;
  };

  const persist = (name: string, value: string | null, write: Write): Promise<boolean> => {
    if (!isImmediatePersistKey(name)) {
      return Promise.reject(new Error(`Persist coordinator received non-immediate key: ${name}`));
    }
    nextToken += 1;
    const token = nextToken;
    latestToken.set(name, token);
    return enqueue(name, () => ({ token, value, write }));
  };

  // The failed write to run again is looked up when the retry's turn comes,
  // after every write of the key issued before it has settled: a newer write
  // that succeeded leaves nothing to retry, one that failed is the one retried,
  // and an older text never goes back over a newer one.
  const retry = (name: string): Promise<boolean> =>
    enqueue(name, () => {
      const failed = failures.get(name);
      if (failed === undefined || latestToken.get(name) !== failed.token) return null;
      return failed;
    });

  const settle = async () => {
    while (chains.size > 0) await Promise.allSettled([...chains.values()]);
  };

  return {
    seed(name, value) {
      // A read after a failed write sees the facility's memory, not the file:
      // it must not turn the failed text into a committed one.
      if (isImmediatePersistKey(name) && !failures.has(name)) committed.set(name, value);
    },
    persist,
    async flush() {
      await settle();
      for (const name of [...failures.keys()]) await retry(name).catch(() => undefined);
      await settle();
      const first = failures.values().next();
      if (!first.done) throw first.value.error;
    },
  };
}

interface NativeStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
}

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

export interface DesktopStorage {
  getItem(name: string): Promise<NativeResult<string | null>>;
  setItem(name: string, value: string): Promise<NativeResult<void>>;
  removeItem(name: string): Promise<NativeResult<void>>;
  /** After it answers success, every value written before the call is in the file. */
  flush(): Promise<NativeResult<void>>;
}

export interface DesktopStorageOptions {
  readonly file?: string;
  readonly debounceMs?: number;
}

export function createDesktopStorage(options: DesktopStorageOptions = {}): DesktopStorage {
  const file = options.file ?? DESKTOP_STORAGE_FILE;
  const debounceMs = options.debounceMs ?? SAVE_DEBOUNCE_MS;
  const coordinator = createPersistWriteCoordinator();
  let loaded: Promise<NativeStore> | null = null;
  let pending: NativeStore | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const store = (): Promise<NativeStore> => {
    loaded ??= (async () => {
      await unwrap(call('plugin:store|load', { path: file, defaults: {}, autoSave: false }, NONE));
      return nativeStore(file);
    })();
    const attempt = loaded;
    // A load that failed is forgotten, so the next operation loads again.
    attempt.catch(() => {
      if (loaded === attempt) loaded = null;
    });
    return attempt;
  };

  // A failed save leaves the store pending: the next save, timed or flushed,
  // writes it, and a flush never answers success while it is not written.
  // A save already on its way may still fail, so a caller waits for it
  // before it looks at what is pending, and saves again what it left.
  let saving: Promise<void> | null = null;
  const savePending = async () => {
    while (saving !== null) await saving.catch(() => undefined);
    const target = pending;
    if (target === null) return;
    pending = null;
    const save = target.save().catch((error: unknown) => {
      pending ??= target;
      throw error;
    });
    saving = save;
    try {
      await save;
    } finally {
      if (saving === save) saving = null;
    }
  };

  const scheduleSave = (target: NativeStore) => {
    pending = target;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      savePending().catch((error) => nativeLog('warn', `[STORAGE] Deferred save failed: ${nativeErrorText(error)}`));
    }, debounceMs);
  };

  const attempt = async <T>(run: () => Promise<T>): Promise<NativeResult<T>> => {
    try {
      return ok(await run());
    } catch (error) {
      return err(nativeErrorText(error));
    }
  };

  return {
    getItem: (name) =>
      attempt(async () => {
        const value = await (await store()).get(name);
        coordinator.seed(name, value);
        nativeLog('debug', `[STORAGE] getItem(${name}): ${typeof value === 'string' && value !== '' ? 'found' : 'null'}`);
        return value;
      }),
    setItem: (name, value) =>
      attempt(async () => {
        const target = await store();
        if (isImmediatePersistKey(name)) {
          const wrote = await coordinator.persist(name, value, async () => {
            await target.set(name, value);
            await target.save();
          });
          nativeLog('debug', `[STORAGE] setItem(${name}): ${wrote ? 'persisted' : 'unchanged'}`);
          return;
        }
        await target.set(name, value);
        scheduleSave(target);
        nativeLog('debug', `[STORAGE] setItem(${name}): persisted`);
      }),
    removeItem: (name) =>
      attempt(async () => {
        const target = await store();
        if (isImmediatePersistKey(name)) {
          await coordinator.persist(name, null, async () => {
            await target.delete(name);
            await target.save();
          });
        } else {
          await target.delete(name);
          // The removal rides on a save of everything: cancel the timer it replaces.
          if (timer !== null) clearTimeout(timer);
          timer = null;
          pending = target;
          await savePending();
        }
        nativeLog('debug', `[STORAGE] removeItem(${name}): deleted`);
      }),
    flush: () =>
      attempt(async () => {
        await coordinator.flush();
        if (timer !== null) clearTimeout(timer);
        timer = null;
        await savePending();
      }),
  };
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
