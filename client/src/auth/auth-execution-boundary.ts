// One page-wide first-in-first-out queue for the final step of
// account-dependent work and for every change of the published account, so
// the two never interleave. Not re-entrant: an operation that waits for another
// boundary call waits for itself.
import { AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE } from '../shared-account-lease';

export interface AuthExecutionLease {
  isCurrent(): boolean;
}

type Marked = AuthExecutionLease & { [AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE]?: number };

// The tail never fails: a failed predecessor must not stop its successors.
let boundaryTail: Promise<void> = Promise.resolve();

export function isAuthExecutionBoundaryLeaseActive(lease: AuthExecutionLease): boolean {
  return ((lease as Marked)[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE] ?? 0) > 0;
}

function raise(lease: Marked): void {
  lease[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE] = (lease[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE] ?? 0) + 1;
}

function lower(lease: Marked): void {
  const next = (lease[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE] ?? 0) - 1;
  if (next > 0) lease[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE] = next;
  else delete lease[AUTH_EXECUTION_BOUNDARY_LEASE_ACTIVE];
}

export async function runAuthExecutionBoundary<T>(
  operation: () => T | Promise<T>,
  options: { accountLease?: AuthExecutionLease } = {},
): Promise<T> {
  const previous = boundaryTail;
  let release!: () => void;
  boundaryTail = new Promise<void>((resolve) => {
    release = resolve;
  });
  await previous;
  const lease = options.accountLease as Marked | undefined;
  let marked = false;
  try {
    if (lease !== undefined && lease.isCurrent() === true) {
      raise(lease);
      marked = true;
    }
    return await operation();
  } finally {
    if (marked) lower(lease!);
    release();
  }
}
