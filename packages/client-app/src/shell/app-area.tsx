// The workspace under the title bar: the three views, of which the view
// module shows one (data-view), and the clipboard docks beneath them.
import { QuickAddDock } from './docks/quick-add-dock';
import { QuickPromptDock } from './docks/quick-prompt-dock';
import { SaveFailureNotice } from './docks/save-failure-notice';
import { NotesView } from './views/notes-view';
import { PromptsView } from './views/prompts-view';
import { SettingsView } from './views/settings-view';

export function AppArea() {
  return (
    <div id="app" data-i18n-aria="notes.mainAria" aria-label="Quick Notes workspace" data-view="prompts">
      <div className="app-scroll">
        <div className="app-inner">
          <div
            id="search-results-announcement"
            className="visually-hidden"
            role="status"
            aria-live="polite"
            aria-atomic="true"
          />
          <NotesView />
          <PromptsView />
          <SettingsView />
        </div>
      </div>
      <div className="app-dock">
        <div className="app-dock-inner">
          <SaveFailureNotice />
          <QuickPromptDock />
          <QuickAddDock />
        </div>
      </div>
    </div>
  );
}
