import { afterEach, describe, expect, it, vi } from 'vitest';
import { computeDragAutoScrollDelta, readDockHeight, resolveDragAutoScrollRetargetY, runDragAutoScrollFrame, type RetargetInput } from './sortable-autoscroll';
import { readPointerClientPoint } from './sortable-pointer';

afterEach(() => {
  document.body.replaceChildren();
});

describe('computeDragAutoScrollDelta', () => {
  // A scroll element from 0 to 600 on screen.
  it.each<[string, number, number, number, number?, number?]>([
    ['in the middle', 300, 0, 0],
    ['at the top band end', 64, 0, 0],
    ['1 px into the top band', 63, 0, -1],
    ['32 px into the top band', 32, 0, -8],
    ['at the top edge', 0, 0, -16],
    ['above the scroll element', -40, 0, -16],
    ['at the bottom band start', 536, 0, 0],
    ['32 px into the bottom band', 568, 0, 8],
    ['at the bottom band outer edge', 600, 0, 16],
    ['below the scroll element', 700, 0, 16],
    ['above a 120 px dock, outside the band', 400, 120, 0],
    ['32 px into the band above a 120 px dock', 448, 120, 8],
    ['over the dock itself', 500, 120, 16],
    ['with no sensitivity', 0, 0, 0, 0, 16],
    ['with no speed', 0, 0, 0, 64, 0],
    ['with a negative speed', 600, 0, 0, 64, -3],
  ])('pointer %s', (_case, pointerY, dockHeight, expected, sensitivity, speed) => {
    expect(computeDragAutoScrollDelta(pointerY, { top: 0, bottom: 600, dockHeight }, sensitivity, speed)).toBe(expected);
  });
});

describe('resolveDragAutoScrollRetargetY', () => {
  const base: RetargetInput = { pointerY: 590, centers: [-100, 50, 300, 550, 700], step: 16, bandTop: 0, bandBottom: 600, scrollTop: 100, maxScrollTop: 1000 };
  it.each<[string, Partial<RetargetInput>, number]>([
    ['scrolling down: the last centre inside the band', {}, 550],
    ['scrolling down at the bottom: the last centre', { scrollTop: 999 }, 700],
    ['scrolling down with no centre in the band: the last centre', { centers: [-300, -100] }, -100],
    ['scrolling up: the first centre inside the band', { step: -16 }, 50],
    ['scrolling up at the top: the first centre', { step: -16, scrollTop: 0 }, -100],
    ['scrolling up with no centre in the band: the first centre', { step: -16, centers: [700, 900] }, 700],
    ['the band ends at the dock', { bandBottom: 480 }, 300],
    ['no centres: the pointer', { centers: [] }, 590],
    ['no step: the pointer', { step: 0 }, 590],
    ['nothing to scroll: the pointer', { maxScrollTop: 0 }, 590],
  ])('%s', (_case, change, expected) => {
    expect(resolveDragAutoScrollRetargetY({ ...base, ...change })).toBe(expected);
  });
});

describe('readPointerClientPoint', () => {
  const touch = (x: number, y: number) => ({ clientX: x, clientY: y });
  const touchEvent = (type: string, touches: object[], changedTouches: object[]) => Object.assign(new Event(type), { touches, changedTouches });
  it.each<[string, Event, { x: number; y: number } | null]>([
    ['a mouse move', new MouseEvent('mousemove', { clientX: 3, clientY: 4 }), { x: 3, y: 4 }],
    ['a pointer move', new PointerEvent('pointermove', { clientX: 5, clientY: 6 }), { x: 5, y: 6 }],
    ['a touch move: the first current touch', touchEvent('touchmove', [touch(1, 2), touch(9, 9)], [touch(7, 8)]), { x: 1, y: 2 }],
    ['a touch move without current touches: the first changed one', touchEvent('touchmove', [], [touch(7, 8)]), { x: 7, y: 8 }],
    ['a touch end: the first changed touch', touchEvent('touchend', [touch(1, 2)], [touch(7, 8)]), { x: 7, y: 8 }],
    ['a touch event without touches', touchEvent('touchmove', [], []), null],
    ['coordinates that are not finite', Object.assign(new Event('mousemove'), { clientX: Number.NaN, clientY: 4 }), null],
    ['an event without coordinates', new Event('mousemove'), null],
  ])('%s', (_case, event, expected) => {
    expect(readPointerClientPoint(event)).toEqual(expected);
  });
});

describe('one autoscroll frame', () => {
  // 600 px visible of 2000 px content, a dock of 120 px, rows every 100 px, then a spacer.
  function fixture(scrollTop: number) {
    const app = document.createElement('div');
    app.id = 'app';
    const scroller = document.createElement('div');
    scroller.className = 'app-scroll';
    Object.defineProperty(scroller, 'clientHeight', { value: 600 });
    Object.defineProperty(scroller, 'scrollHeight', { value: 2000 });
    scroller.getBoundingClientRect = () => new DOMRect(0, 0, 400, 600);
    scroller.scrollTop = scrollTop;
    const list = document.createElement('div');
    for (let i = 0; i < 20; i += 1) {
      const row = document.createElement('div');
      row.dataset.key = `r${i}`;
      row.getBoundingClientRect = () => new DOMRect(0, i * 100 - scroller.scrollTop, 400, 80);
      list.append(row);
    }
    // A list that mounts part of its rows ends in a spacer; it is no drop target.
    const spacer = document.createElement('div');
    spacer.className = 'list-virtual-spacer';
    spacer.getBoundingClientRect = () => new DOMRect(0, 1980 - scroller.scrollTop, 400, 20);
    list.append(spacer);
    const dock = document.createElement('div');
    dock.className = 'app-dock';
    dock.getBoundingClientRect = () => new DOMRect(0, 480, 400, 119.5);
    scroller.append(list);
    app.append(scroller, dock);
    document.body.append(app);
    const moves: Array<{ x: number; y: number }> = [];
    const record = (event: Event) => moves.push(readPointerClientPoint(event)!);
    document.addEventListener('pointermove', record);
    return { scroller, list, moves, stop: () => document.removeEventListener('pointermove', record) };
  }

  it.each<[string, number, { x: number; y: number }, boolean, number, number | null]>([
    ['scrolls down 8 px 32 px into the band above the dock and retargets to a row on screen', 100, { x: 20, y: 448 }, true, 108, 432],
    ['scrolls up at the top edge', 100, { x: 20, y: 0 }, true, 84, 56],
    ['stops at the largest offset', 1395, { x: 20, y: 590 }, true, 1400, 1940 - 1400],
    ['does nothing at the largest offset', 1400, { x: 20, y: 590 }, false, 1400, null],
    ['does nothing outside the bands', 100, { x: 20, y: 300 }, false, 100, null],
  ])('%s', (_case, scrollTop, pointer, moved, expectedTop, retargetY) => {
    const { scroller, list, moves, stop } = fixture(scrollTop);
    expect(runDragAutoScrollFrame(list, pointer)).toBe(moved);
    expect(scroller.scrollTop).toBe(expectedTop);
    expect(moves).toEqual(retargetY === null ? [] : [{ x: 20, y: retargetY }]);
    stop();
  });

  it('reads the dock height, else the app variable, else 0', () => {
    expect(readDockHeight()).toBe(0);
    const app = document.createElement('div');
    app.id = 'app';
    app.style.setProperty('--app-dock-height', '99.2px');
    document.body.append(app);
    expect(readDockHeight()).toBe(100);
    const dock = document.createElement('div');
    dock.className = 'app-dock';
    dock.getBoundingClientRect = () => new DOMRect(0, 0, 10, 40.1);
    document.body.append(dock);
    expect(readDockHeight()).toBe(41);
  });

  it('ends without a scroll element', () => {
    const list = document.createElement('div');
    const spy = vi.spyOn(document, 'dispatchEvent');
    expect(runDragAutoScrollFrame(list, { x: 0, y: 0 })).toBe(false);
    expect(spy).not.toHaveBeenCalled();
  });
});
