// How every bench program runs. A program measures and prints; a failure is
// printed and sets the exit status rather than escaping, so the bench runner
// notes it and goes on to the next program. A harness a program starts is
// torn down whatever the measuring did, or its X server and session bus would
// outlive the program.
import { Harness } from './index.js';

export function runBench(main: () => Promise<void>): void {
  main().catch((error: unknown) => {
    console.error(error);
    process.exitCode = 1;
  });
}

export async function withHarness<T>(measure: (harness: Harness) => Promise<T>): Promise<T> {
  const harness = await Harness.start();
  try {
    return await measure(harness);
  } finally {
    await harness.teardown();
  }
}
