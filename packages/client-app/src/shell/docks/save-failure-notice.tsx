// The notice above the docks that tells the user their latest changes are
// not on disk. The notes and prompts modules show it while saves fail.
import { Button } from '@snipdock/ui';

export function SaveFailureNotice() {
  return (
    <div id="save-failure-notice" className="save-failure-notice" role="alert" hidden>
      <p id="save-failure-notice-text" data-i18n="saveStatus.failed">
        Couldn&apos;t save your latest changes. They stay in this window only until a save succeeds, so don&apos;t close
        SnipDock yet.
      </p>
      <Button unstyled type="button" id="save-failure-retry" className="btn btn-text" data-i18n="saveStatus.retry">
        Try again
      </Button>
    </div>
  );
}
