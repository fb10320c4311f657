// The account dialog, which the account module fills, and the sign-in block it
// clones into that content.
import { AUTH_UNLOCK_TEMPLATE_HTML } from './auth-unlock-template';
import { CloseButton } from './close-button';

export function AccountDialog() {
  return (
    <dialog id="account-modal" className="modal" aria-labelledby="account-modal-title">
      <div className="modal-content">
        <div className="modal-header account-modal-header">
          <div className="modal-header-row">
            <h2 id="account-modal-title">
              <span id="account-modal-title-text" data-i18n="account.title">
                Manage account
              </span>
            </h2>
            <CloseButton id="account-close-btn" labelKey="account.closeDialog" label="Close account dialog" />
          </div>
        </div>
        <div id="account-modal-content" />
      </div>
    </dialog>
  );
}

export function AuthUnlockTemplate() {
  // Template content must live in the template's document fragment, which only markup parsing fills.
  return <template id="auth-unlock-template" dangerouslySetInnerHTML={{ __html: AUTH_UNLOCK_TEMPLATE_HTML }} />;
}
