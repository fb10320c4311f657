// The notes view's renderer for the bench, bundled into the real app's page:
// the same list machinery, drawn into a container of the bench's own, and the
// virtualiser's own account of every row the list holds.
export { renderNotesView } from '../../../client/src/scratchpad/notes-view-renderer';
export { getVirtualizedItemKeys } from '../../../client/src/ui/list-virtualizer';
