// The page's one account identity. The auth service, once it exists, observes
// and publishes through it; everything account-dependent takes its lease here,
// so every lease of the page is measured against the same generation. Until
// something publishes an account the page works signed out.
import { createAccountIdentity, type AccountIdentity } from './account-identity';
import type { SharedClientAccountLease } from '../shared-account-lease';

export const pageAccountIdentity: AccountIdentity = createAccountIdentity();

export function captureAccountLease(): SharedClientAccountLease {
  return pageAccountIdentity.captureAccountLease();
}
