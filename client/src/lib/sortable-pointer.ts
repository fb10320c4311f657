// Where a pointer, mouse or touch move happened, in viewport coordinates.

export interface ClientPoint {
  x: number;
  y: number;
}

interface TouchListLike {
  readonly length: number;
  readonly [index: number]: { clientX: number; clientY: number } | undefined;
}

function finitePoint(x: unknown, y: unknown): ClientPoint | null {
  return typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

export function readPointerClientPoint(event: Event): ClientPoint | null {
  if ('touches' in event || 'changedTouches' in event) {
    const { touches, changedTouches } = event as unknown as { touches?: TouchListLike; changedTouches?: TouchListLike };
    // A touch move has the finger still down; the changed touch covers the
    // move that lifted it.
    const touch = event.type === 'touchmove' && touches !== undefined && touches.length > 0 ? touches[0] : changedTouches?.[0];
    return touch === undefined ? null : finitePoint(touch.clientX, touch.clientY);
  }
  const { clientX, clientY } = event as MouseEvent;
  return finitePoint(clientX, clientY);
}
