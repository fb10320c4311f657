// Draws the account dialog's content from the cached account state: the
// provider buttons while signed out, the e-mail and a sign-out button while
// signed in. It keeps no state; the dialog redraws it on every change.
import { t, updateDOMTranslations } from '../i18n';
import { queryChild } from '../lib/dom-query';
import logger from '../logger';

export interface AccountDialogState {
  readonly isAuthenticated: boolean;
  readonly email: string | null;
}

export interface AccountDialogActions {
  onGoogleSignIn(): Promise<void>;
  onAppleSignIn(): Promise<void>;
  onSignOut(): Promise<void>;
}

function drawHeader(dialog: HTMLDialogElement, state: AccountDialogState): void {
  const header = dialog.querySelector('.modal-header');
  const title = header ? queryChild(header, '', 'h2') : null;
  if (title) {
    title.querySelector('#account-modal-title-text')?.setAttribute('data-i18n', state.isAuthenticated ? 'account.title' : 'account.signInTitle');
    updateDOMTranslations(title);
  }
  header?.querySelector('p.modal-subtitle')?.remove();
  const subtitle = state.isAuthenticated ? (state.email ?? '') : t('account.signInMessage');
  if (header && subtitle !== '') {
    const paragraph = document.createElement('p');
    paragraph.className = 'modal-subtitle';
    // Text, never markup: the e-mail comes from the backend.
    paragraph.textContent = subtitle;
    header.append(paragraph);
  }
}

function drawSignIn(container: HTMLElement, actions: AccountDialogActions): void {
  const template = document.getElementById('auth-unlock-template');
  if (!(template instanceof HTMLTemplateElement)) {
    logger.warn('[ACCOUNT_DIALOG] Auth unlock template not found');
    return;
  }
  const clone = template.content.cloneNode(true) as DocumentFragment;
  const part = (name: string) => clone.querySelector<HTMLElement>(`[data-auth-element="${name}"]`);
  // Shown through the attribute; the stylesheet lays the parts out.
  const title = part('title');
  if (title) title.hidden = false;
  const buttons = part('oauth-buttons');
  if (buttons) buttons.hidden = false;
  part('text')?.remove();
  const google = part('google-button') as HTMLButtonElement | null;
  const apple = part('apple-button') as HTMLButtonElement | null;
  if (google && apple) {
    const wire = (clicked: HTMLButtonElement, run: () => Promise<void>) => {
      clicked.addEventListener('click', () => {
        google.disabled = true;
        apple.disabled = true;
        const icon = clicked.querySelector<HTMLElement>('.icon-wrapper');
        if (icon) icon.hidden = true;
        const label = clicked.querySelector('span');
        if (label) label.textContent = t('account.signingIn');
        clicked.classList.add('loading-pulse');
        void run();
      });
    };
    wire(google, actions.onGoogleSignIn);
    wire(apple, actions.onAppleSignIn);
  }
  updateDOMTranslations(clone);
  container.append(clone);
}

function drawSignedIn(container: HTMLElement, actions: AccountDialogActions): void {
  const column = document.createElement('div');
  column.className = 'account-dialog-column';
  const group = document.createElement('div');
  group.className = 'account-dialog-buttons';
  const row = document.createElement('div');
  row.className = 'account-dialog-row';
  const signOut = document.createElement('button');
  signOut.type = 'button';
  signOut.className = 'btn btn-text account-sign-out-btn';
  signOut.setAttribute('data-i18n', 'settings.account.signOut');
  signOut.textContent = t('settings.account.signOut');
  signOut.addEventListener('click', () => void actions.onSignOut());
  row.append(signOut);
  group.append(row);
  column.append(group);
  updateDOMTranslations(column);
  container.append(column);
}

export function renderAccountDialog(dialog: HTMLDialogElement, container: HTMLElement, state: AccountDialogState, actions: AccountDialogActions): void {
  container.replaceChildren();
  drawHeader(dialog, state);
  if (state.isAuthenticated) drawSignedIn(container, actions);
  else drawSignIn(container, actions);
}
