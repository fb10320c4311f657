// The part of the crash-report SDK this client calls, as a chunk of its own:
// naming the functions (never the SDK's whole namespace) keeps the rest of
// the SDK out of the build, and `lib/sentry` loads this once the client is
// interactive or a report has to go out.
export { addBreadcrumb, captureException, captureMessage, init, startInactiveSpan, startSpan } from '@sentry/browser';
