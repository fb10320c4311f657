// The note and prompt action handlers, the note editor and the account's
// session check start after the input routing is wired, each at its own
// start. They join here; the routing asks for them at every event, so until
// one has joined it does without it and says so in the log.

/** A note or prompt action handler: answers true when it has taken the action. */
export interface EntryActionHandler {
  handleAction(action: string, element: HTMLElement): boolean | Promise<boolean>;
}

export interface PromptActionHandler extends EntryActionHandler {
  /** Registers the prompt row's Enter action; run once by the event manager's start. */
  initialize(): void;
}

interface RegistrationSeams {
  promptActionHandler: PromptActionHandler;
  noteActionHandler: EntryActionHandler;
  noteEditorOpener: () => void | Promise<void>;
  sessionCheck: () => Promise<void>;
}

const seams: { [Name in keyof RegistrationSeams]: RegistrationSeams[Name] | null } = {
  promptActionHandler: null,
  noteActionHandler: null,
  noteEditorOpener: null,
  sessionCheck: null,
};

function register<Name extends keyof RegistrationSeams>(name: Name, value: RegistrationSeams[Name]): () => void {
  seams[name] = value;
  return () => {
    if (seams[name] === value) seams[name] = null;
  };
}

export const registerPromptActionHandler = (handler: PromptActionHandler) => register('promptActionHandler', handler);
export const registerNoteActionHandler = (handler: EntryActionHandler) => register('noteActionHandler', handler);
export const registerNoteEditorOpener = (open: () => void | Promise<void>) => register('noteEditorOpener', open);
export const registerSessionCheck = (check: () => Promise<void>) => register('sessionCheck', check);

/**
 * The seams nothing has filled. A seam left empty fails quietly (a focus that
 * checks no session, a row action that does nothing), so the running client
 * must have none.
 */
export const unfilledRegistrationSeams = (): Array<keyof RegistrationSeams> =>
  (Object.keys(seams) as Array<keyof RegistrationSeams>).filter((name) => seams[name] === null);

/** What has joined under a seam, or null while nothing has. */
export const registeredSeam = <Name extends keyof RegistrationSeams>(name: Name): RegistrationSeams[Name] | null => seams[name];
