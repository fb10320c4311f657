// One bundle for the page: the form dialog wiring and the error alert, over a
// runtime host of the bundle's own whose discard question the suite answers.
// The page's own client keeps its host; this copy of the binding is separate.
import { hostSuccess, type HostRequest } from '@snipdock/client-app/host';
import { bindSnipDockRuntimeHost } from '../../../client/src/hosts/runtime-host';
import { hostAnswering } from '../../../client/src/test-support/host-answering';
import { setupModal } from '../../../client/src/ui/modal-helper';
import { showErrorAlert } from '../../../client/src/ui/error-alert';

export { setupModal, showErrorAlert };

const pending: ((yes: boolean) => void)[] = [];
export const questions: string[] = [];

/** Answers the oldest open discard question; false when none is open. */
export function answer(yes: boolean): boolean {
  const next = pending.shift();
  next?.(yes);
  return next !== undefined;
}

export async function bindQuestionHost(): Promise<void> {
  const { host } = await hostAnswering((request: HostRequest) => {
    if (request.type !== 'dialog.confirm') return hostSuccess(undefined);
    questions.push(request.title);
    return new Promise((resolve) => pending.push((yes) => resolve(hostSuccess(yes))));
  });
  bindSnipDockRuntimeHost(host);
}
