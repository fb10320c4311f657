// Which records of a store are in its file. The stores replace a record on
// every change, never edit it, so a record is in the file exactly when it was
// among the records of the last write known to have reached it. A record not
// written yet is only called unsaved while the store's saves are failing:
// while they succeed it is on its way, and a save under way never shows as
// a failure.

export interface SavedRecords<T extends object> {
  /** The records now in the file: those of a write that succeeded, or of the load. */
  stored(records: readonly T[]): void;
  isSaved(record: T): boolean;
}

export function createSavedRecords<T extends object>(saveFailing: () => boolean): SavedRecords<T> {
  let inFile = new WeakSet<T>();
  return {
    stored(records) {
      inFile = new WeakSet(records);
    },
    isSaved: (record) => !saveFailing() || inFile.has(record),
  };
}
