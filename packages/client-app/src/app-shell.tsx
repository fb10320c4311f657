// The static element tree of the whole interface. It is rendered once per
// mount; after that, modules find their elements by id and change them in place,
// so every id, class and data attribute under shell/ is part of the client's
// contract. Texts carry their translation keys; the English defaults are what
// the user sees until the translator has run.
import type { SnipDockPresentationProfile } from './protocol';
import { AppArea } from './shell/app-area';
import { AccountDialog, AuthUnlockTemplate } from './shell/dialogs/account-dialog';
import { EntryActionsDialog } from './shell/dialogs/entry-actions-dialog';
import { NoteDialog } from './shell/dialogs/note-dialog';
import { PromptDialog } from './shell/dialogs/prompt-dialog';
import { LoadingOverlay } from './shell/loading-overlay';
import { TitleBar } from './shell/title-bar';

export interface SnipDockShellProps {
  readonly profile: SnipDockPresentationProfile;
}

export function SnipDockShell({ profile }: SnipDockShellProps) {
  return (
    <>
      <LoadingOverlay />
      <main>
        <TitleBar profile={profile} />
        <AppArea />
      </main>
      <AccountDialog />
      <AuthUnlockTemplate />
      <EntryActionsDialog />
      <NoteDialog />
      <PromptDialog />
    </>
  );
}
