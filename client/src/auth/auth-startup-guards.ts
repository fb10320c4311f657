// Small comparisons of account ids shared by the auth service and the
// account manager; undefined means nothing was applied yet.

export function isSameUser(currentUserId: string | null | undefined, nextUserId: string | null | undefined): boolean {
  return currentUserId === nextUserId;
}

export function hasAuthUserChanged(previousUserId: string | null | undefined, nextUserId: string | null): boolean {
  return previousUserId === undefined || previousUserId !== nextUserId;
}
