import { describe, expect, it } from 'vitest';
import { createEditorDismissalGuard, type EditorDismissalGuard } from './editor-dismissal';

/** An editor whose discard question stays open until the test answers it. */
function editor(initial = 'draft') {
  const state = { draft: initial, open: true, closes: 0, questions: 0 };
  const answers: { resolve: (yes: boolean) => void; reject: (error: Error) => void }[] = [];
  const guard: EditorDismissalGuard = createEditorDismissalGuard({
    readDraft: () => state.draft,
    isOpen: () => state.open,
    close: () => {
      state.closes += 1;
      state.open = false;
    },
    confirmDiscard: () => {
      state.questions += 1;
      return new Promise<boolean>((resolve, reject) => answers.push({ resolve, reject }));
    },
  });
  return {
    state,
    guard,
    /** Answers the latest question, or the one asked at `index`. */
    answer: (yes: boolean, index = answers.length - 1) => answers[index]!.resolve(yes),
    fail: (error: Error) => answers.at(-1)!.reject(error),
  };
}

type Editor = ReturnType<typeof editor>;

describe('editor dismissal guard', () => {
  it('closes at once when nothing changed, without asking', async () => {
    const e = editor();
    await e.guard.requestDismiss();
    expect(e.state).toMatchObject({ open: false, closes: 1, questions: 0 });
  });

  it('does nothing for an editor that is not open', async () => {
    const e = editor();
    e.state.open = false;
    e.state.draft = 'changed';
    await e.guard.requestDismiss();
    expect(e.state).toMatchObject({ closes: 0, questions: 0 });
  });

  it('the filled content marked clean is the new unchanged state', async () => {
    const e = editor('');
    e.state.draft = 'loaded for editing';
    e.guard.markClean();
    await e.guard.requestDismiss();
    expect(e.state).toMatchObject({ closes: 1, questions: 0 });
  });

  // Each race: the draft was changed, dismissal asked, then `meanwhile` runs
  // while the question is open, then the user answers.
  const races: {
    name: string;
    meanwhile: (e: Editor, asking: Promise<void>[]) => void;
    answer: boolean;
    closes: number;
    open: boolean;
  }[] = [
    { name: 'yes discards and closes', meanwhile: () => undefined, answer: true, closes: 1, open: false },
    { name: 'no keeps the editor open with the changes', meanwhile: () => undefined, answer: false, closes: 0, open: true },
    {
      name: 'a second Escape while asking asks nothing more, and yes closes once',
      meanwhile: (e, asking) => asking.push(e.guard.requestDismiss()),
      answer: true,
      closes: 1,
      open: false,
    },
    {
      name: 'a save during the question (closed and marked clean): a late yes closes nothing further',
      meanwhile: (e) => {
        e.state.open = false;
        e.state.closes += 1;
        e.guard.markClean();
      },
      answer: true,
      closes: 1,
      open: false,
    },
    {
      name: 'a save that keeps the editor open: a late yes does not close it',
      meanwhile: (e) => e.guard.markClean(),
      answer: true,
      closes: 0,
      open: true,
    },
    {
      name: 'a change typed after the question: yes does not close',
      meanwhile: (e) => {
        e.state.draft = 'changed further';
      },
      answer: true,
      closes: 0,
      open: true,
    },
    {
      name: 'the editor closed some other way: yes does not close it again',
      meanwhile: (e) => {
        e.state.open = false;
      },
      answer: true,
      closes: 0,
      open: false,
    },
  ];

  it.each(races)('$name', async ({ meanwhile, answer, closes, open }) => {
    const e = editor();
    e.state.draft = 'changed';
    const asking = [e.guard.requestDismiss()];
    meanwhile(e, asking);
    e.answer(answer);
    await Promise.all(asking);
    expect(e.state.questions).toBe(1);
    expect(e.state.closes).toBe(closes);
    expect(e.state.open).toBe(open);
  });

  it('after a no, or a question that failed, the next request asks again', async () => {
    const e = editor();
    e.state.draft = 'changed';
    const first = e.guard.requestDismiss();
    e.answer(false);
    await first;
    const second = e.guard.requestDismiss();
    e.fail(new Error('dialog facility gone'));
    await expect(second).rejects.toThrow('dialog facility gone');
    const third = e.guard.requestDismiss();
    e.answer(true);
    await third;
    expect(e.state).toMatchObject({ questions: 3, closes: 1, open: false });
  });

  it('a late yes to a question asked before a save neither closes nor ends the newer question', async () => {
    const e = editor();
    e.state.draft = 'changed';
    const stale = e.guard.requestDismiss();
    e.guard.markClean();
    e.state.draft = 'changed again';
    const fresh = e.guard.requestDismiss();
    expect(e.state.questions).toBe(2);
    e.answer(true, 0);
    await stale;
    expect(e.state).toMatchObject({ open: true, closes: 0 });
    // The newer question is still the one in progress: no third question.
    await e.guard.requestDismiss();
    expect(e.state.questions).toBe(2);
    e.answer(true, 1);
    await fresh;
    expect(e.state).toMatchObject({ open: false, closes: 1 });
  });
});
