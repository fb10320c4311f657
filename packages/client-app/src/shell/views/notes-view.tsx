// The Quick Notes view: an empty container the notes module fills.

export function NotesView() {
  return (
    <div id="notes-view" className="view-container">
      <div id="content-container">
        <div id="notes-content" className="container" />
      </div>
    </div>
  );
}
