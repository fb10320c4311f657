// The interactive shell and core authentication start together; the services
// that may come after the user can already work wait for both.
export interface StartupSequenceDependencies {
  initializeInteractiveShell(): Promise<void>;
  initializeCoreAuth(): Promise<void>;
  markInteractive(): void;
  initializePostInteractiveServices(): Promise<void>;
}

export async function runStartupSequence(dependencies: StartupSequenceDependencies): Promise<void> {
  const interactive = (async () => {
    await dependencies.initializeInteractiveShell();
    dependencies.markInteractive();
  })();
  // Promise.all rejects on the first failure of either branch, without
  // waiting for the other.
  await Promise.all([interactive, dependencies.initializeCoreAuth()]);
  await dependencies.initializePostInteractiveServices();
}
