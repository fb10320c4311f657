// The page's only road to the native side. The desktop shell injects
// `__SNIPDOCK_INTERNALS__` before any page script runs; everything here is a thin,
// typed layer over it, so the rest of the client never touches globals.

export interface NativeEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/** How a binary reply is taken: `into` may offer the buffer for its bytes, of exactly their size (any other is not used). */
export interface InvokeOptions {
  into?(size: number): ArrayBuffer | Promise<ArrayBuffer | null> | null;
}

interface NativeInternals {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent<unknown>) => void): Promise<UnlistenFn>;
  platform: string;
}

declare global {
  interface Window {
    __SNIPDOCK_INTERNALS__?: NativeInternals;
    __SNIPDOCK_DESKTOP__?: boolean;
    __SNIPDOCK_OS_PLATFORM__?: string;
  }
}

function internals(): NativeInternals {
  const bridge = typeof window === 'undefined' ? undefined : window.__SNIPDOCK_INTERNALS__;
  if (!bridge) {
    throw new Error('The desktop shell bridge is not available');
  }
  return bridge;
}

/** True when the page runs inside the SnipDock desktop shell. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window.__SNIPDOCK_DESKTOP__ === true && !!window.__SNIPDOCK_INTERNALS__;
}

/** The OS platform name the shell reports ("linux"), or null outside the shell. */
export function shellPlatform(): string | null {
  return isDesktopShell() ? (window.__SNIPDOCK_OS_PLATFORM__ ?? null) : null;
}

/** Turns whatever a native call rejected with into the plain text it carries. */
export function nativeErrorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Calls a native command. Arguments travel as JSON, or as raw bytes when given
 * a Uint8Array/ArrayBuffer. Rejects with the native side's plain error text
 * (always a string).
 */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown> | Uint8Array | ArrayBuffer, options?: InvokeOptions): Promise<T> {
  let bridge: NativeInternals;
  try {
    bridge = internals();
  } catch (error) {
    throw nativeErrorText(error);
  }
  try {
    return (await (options ? bridge.invoke(cmd, args ?? {}, options) : bridge.invoke(cmd, args ?? {}))) as T;
  } catch (error) {
    throw nativeErrorText(error);
  }
}

/** The wire name of a facility command: "plugin:<facility>|<command>". */
export function pluginCommand(facility: string, command: string): string {
  return `plugin:${facility}|${command}`;
}

export function invokePlugin<T = unknown>(facility: string, command: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(pluginCommand(facility, command), args);
}

/**
 * Subscribes to a native event. The returned function unsubscribes without a
 * round trip to the native side.
 */
export async function listen<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
  let bridge: NativeInternals;
  try {
    bridge = internals();
  } catch (error) {
    throw nativeErrorText(error);
  }
  return bridge.listen(event, handler as (event: NativeEvent<unknown>) => void);
}
