// Markup of the sign-in block that the account dialog clones. It lives in a
// template element, whose content fragment is filled only by markup parsing, so
// it is kept as fixed markup here rather than as rendered components. It holds
// no user content.
const GOOGLE_MARK =
  '<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 48 48" aria-hidden="true" focusable="false">' +
  '<path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"/>' +
  '<path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"/>' +
  '<path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"/>' +
  '<path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"/>' +
  '</svg>';

const APPLE_MARK =
  '<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="currentColor">' +
  '<path d="M16.37 12.6c-.03-2.6 2.12-3.85 2.22-3.91-1.21-1.77-3.09-2.01-3.76-2.04-1.6-.16-3.12.94-3.93.94-.81 0-2.06-.92-3.39-.89-1.74.03-3.35 1.01-4.25 2.57-1.81 3.14-.46 7.8 1.3 10.35.86 1.25 1.89 2.65 3.23 2.6 1.3-.05 1.79-.84 3.36-.84 1.57 0 2.01.84 3.38.81 1.4-.02 2.28-1.27 3.13-2.53.99-1.45 1.39-2.86 1.42-2.93-.03-.01-2.72-1.04-2.71-4.13zM13.79 4.96c.71-.87 1.2-2.07 1.06-3.27-1.03.04-2.28.69-3.02 1.55-.66.76-1.24 1.99-1.09 3.17 1.15.09 2.33-.59 3.05-1.45z"/>' +
  '</svg>';

export const AUTH_UNLOCK_TEMPLATE_HTML =
  '<div class="auth-unlock-container">' +
  '<p class="prompts-overlay-text" data-auth-element="text" data-i18n="prompts.unlock.signInMessage">Sign in to sync saved prompts and notes between devices.</p>' +
  '<div class="oauth-buttons" data-auth-element="oauth-buttons">' +
  '<button type="button" class="oauth-button google" data-auth-element="google-button">' +
  `<div class="icon-wrapper">${GOOGLE_MARK}</div>` +
  '<span data-i18n="auth.continueWithGoogle">Continue with Google</span>' +
  '</button>' +
  '<button type="button" class="oauth-button apple" data-auth-element="apple-button">' +
  `<div class="icon-wrapper">${APPLE_MARK}</div>` +
  '<span data-i18n="auth.continueWithApple">Continue with Apple</span>' +
  '</button>' +
  '</div>' +
  '</div>';
