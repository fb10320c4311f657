// The client's half of the durable exit: a resumable run of seven steps. A step
// that succeeded is never run again; a failed run leaves the following steps
// for the next request, which starts at the first unfinished one. Only the
// authorized exit runs on every attempt that reaches it.

export interface ShutdownHostDisposeResult {
  readonly ok: boolean;
  readonly error?: { readonly code?: string; readonly message?: string };
}

export interface ShutdownCoordinatorOperations {
  quiesceNativeCapture(): Promise<void>;
  drainClipboardEvents(): Promise<void>;
  cleanupClient(): Promise<void>;
  disposeHost(): Promise<ShutdownHostDisposeResult>;
  releaseRuntimeHost(): void;
  invokeAuthorizedExit(): Promise<void>;
}

export interface ShutdownCoordinator {
  shutdown(): Promise<void>;
  /** Shutdown has begun, native capture is quiesced and the first drain is done. */
  isNativeCaptureQuiesced(): boolean;
  isClientCleaned(): boolean;
  isHostDisposed(): boolean;
}

type StepFlag =
  | 'nativeCaptureQuiesced'
  | 'clipboardEventsDrained'
  | 'clientCleaned'
  | 'postCleanupClipboardEventsDrained'
  | 'hostDisposed'
  | 'runtimeHostReleased';

export function createShutdownCoordinator(operations: ShutdownCoordinatorOperations): ShutdownCoordinator {
  let shutdownPromise: Promise<void> | null = null;
  let quiescenceStarted = false;
  const done: Record<StepFlag, boolean> = {
    nativeCaptureQuiesced: false,
    clipboardEventsDrained: false,
    clientCleaned: false,
    postCleanupClipboardEventsDrained: false,
    hostDisposed: false,
    runtimeHostReleased: false,
  };

  const disposeHost = async () => {
    const result = await operations.disposeHost();
    // `disposed`: the host is gone already, which is what this step wanted.
    if (result.ok || result.error?.code === 'disposed') return;
    throw new Error(`SnipDock could not flush durable state before exit: ${result.error?.message || 'host disposal failed'}`);
  };

  const steps: ReadonlyArray<readonly [StepFlag, () => Promise<void> | void]> = [
    ['nativeCaptureQuiesced', () => operations.quiesceNativeCapture()],
    ['clipboardEventsDrained', () => operations.drainClipboardEvents()],
    ['clientCleaned', () => operations.cleanupClient()],
    ['postCleanupClipboardEventsDrained', () => operations.drainClipboardEvents()],
    ['hostDisposed', disposeHost],
    ['runtimeHostReleased', () => operations.releaseRuntimeHost()],
  ];

  const run = async () => {
    quiescenceStarted = true;
    for (const [flag, step] of steps) {
      if (done[flag]) continue;
      await step();
      done[flag] = true;
    }
    await operations.invokeAuthorizedExit();
  };

  return Object.freeze({
    shutdown() {
      if (shutdownPromise !== null) return shutdownPromise;
      const attempt = run().catch((error: unknown) => {
        shutdownPromise = null;
        throw error;
      });
      shutdownPromise = attempt;
      return attempt;
    },
    isNativeCaptureQuiesced: () => quiescenceStarted && done.nativeCaptureQuiesced && done.clipboardEventsDrained,
    isClientCleaned: () => done.clientCleaned,
    isHostDisposed: () => done.hostDisposed,
  });
}
