import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import type { Session } from '@supabase/supabase-js';
import type { ClipboardSnapshot } from '../scratchpad/types';
import type { PasteTargetPin } from '../clipboard/clipboard-operations';
import type { SharedClientAccountLease } from '../shared-account-lease';
import { SnipDockAIProvider } from '../providers/snipdock/snipdock-provider';
import { CANCELLED_RESULT, createPromptExecutor, formatRateLimitMessage } from './prompt-executor';
import { createPromptApiService, validatePrompt } from './prompt-api-service';
import type { CompletionImagePayload } from './completion-config';
import type { PromptEntry } from './types';

const USER = 'user-1';

interface Desk {
  clipboard: ClipboardSnapshot | null;
  fetch(init: RequestInit): Promise<Response>;
  prepareImage?(dataUrl: string): Promise<CompletionImagePayload>;
  commitFails?: string;
  current?: () => boolean;
  sessionUser?: string | null;
  /** What the host names as the paste target when asked; a test may change it while a run is under way. */
  shownOver?: { pin: PasteTargetPin };
}

function desk(options: Desk) {
  const prompts = new Map<string, PromptEntry>([
    ['p1', { id: 'p1', timestamp: 1, description: 'Fix', content: 'Fix the grammar' }],
    ['p2', { id: 'p2', timestamp: 2, description: 'Shorten', content: 'Make it shorter' }],
  ]);
  const seen = {
    dialogs: [] as Array<[string, string]>,
    commits: [] as Array<[string, string]>,
    markers: [] as Array<[string, string]>,
    lines: [] as string[],
    bodies: [] as unknown[],
    pastedInto: [] as PasteTargetPin[],
    targetAsked: 0,
  };
  const line = (level: string) => (message: string) => seen.lines.push(`${level} ${message}`);
  const log = { debug: line('debug'), info: line('info'), warn: line('warn'), error: line('error') };
  const lease: SharedClientAccountLease = {
    userId: USER,
    isCurrent: () => (options.current ?? (() => true))(),
    isStrictlyCurrent: () => true,
  } as SharedClientAccountLease;
  const provider = () =>
    new SnipDockAIProvider({
      endpoint: 'https://website.test/api/completion/',
      getSession: async () => ({ access_token: 'token', user: { id: USER } }) as unknown as Session,
      handleRevokedSessionResponse: async () => false,
      fetch: (async (_url: string, init: RequestInit) => {
        seen.bodies.push(JSON.parse(String(init.body)));
        return options.fetch(init);
      }) as typeof fetch,
      logger: log,
    });
  const api = createPromptApiService({
    readClipboardNow: async () => options.clipboard,
    getCurrentClipboard: () => options.clipboard,
    getLanguage: () => 'en',
    createProvider: provider,
    prepareImage: options.prepareImage ?? (async () => ({ base64: 'SlBFRw==', mimeType: 'image/jpeg' })),
    logger: log,
  });
  const fail = (message: string) => {
    throw new Error(message);
  };
  const executor = createPromptExecutor({
    captureAccountLease: () => lease,
    getCachedUserId: () => USER,
    getPromptById: (id) => prompts.get(id),
    setExecuting: (id, isExecuting, handle) => {
      const prompt = prompts.get(id)!;
      prompts.set(id, { ...prompt, isExecuting, ...(handle === undefined ? { abortController: undefined } : { abortController: handle }) });
    },
    clearExecutingState: (id) => {
      const prompt = prompts.get(id);
      if (prompt === undefined) return;
      prompt.abortController?.abort();
      prompts.set(id, { ...prompt, isExecuting: false, abortController: undefined });
    },
    validatePrompt,
    executeApi: (prompt, o) => api.execute(prompt, o),
    getSessionUserId: async () => (options.sessionUser === undefined ? USER : options.sessionUser),
    runBoundary: (operation) => operation(),
    takePasteTarget: async () => {
      seen.targetAsked += 1;
      return options.shownOver?.pin;
    },
    copyTextAndPaste: async (text, target) => {
      if (options.commitFails) fail(options.commitFails);
      seen.commits.push(['copy-and-paste', text]);
      seen.pastedInto.push(target);
      return true;
    },
    writeTextDirect: async (text) => {
      if (options.commitFails) fail(options.commitFails);
      seen.commits.push(['copy', text]);
    },
    setLastPromptResultId: (id, text) => seen.markers.push([id, text]),
    showError: async (title, message) => void seen.dialogs.push([title, message]),
    logger: log,
  });
  return { executor, seen, prompts };
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const answer = (data: string) => async () => json(200, { data });
const text = (content: string): ClipboardSnapshot => ({ contentType: 'text', content });
const RUN_FAILED = "Smart Paste couldn't run";

describe('bad input and refused answers leave the clipboard as it was', () => {
  it.each([
    ['an empty prompt', '   ', text('some text'), answer('x'), "Prompt can't be empty", RUN_FAILED],
    ['a prompt of two characters', 'ab', text('some text'), answer('x'), 'Prompt too short (minimum 3 characters)', RUN_FAILED],
    ['a prompt over 20000 characters', 'x'.repeat(20001), text('some text'), answer('x'), 'Prompt too long (maximum 20000 characters)', RUN_FAILED],
    ['no clipboard', 'Fix it', null, answer('x'), 'Copy something to your clipboard, then try Smart Paste again.', RUN_FAILED],
    ['clipboard text of one character', 'Fix it', text(' a '), answer('x'), 'The clipboard payload is insufficient to generate a response.', RUN_FAILED],
    [
      'an image of an unsupported type',
      'Describe it',
      { contentType: 'image', content: 'data:image/tiff;base64,AAAA', metadata: { mimeType: 'image/tiff' } } as ClipboardSnapshot,
      answer('x'),
      'Copy an image in a supported format (PNG, JPEG, GIF, WebP, AVIF, BMP or SVG), then try Smart Paste again.',
      RUN_FAILED,
    ],
    ['a 400 payload refusal', 'Fix it', text('some text'), async () => json(400, { error: 'Missing clipboard payload' }), 'Copy something to your clipboard, then try Smart Paste again.', RUN_FAILED],
    ['a 401', 'Fix it', text('some text'), async () => json(401, {}), 'Authentication required. Please sign in to use Smart Paste.', RUN_FAILED],
    ['a 504', 'Fix it', text('some text'), async () => new Response('gateway', { status: 504 }), 'Smart Paste took too long. Please try again.', RUN_FAILED],
    ['malformed JSON', 'Fix it', text('some text'), async () => new Response('{', { status: 200 }), 'Something went wrong. Try again later.', RUN_FAILED],
    ['no body at all', 'Fix it', text('some text'), async () => new Response(null, { status: 200 }), 'Something went wrong. Try again later.', RUN_FAILED],
    ['a 429', 'Fix it', text('some text'), async () => json(429, { error: 'No runs left today.' }), 'No runs left today.', 'Smart Paste limit reached'],
  ])('%s', async (_name, prompt, clipboard, fetch, message, title) => {
    const { executor, seen } = desk({ clipboard, fetch });
    const result = await executor.executeAdHocPrompt(prompt, { signal: new AbortController().signal, expectedUserId: USER, promptResultId: 'quick-prompt' });
    expect(result).toEqual({ success: false, error: message, copiedAndPasted: false, clipboardSuccess: false });
    expect(seen.dialogs).toEqual([[title, message]]);
    expect(seen.commits).toEqual([]);
    expect(seen.markers).toEqual([]);
  });

  it('an image too large after encoding is refused with the size text', async () => {
    const tooLarge = 'The image exceeds the 4MB limit. Use a smaller image and try again.';
    const { executor, seen } = desk({
      clipboard: { contentType: 'image', content: 'data:image/png;base64,AAAA', metadata: { mimeType: 'image/png' } },
      fetch: answer('x'),
      prepareImage: async () => Promise.reject(new Error(tooLarge)),
    });
    const result = await executor.executeAdHocPrompt('Describe it', { signal: new AbortController().signal, expectedUserId: USER });
    expect(result.error).toBe(tooLarge);
    expect(seen.dialogs).toEqual([[RUN_FAILED, tooLarge]]);
    expect(seen.commits).toEqual([]);
    expect(seen.bodies).toEqual([]);
  });
});

describe('what the user reads is in their language, never an internal text', () => {
  afterEach(() => setLanguage('en'));
  const image = (mimeType: string): ClipboardSnapshot => ({ contentType: 'image', content: `data:${mimeType};base64,AAAA`, metadata: { mimeType } });

  it.each([
    ['a 401', {}, text('some text'), async () => json(401, {}), "Smart Paste no pudo ejecutarse", 'Se requiere autenticación. Inicia sesión para usar Smart Paste.'],
    ['a 429 without a text of its own', {}, text('some text'), async () => json(429, {}), 'Límite de Smart Paste alcanzado', 'Alcanzaste el límite diario de Smart Paste'],
    [
      'an image of an unsupported type',
      {},
      image('image/tiff'),
      answer('x'),
      'Smart Paste no pudo ejecutarse',
      'Copia una imagen en un formato compatible (PNG, JPEG, GIF, WebP, AVIF, BMP o SVG) y vuelve a intentar Smart Paste.',
    ],
    ['image data that is no image data URL', {}, { contentType: 'image', content: 'data:text/plain;base64,eA==', metadata: { mimeType: 'image/png' } } as ClipboardSnapshot, answer('x'), 'Smart Paste no pudo ejecutarse', 'Algo salió mal. Inténtalo de nuevo más tarde.'],
    ['a commit the host refused', { commitFails: 'hide_and_paste: Failed to hide window: GDK error' }, text('some text'), answer('Fixed'), 'Error del portapapeles', 'No se pudo poner la respuesta en el portapapeles. Inténtalo de nuevo.'],
  ] as const)('%s', async (_name, extra, clipboard, fetch, title, message) => {
    setLanguage('es');
    const { executor, seen } = desk({ clipboard, fetch, ...extra });
    const result = await executor.executeAdHocPrompt('Arregla esto', { signal: new AbortController().signal, expectedUserId: USER });
    expect(result).toMatchObject({ success: false, error: message, clipboardSuccess: false });
    expect(seen.dialogs).toEqual([[title, message]]);
  });
});

describe('delivery', () => {
  it.each([
    ['the settings decide', {}, [['copy-and-paste', '  Fixed text \n']], true],
    ['copy only', { copyAndPaste: false }, [['copy', '  Fixed text \n']], false],
  ])('%s: the answer exactly as received, and the row marker', async (_name, options, commits, pasted) => {
    const { executor, seen, prompts } = desk({ clipboard: text('teh text'), fetch: answer('  Fixed text \n') });
    const result = await executor.executePrompt('p1', options);
    expect(result).toEqual({ success: true, data: '  Fixed text \n', copiedAndPasted: pasted, clipboardSuccess: true });
    expect(seen.commits).toEqual(commits);
    expect(seen.markers).toEqual([['prompt-p1', '  Fixed text \n']]);
    expect(seen.bodies).toEqual([{ prompt: 'Fix the grammar', clipboardText: 'teh text', language: 'en' }]);
    expect(prompts.get('p1')!.isExecuting).toBe(false);
  });

  describe('the answer may be pasted only into the application the run was started over', () => {
    const EDITOR = { windowId: 60817415, processId: 4242 };
    const TERMINAL = { windowId: 29360131, processId: 777 };
    it.each([
      ['the window brought up over another application while the request ran', EDITOR, TERMINAL, EDITOR],
      ['the window brought up over an application, none had the focus at the start', null, TERMINAL, null],
      ['a host without paste targets', undefined, undefined, undefined],
    ] as const)('%s', async (_name, atStart, afterwards, pastedInto) => {
      const shownOver: { pin: PasteTargetPin } = { pin: atStart };
      const fetch = async () => {
        shownOver.pin = afterwards;
        return json(200, { data: 'Fixed' });
      };
      const saved = desk({ clipboard: text('teh text'), fetch, shownOver });
      expect(await saved.executor.executePrompt('p1')).toMatchObject({ success: true, copiedAndPasted: true });
      shownOver.pin = atStart;
      const typed = desk({ clipboard: text('teh text'), fetch, shownOver });
      expect(await typed.executor.executeAdHocPrompt('Fix it', { signal: new AbortController().signal })).toMatchObject({ success: true });
      expect([saved.seen.pastedInto, typed.seen.pastedInto]).toEqual([[pastedInto], [pastedInto]]);
    });

    it('a copy-only run does not ask for one', async () => {
      const { executor, seen } = desk({ clipboard: text('teh text'), fetch: answer('Fixed'), shownOver: { pin: EDITOR } });
      await executor.executePrompt('p1', { copyAndPaste: false });
      expect(seen.targetAsked).toBe(0);
      expect(seen.commits).toEqual([['copy', 'Fixed']]);
    });
  });

  it('a failed commit shows the clipboard error and keeps the marker as it was', async () => {
    const { executor, seen } = desk({ clipboard: text('teh text'), fetch: answer('Fixed'), commitFails: 'host gone' });
    const result = await executor.executePrompt('p1');
    expect(result).toMatchObject({ success: false, error: "Couldn't put the answer on the clipboard. Try again.", clipboardSuccess: false });
    expect(seen.dialogs).toEqual([['Clipboard error', "Couldn't put the answer on the clipboard. Try again."]]);
    expect(seen.lines).toContain('error [PROMPT_EXECUTOR] Failed to copy result: host gone');
    expect(seen.markers).toEqual([]);
  });

  it.each([
    ['the account changed while the request was under way', true, undefined],
    ['the stored session is of another account', false, 'user-2'],
  ])('nothing is delivered when %s', async (_name, changeDuringRequest, sessionUser) => {
    let current = true;
    const fetch = async () => {
      if (changeDuringRequest) current = false;
      return json(200, { data: 'Fixed' });
    };
    const { executor, seen } = desk({ clipboard: text('teh text'), fetch, current: () => current, sessionUser });
    expect(await executor.executePrompt('p1')).toEqual(CANCELLED_RESULT);
    expect(seen.commits).toEqual([]);
    expect(seen.dialogs).toEqual([]);
    expect(seen.lines).toContain('info [PROMPT_EXECUTOR] Discarding prompt result after the execution account changed');
  });

  it('a prompt not visible to the account fails without a dialog', async () => {
    const { executor, seen } = desk({ clipboard: text('teh text'), fetch: answer('Fixed') });
    expect(await executor.executePrompt('gone')).toMatchObject({ success: false, error: 'Prompt not found: gone' });
    expect(seen.dialogs).toEqual([]);
    expect(seen.lines).toContain('error [PROMPT_EXECUTOR] Prompt not found: gone');
  });
});

describe('a newer saved-prompt run cancels the one in progress', () => {
  it('ends A as cancelled without a dialog, clears its running state, and delivers B', async () => {
    const pending: Array<(response: Response) => void> = [];
    const { executor, seen, prompts } = desk({
      clipboard: text('teh text'),
      fetch: (init) =>
        new Promise((resolve, reject) => {
          pending.push(resolve);
          init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    });
    const first = executor.executePrompt('p1');
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(prompts.get('p1')!.isExecuting).toBe(true);
    const second = executor.executePrompt('p2');
    expect(prompts.get('p1')!.isExecuting).toBe(false);
    expect(await first).toEqual(CANCELLED_RESULT);
    await new Promise((resolve) => setTimeout(resolve, 0));
    pending.at(-1)!(json(200, { data: 'Shorter' }));
    expect(await second).toMatchObject({ success: true, data: 'Shorter' });
    expect(seen.commits).toEqual([['copy-and-paste', 'Shorter']]);
    expect(seen.markers).toEqual([['prompt-p2', 'Shorter']]);
    expect(seen.dialogs).toEqual([]);
    expect(prompts.get('p2')!.isExecuting).toBe(false);
  });

  it('a run of the same prompt started again keeps the newer run running', async () => {
    const pending: Array<(response: Response) => void> = [];
    const { executor, prompts } = desk({
      clipboard: text('teh text'),
      fetch: (init) =>
        new Promise((resolve, reject) => {
          pending.push(resolve);
          init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    });
    const first = executor.executePrompt('p1');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const second = executor.executePrompt('p1');
    expect(await first).toEqual(CANCELLED_RESULT);
    expect(prompts.get('p1')!.isExecuting).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    pending.at(-1)!(json(200, { data: 'Again' }));
    expect(await second).toMatchObject({ success: true });
    expect(prompts.get('p1')!.isExecuting).toBe(false);
  });
});

describe('log lines of a run', () => {
  it('never carry the prompt, the clipboard text or the answer', async () => {
    const words = { prompt: 'PROMPT-WORDS-1 <instructions>keep it</instructions>', clipboard: 'CLIPBOARD-WORDS-2', answer: 'ANSWER-WORDS-3' };
    for (const fetch of [answer(words.answer), async () => json(500, { error: 'boom' }), async () => json(200, { data: ' ' })]) {
      const { executor, seen } = desk({ clipboard: text(words.clipboard), fetch });
      await executor.executeAdHocPrompt(words.prompt, { signal: new AbortController().signal, expectedUserId: USER });
      const all = seen.lines.join('\n');
      expect(all).toContain('[PROMPT_API]');
      for (const fragment of ['PROMPT-WORDS-1', 'keep it', 'CLIPBOARD-WORDS-2', 'ANSWER-WORDS-3']) expect(all).not.toContain(fragment);
    }
  });
});

describe('rate-limit notice', () => {
  it.each([
    ['a reset time', '2030-01-01T15:30:00.000Z', /^Stop\.\nThe limit resets at .+\.$/],
    ['no reset time', undefined, /^Stop\.$/],
    ['an unreadable reset time', 'soon', /^Stop\.$/],
  ])('with %s', (_name, resetsAt, expected) => expect(formatRateLimitMessage('Stop.', resetsAt, 'en')).toMatch(expected));
});
