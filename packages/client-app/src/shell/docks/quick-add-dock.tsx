// The dock under the views that saves the current clipboard as a note.
import { Button } from '@snipdock/ui';
import { PlusGlyph } from '../glyphs';

export function QuickAddDock() {
  return (
    <div id="quick-add-container" className="current-clipboard-dock">
      <section
        id="quick-add-preview"
        className="current-clipboard-preview is-empty"
        aria-live="polite"
        aria-atomic="true"
        data-i18n-aria="quickAdd.previewLabel"
        aria-label="Current clipboard"
      >
        <div id="quick-add-preview-content" className="current-clipboard-preview-content">
          <p className="current-clipboard-preview-text" data-i18n="quickAdd.previewEmpty">
            Copy something first, then add it to Quick Notes.
          </p>
        </div>
      </section>
      <div id="quick-add-status" className="quick-add-status" role="alert" hidden />
      <form id="quick-add-form" className="quick-add-form">
        <Button
          unstyled
          type="submit"
          id="quick-add-submit"
          className="btn btn-primary quick-add-submit"
          disabled
          data-i18n-title="quickAdd.submit"
          title="Add current clipboard as a note"
          data-i18n-aria="quickAdd.submit"
          aria-label="Add current clipboard as a note"
        >
          <span id="quick-add-submit-label" data-i18n="quickAdd.addHint">
            Save the current clipboard to Quick Notes
          </span>
          <PlusGlyph />
        </Button>
      </form>
    </div>
  );
}
