// The account a piece of work is for, and whether it still is the signed-in
// one. Leases are plain records: nothing registers or releases them.

export interface SharedClientAccountIdentity {
  readonly userId: string | null;
  readonly generation: number;
}

export interface SharedClientAccountLease {
  readonly userId: string | null;
  isCurrent(): boolean;
  isStrictlyCurrent(): boolean;
}

/**
 * Where the boundary keeps its activity count on a lease. Registered
 * process-wide, so two copies of this module (two bundles in one page) agree.
 */
export const AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE: unique symbol = Symbol.for(
  'snipdock.auth.execution-boundary.lease-active',
);

export function isSharedClientAccountIdentityCurrent(
  expected: SharedClientAccountIdentity,
  current: SharedClientAccountIdentity,
): boolean {
  return expected.userId === current.userId && expected.generation === current.generation;
}

export function createSharedClientAccountLease(
  expected: SharedClientAccountIdentity,
  getCurrent: () => SharedClientAccountIdentity,
  isBoundaryActive?: (lease: SharedClientAccountLease) => boolean,
): SharedClientAccountLease {
  const frozen = Object.freeze({ userId: expected.userId, generation: expected.generation });
  const isStrictlyCurrent = () => isSharedClientAccountIdentityCurrent(frozen, getCurrent());
  // Not frozen: the boundary writes its count onto this very object, so every
  // holder of the lease sees it.
  const lease: SharedClientAccountLease = {
    userId: frozen.userId,
    isStrictlyCurrent,
    isCurrent: () => (isBoundaryActive === undefined ? isStrictlyCurrent() : isStrictlyCurrent() || isBoundaryActive(lease)),
  };
  Object.defineProperty(lease, 'userId', { value: frozen.userId, writable: false, enumerable: true });
  return lease;
}
