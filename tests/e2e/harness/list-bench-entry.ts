// The notes view's renderer for the bench, bundled into the real app's page:
// the same list machinery, drawn into a container of the bench's own.
export { renderNotesView } from '../../../client/src/scratchpad/notes-view-renderer';
