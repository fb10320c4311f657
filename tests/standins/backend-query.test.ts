// The REST query grammar of the backend stand-in, from the query string the JS
// client writes to the SQL text and parameters it runs.

import { describe, expect, it } from 'vitest';
import { Params, RestError, orderSql, parseRestQuery, whereSql } from './backend/query';

const COLUMNS = ['id', 'user_id', 'device_id', 'updated_at'] as const;

function sql(query: string) {
  const parsed = parseRestQuery('synced_items', COLUMNS, new URLSearchParams(query));
  const params = new Params();
  return { text: `${whereSql(parsed.where, params)}${orderSql(parsed.order)}`.trim(), values: params.values, parsed };
}

describe('REST query strings', () => {
  it.each([
    ['user_id=eq.u1', 'where "user_id" = $1', ['u1']],
    ['id=gt.abc&user_id=eq.u1', 'where "id" > $1 and "user_id" = $2', ['abc', 'u1']],
    ['id=in.(a,"b,c")', 'where "id" = any($1)', [['a', 'b,c']]],
    ['id=not.eq.a', 'where not ("id" = $1)', ['a']],
    ['device_id=is.null', 'where "device_id" is null', []],
    ['id=like.ab*', 'where "id" like $1', ['ab%']],
    [
      `or=${encodeURIComponent('(updated_at.eq.2026-01-02T03:04:05.123456+00:00,device_id.eq.dev-1)')}`,
      'where ("updated_at" = $1 or "device_id" = $2)',
      ['2026-01-02T03:04:05.123456+00:00', 'dev-1'],
    ],
    ['or=(id.eq.a,and(user_id.eq.u,device_id.neq.d))', 'where ("id" = $1 or ("user_id" = $2 and "device_id" <> $3))', ['a', 'u', 'd']],
    ['order=id.asc', 'order by "id" asc', []],
    ['order=updated_at.desc.nullslast,id', 'order by "updated_at" desc nulls last, "id" asc', []],
  ])('%s', (query, text, values) => {
    const result = sql(query);
    expect(result.text).toBe(text);
    expect(result.values).toEqual(values);
  });

  it('reads select, limit, offset, on_conflict and columns', () => {
    const { parsed } = sql('select=id,updated_at&limit=1000&offset=5&on_conflict=id&columns=%22id%22,%22user_id%22');
    expect(parsed).toMatchObject({ select: ['id', 'updated_at'], limit: 1000, offset: 5, onConflict: ['id'], columns: ['id', 'user_id'] });
    expect(sql('select=*').parsed.select).toEqual([...COLUMNS]);
  });

  it('an unencoded "+" in the fence reads as a blank, so the value is not the timestamp sent', () => {
    const { values } = sql('or=(updated_at.eq.2026-01-02T03:04:05.1+00:00,device_id.eq.d)');
    expect(values[0]).toBe('2026-01-02T03:04:05.1 00:00');
  });

  it('keeps hostile text a value', () => {
    const { text, values } = sql(`id=eq.${encodeURIComponent(`a"; drop table synced_items; --`)}`);
    expect(text).toBe('where "id" = $1');
    expect(values).toEqual(['a"; drop table synced_items; --']);
  });

  it.each([
    ['an unknown column', 'owner=eq.x', 400, '42703'],
    ['an unknown column in a tree', 'or=(owner.eq.x,id.eq.y)', 400, '42703'],
    ['a column spliced as SQL', 'select=id;drop', 400, '42703'],
    ['an unknown operator', 'id=near.x', 400, 'PGRST100'],
    ['a tree without parentheses', 'or=id.eq.x', 400, 'PGRST100'],
    ['an unclosed tree', 'or=(id.eq.x,and(id.eq.y)', 400, 'PGRST100'],
    ['a tree item without operator', 'or=(id.eq.x,broken)', 400, 'PGRST100'],
    ['an empty tree', 'or=()', 400, 'PGRST100'],
    ['an unclosed quote', 'or=(id.eq."x)', 400, 'PGRST100'],
    ['a negative limit', 'limit=-1', 400, 'PGRST100'],
    ['an unknown order modifier', 'order=id.sideways', 400, 'PGRST100'],
    ['an is-value that is no trilean', 'id=is.maybe', 400, 'PGRST100'],
    ['an in-list without parentheses', 'id=in.a,b', 400, 'PGRST100'],
  ])('refuses %s', (_name, query, status, code) => {
    let caught: unknown;
    try {
      sql(query);
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(RestError);
    expect((caught as RestError).status).toBe(status);
    expect((caught as RestError).code).toBe(code);
  });
});
