// A desktop-like host for the clipboard client's tests: a real validated host
// whose answers each test scripts, with the store file kept in memory.
import { hostFailure, hostSuccess, type HostFailureCode, type HostRequest, type HostResult } from '@snipdock/client-app';
import { hostAnswering } from './host-answering';

export type Answer = HostResult<unknown> | Promise<HostResult<unknown>>;

export interface ClipboardHostScript {
  /** Answers one request type; unscripted types get the defaults below. */
  answer: Partial<Record<HostRequest['type'], (request: HostRequest) => Answer>>;
  /** The store file's values by key. */
  readonly values: Map<string, string>;
}

export const fail = (code: HostFailureCode, message: string, retryable = false) => hostFailure(code, message, retryable);

/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, no) => {
    resolve = ok;
    reject = no;
  });
  return { promise, resolve, reject };
}

function defaultAnswer(request: HostRequest, values: Map<string, string>): HostResult<unknown> {
  switch (request.type) {
    case 'storage.read':
      return hostSuccess(values.get(request.key) ?? null);
    case 'storage.write':
      values.set(request.key, request.value);
      return hostSuccess(undefined);
    case 'storage.remove':
      values.delete(request.key);
      return hostSuccess(undefined);
    case 'app.info':
      return hostSuccess({ version: '0.4.9', platform: 'linux', deviceName: 'desk' });
    case 'accessibility.read':
    case 'accessibility.request':
    case 'dialog.confirm':
      return hostSuccess(true);
    case 'source.read':
      return hostSuccess(null);
    default:
      return hostSuccess(undefined);
  }
}

export async function clipboardHost(values: Record<string, string> = {}) {
  const script: ClipboardHostScript = { answer: {}, values: new Map(Object.entries(values)) };
  const { host, requests } = await hostAnswering((request) => {
    const scripted = script.answer[request.type];
    return scripted ? scripted(request) : defaultAnswer(request, script.values);
  });
  const ofType = <T extends HostRequest['type']>(type: T) =>
    requests.filter((request): request is Extract<HostRequest, { type: T }> => request.type === type);
  return { host, requests, script, ofType };
}

/**
 * After a zero timer: every promise chain that is ready has run. Not the
 * page's `nextTurn`, which posts a message so that no timer clamp applies.
 */
export function afterZeroTimer(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
