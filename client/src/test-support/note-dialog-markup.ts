// The note dialog's elements as the shell renders them, without its texts.
export const NOTE_DIALOG_MARKUP = `
  <dialog id="note-modal" data-mode="add">
    <h2 id="note-modal-title"></h2><p id="note-modal-description"></p>
    <button id="note-modal-close-btn" type="button"></button>
    <form id="note-form"><textarea id="note-content"></textarea><button type="submit" id="note-submit-btn"></button></form>
  </dialog>`;
