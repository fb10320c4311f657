// The list of actions for one note; the notes module fills it.

export function EntryActionsDialog() {
  return (
    <dialog id="entry-actions-modal" className="modal" aria-labelledby="entry-actions-modal-title">
      <div className="modal-content entry-actions-modal-content">
        <h2 id="entry-actions-modal-title" className="visually-hidden" data-i18n="dialogs.entryActions">
          Note actions
        </h2>
        <ul id="entry-actions-modal-content" className="entry-actions-list" />
      </div>
    </dialog>
  );
}
