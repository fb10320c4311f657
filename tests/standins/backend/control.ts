// Fault switches and the request log, shared by the HTTP routes and the
// realtime socket. Every switch is consumed by the requests or joins it hits,
// so a test arms exactly the failures it wants to see.

export type RequestKind = 'auth' | 'rest' | 'realtime' | 'other';

export interface LoggedRequest {
  kind: RequestKind;
  method: string;
  /** Path without the query. */
  path: string;
  /** The query as the client encoded it (no leading "?"). */
  rawQuery: string;
  /** The final status, 0 when the socket was dropped without an answer. */
  status: number;
  /** Set for faults the stand-in injected. */
  fault?: 'status' | 'drop' | 'delay' | 'hold';
}

export interface RealtimeMessage {
  direction: 'in' | 'out';
  topic: string;
  event: string;
  payload: unknown;
}

interface StatusFault {
  remaining: number;
  status: number;
  kinds: RequestKind[];
}

interface CountedFault {
  remaining: number;
  kinds: RequestKind[];
}

export class Faults {
  private statusFaults: StatusFault[] = [];
  private drops: CountedFault[] = [];
  private delays: Array<CountedFault & { ms: number }> = [];
  private holds: Array<CountedFault & { released: Promise<void> }> = [];
  refusedJoins: Array<{ remaining: number; reason: string }> = [];
  lateJoins: Array<{ remaining: number; ms: number }> = [];

  failNext(count: number, status: number, kinds: RequestKind[]): void {
    this.statusFaults.push({ remaining: count, status, kinds });
  }
  dropNext(count: number, kinds: RequestKind[]): void {
    this.drops.push({ remaining: count, kinds });
  }
  delayNext(count: number, ms: number, kinds: RequestKind[]): void {
    this.delays.push({ remaining: count, ms, kinds });
  }

  /** Holds the next `count` requests of these kinds until the answer is called. */
  holdNext(count: number, kinds: RequestKind[]): () => void {
    let release: () => void = () => undefined;
    const released = new Promise<void>((resolve) => (release = resolve));
    this.holds.push({ remaining: count, kinds, released });
    return release;
  }

  private static take<T extends { remaining: number; kinds?: RequestKind[] }>(list: T[], kind?: RequestKind): T | undefined {
    const hit = list.find((f) => f.remaining > 0 && (kind === undefined || !f.kinds || f.kinds.includes(kind)));
    if (hit) hit.remaining -= 1;
    return hit;
  }

  takeStatus(kind: RequestKind): number | undefined {
    return Faults.take(this.statusFaults, kind)?.status;
  }
  takeDrop(kind: RequestKind): boolean {
    return Faults.take(this.drops, kind) !== undefined;
  }
  takeDelay(kind: RequestKind): number | undefined {
    return Faults.take(this.delays, kind)?.ms;
  }
  takeHold(kind: RequestKind): Promise<void> | undefined {
    return Faults.take(this.holds, kind)?.released;
  }
  takeRefusedJoin(): string | undefined {
    return Faults.take(this.refusedJoins)?.reason;
  }
  takeLateJoin(): number | undefined {
    return Faults.take(this.lateJoins)?.ms;
  }

  clear(): void {
    this.statusFaults = [];
    this.drops = [];
    this.delays = [];
    this.holds = [];
    this.refusedJoins = [];
    this.lateJoins = [];
  }
}

/** A clock the tests can move forward, so token expiry needs no waiting. */
export class Clock {
  offsetSeconds = 0;
  nowSeconds(): number {
    return Math.floor(Date.now() / 1000) + this.offsetSeconds;
  }
}
