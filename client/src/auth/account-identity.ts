// The account identity the auth service keeps: the published account the
// client sees, the account the backend last announced, and a generation that
// rises at every change of account and never falls. Leases are measured
// against it.
import {
  createSharedClientAccountLease,
  type SharedClientAccountIdentity,
  type SharedClientAccountLease,
} from '../shared-account-lease';
import { isAuthExecutionBoundaryLeaseActive } from './auth-execution-boundary';

export interface PublishedAccount {
  readonly id: string;
  readonly email?: string | null;
  readonly createdAt?: string | null;
}

export interface AccountIdentity {
  /** At the arrival of every auth event, before anything else handles it. */
  observe(sessionUserId: string | null): void;
  /** Only inside a boundary operation. */
  publish(account: PublishedAccount | null): void;
  /** Only inside a boundary operation: shutdown and a completed local sign-out. */
  clear(): void;
  captureAccountLease(): SharedClientAccountLease;
  current(): SharedClientAccountIdentity;
  publishedAccount(): PublishedAccount | null;
  generation(): number;
}

export function createAccountIdentity(): AccountIdentity {
  let currentUser: PublishedAccount | null = null;
  // undefined until the first auth event or clearing after start-up.
  let lastObservedAuthUserId: string | null | undefined = undefined;
  let authAccountGeneration = 0;

  const publishedId = () => currentUser?.id ?? null;
  const current = (): SharedClientAccountIdentity => ({ userId: publishedId(), generation: authAccountGeneration });

  return {
    observe(sessionUserId) {
      const previous = lastObservedAuthUserId === undefined ? publishedId() : lastObservedAuthUserId;
      if (previous !== sessionUserId) authAccountGeneration += 1;
      lastObservedAuthUserId = sessionUserId;
    },
    publish(account) {
      currentUser = account;
    },
    clear() {
      if (currentUser !== null) authAccountGeneration += 1;
      currentUser = null;
      lastObservedAuthUserId = null;
    },
    captureAccountLease() {
      const expected: SharedClientAccountIdentity = {
        userId: lastObservedAuthUserId === undefined ? publishedId() : lastObservedAuthUserId,
        generation: authAccountGeneration,
      };
      return createSharedClientAccountLease(expected, current, isAuthExecutionBoundaryLeaseActive);
    },
    current,
    publishedAccount: () => currentUser,
    generation: () => authAccountGeneration,
  };
}
