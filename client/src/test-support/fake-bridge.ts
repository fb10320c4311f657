// A stand-in for the bridge the desktop shell injects: every native call goes
// to a handler, and the calls are recorded in order.

export interface BridgeCall {
  readonly cmd: string;
  readonly args: Record<string, unknown>;
}

export type BridgeHandler = (cmd: string, args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBridge {
  calls: BridgeCall[];
  /** Calls other than records sent to the native log. */
  commands(): BridgeCall[];
  logRecords(): Array<{ level: string; message: string }>;
  handle(handler: BridgeHandler): void;
  emit(event: string, payload: unknown): void;
  remove(): void;
}

export function installFakeBridge(handler: BridgeHandler = () => null): FakeBridge {
  let current = handler;
  const calls: BridgeCall[] = [];
  const listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  window.__SNIPDOCK_INTERNALS__ = {
    async invoke(cmd: string, args?: unknown, options?: { into?: (size: number) => ArrayBuffer | Promise<ArrayBuffer | null> | null }) {
      const record = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: record });
      const answer = await current(cmd, record);
      // As the shell takes a binary reply: into the buffer the caller offers, when it is of its size.
      if (!(answer instanceof ArrayBuffer) || !options?.into) return answer;
      const offered = await options.into(answer.byteLength);
      if (!(offered instanceof ArrayBuffer) || offered.byteLength !== answer.byteLength) return answer;
      new Uint8Array(offered).set(new Uint8Array(answer));
      return offered;
    },
    async listen(event, listener) {
      const set = listeners.get(event) ?? new Set();
      set.add(listener);
      listeners.set(event, set);
      return () => set.delete(listener);
    },
    platform: 'linux',
  };
  window.__SNIPDOCK_DESKTOP__ = true;
  window.__SNIPDOCK_OS_PLATFORM__ = 'linux';
  return {
    calls,
    commands: () => calls.filter((c) => c.cmd !== 'plugin:log|log'),
    logRecords: () =>
      calls.filter((c) => c.cmd === 'plugin:log|log').map((c) => ({ level: String(c.args.level), message: String(c.args.message) })),
    handle(next) {
      current = next;
    },
    emit(event, payload) {
      for (const listener of listeners.get(event) ?? []) listener({ event, payload });
    },
    remove() {
      delete window.__SNIPDOCK_INTERNALS__;
      delete window.__SNIPDOCK_DESKTOP__;
      delete window.__SNIPDOCK_OS_PLATFORM__;
    },
  };
}

/** One save the test settles by hand: it has begun once `started` resolves. */
export interface HeldSave {
  readonly started: Promise<void>;
  succeed(): void;
  fail(message: string): void;
}

type ScriptedSave = { fail: string | null } | { held: Promise<string | null>; began(): void };

/**
 * A store facility in memory whose saves can be made to fail, or scripted one
 * by one in order; `disk` is what the last good save wrote. Saves run one
 * after another in call order, each writing the memory as it is when its turn
 * comes, as the native facility does.
 */
export class MemoryStoreFacility {
  memory = new Map<string, string>();
  disk = new Map<string, string>();
  saves = 0;
  failSaves: string | null = null;
  failLoads: string | null = null;
  loads = 0;
  private script: ScriptedSave[] = [];
  private saving: Promise<unknown> = Promise.resolve();

  /** The next save answers as given (null: it succeeds), before `failSaves` applies again. */
  scriptSave(fail: string | null): void {
    this.script.push({ fail });
  }

  /** The next save waits until the test settles it. */
  holdSave(): HeldSave {
    let settle!: (failure: string | null) => void;
    let began!: () => void;
    const started = new Promise<void>((resolve) => (began = resolve));
    this.script.push({ held: new Promise<string | null>((resolve) => (settle = resolve)), began });
    return { started, succeed: () => settle(null), fail: (message) => settle(message) };
  }

  private save(): Promise<null> {
    this.saves += 1;
    const step = this.script.shift();
    const turn = this.saving.then(async () => {
      const snapshot = new Map(this.memory);
      let failure = this.failSaves;
      if (step !== undefined && 'held' in step) {
        step.began();
        failure = await step.held;
      } else if (step !== undefined) {
        failure = step.fail;
      }
      if (failure !== null) throw failure;
      this.disk = snapshot;
      return null;
    });
    this.saving = turn.catch(() => undefined);
    return turn;
  }

  handler(): BridgeHandler {
    return (cmd, args) => {
      const key = String(args.key);
      switch (cmd) {
        case 'plugin:store|load':
          this.loads += 1;
          if (this.failLoads !== null) throw this.failLoads;
          return null;
        case 'plugin:store|get':
          return this.memory.get(key) ?? null;
        case 'plugin:store|set':
          this.memory.set(key, String(args.value));
          return null;
        case 'plugin:store|delete':
          return this.memory.delete(key);
        case 'plugin:store|save':
          return this.save();
        case 'plugin:log|log':
          return null;
        default:
          throw `Command ${cmd} not found`;
      }
    };
  }
}
