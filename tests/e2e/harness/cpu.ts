// CPU time of a set of processes as the kernel counts it, every thread of
// each included: what an idle app costs, read from outside it.

import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

let ticksPerSecond: number | undefined;
const clockTicksPerSecond = () => (ticksPerSecond ??= Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })));

/** User and system CPU seconds of the processes (a process that ended counts nothing). */
export function cpuSecondsOf(pids: readonly number[]): number {
  let ticks = 0;
  for (const pid of pids) {
    let stat: string;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    // Fields after the command (which may hold spaces) start at the state, the
    // third field; utime and stime are the 14th and 15th.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / clockTicksPerSecond();
}

/**
 * The share of one core the processes used over the next `windowMs`: 1 is a
 * whole core. A measurement over a span of time, not a wait for a condition.
 */
export async function cpuShareOver(pids: readonly number[], windowMs: number): Promise<number> {
  const before = cpuSecondsOf(pids);
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, windowMs));
  return (cpuSecondsOf(pids) - before) / ((performance.now() - started) / 1000);
}
