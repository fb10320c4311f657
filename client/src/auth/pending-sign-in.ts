// A link that signs in switches the account, so it is acted on only while a
// sign-in this app started waits for it: otherwise any web page or local
// program could sign the user into an account of its choosing by opening a
// link. What the app started is kept here, under a key of its own in the
// store file, from the moment it starts a sign-in until that ends, so a
// sign-in finished in the browser after a slow second step, or after a
// restart, still completes; the backend bounds how long its half stays valid.
//
// A browser sign-in's callback carries a code that only the verifier the auth
// library stored at the start can exchange. An e-mail link's token hash is
// bound to nothing, so it is taken only when the app itself sent the e-mail.
import { AUTH_STORAGE_KEY } from '../lib/supabase';
import { createHostStorage } from '../lib/host-facade';

/** The app's own record of the sign-in it started. */
export const PENDING_SIGN_IN_KEY = 'snipdock-pending-sign-in';

export type SignInMethod = 'browser' | 'email';

export interface StartedSignIn {
  readonly method: SignInMethod;
  /** The auth library's id of the verifier it stored for this sign-in, when it gave one. */
  readonly flowId: string | null;
}

export interface PendingSignIn {
  /** Records a sign-in the app has just started; one started before it can no longer finish. */
  start(signIn: StartedSignIn): Promise<void>;
  /** The sign-in started here and not ended yet, or null. */
  current(): Promise<StartedSignIn | null>;
  /** The sign-in completed or can no longer finish: no further link is awaited. */
  end(): Promise<void>;
}

export interface SignInStorage {
  getItem(key: string): string | null | Promise<string | null>;
  setItem(key: string, value: string): void | Promise<void>;
  removeItem(key: string): void | Promise<void>;
}

// Where the auth library keeps a started sign-in's verifier: a slot per
// flow, the list of flows it has slots for, and a copy of the newest
// verifier under a fixed key; values are JSON texts. A code exchange that
// names its flow clears that flow's entries; a flow that ends any other way
// (given up, replaced by a newer one) leaves them behind.
const flowSlotKey = (flowId: string) => `${AUTH_STORAGE_KEY}-flow-${flowId}-code-verifier`;
const FLOW_LIST_KEY = `${AUTH_STORAGE_KEY}-flows-code-verifier`;
const NEWEST_VERIFIER_KEY = `${AUTH_STORAGE_KEY}-code-verifier`;

function parseJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function parseStarted(text: string | null): StartedSignIn | null {
  const value = parseJson(text);
  if (typeof value !== 'object' || value === null) return null;
  const { method, flowId } = value as Record<string, unknown>;
  if (method !== 'browser' && method !== 'email') return null;
  if (flowId !== null && typeof flowId !== 'string') return null;
  return { method, flowId };
}

async function forgetFlowVerifier(storage: SignInStorage, flowId: string): Promise<void> {
  const slot = await storage.getItem(flowSlotKey(flowId));
  await storage.removeItem(flowSlotKey(flowId));
  const flows = parseJson(await storage.getItem(FLOW_LIST_KEY));
  if (Array.isArray(flows) && flows.includes(flowId)) {
    const rest = flows.filter((id) => id !== flowId);
    if (rest.length > 0) await storage.setItem(FLOW_LIST_KEY, JSON.stringify(rest));
    else await storage.removeItem(FLOW_LIST_KEY);
  }
  // The copy belongs to this flow only while it holds this flow's verifier.
  if (slot !== null && slot === (await storage.getItem(NEWEST_VERIFIER_KEY))) await storage.removeItem(NEWEST_VERIFIER_KEY);
}

export function createPendingSignIn(storage: SignInStorage): PendingSignIn {
  const read = async (): Promise<StartedSignIn | null> => {
    try {
      return parseStarted(await storage.getItem(PENDING_SIGN_IN_KEY));
    } catch {
      // Unreadable counts as nothing started: a link is refused, not acted on blindly.
      return null;
    }
  };
  const forget = async (signIn: StartedSignIn | null) => {
    if (signIn?.flowId) await forgetFlowVerifier(storage, signIn.flowId);
  };
  return {
    async start(signIn) {
      const earlier = await read();
      if (earlier?.flowId !== signIn.flowId) await forget(earlier);
      await storage.setItem(PENDING_SIGN_IN_KEY, JSON.stringify({ method: signIn.method, flowId: signIn.flowId }));
    },
    current: read,
    async end() {
      const started = await read();
      await storage.removeItem(PENDING_SIGN_IN_KEY);
      await forget(started);
    },
  };
}

export const pendingSignIn = createPendingSignIn(createHostStorage());
