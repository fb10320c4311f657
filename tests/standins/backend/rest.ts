// The REST routes under /rest/v1/<table>: read, upsert and delete, each in
// one transaction as the caller's database role with its claims set, so the
// row policies decide what the caller sees and may write. Rows are printed by
// PostgreSQL's own JSON encoder, which is how timestamps reach the client.

import type pg from 'pg';
import { TABLES, type TableName } from './schema';
import { Params, RestError, ident, orderSql, parseRestQuery, whereSql, type RestQuery } from './query';
import type { Claims } from '../jwt';

export interface RestRequest {
  method: string;
  table: string;
  params: URLSearchParams;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  claims: Claims;
}

export interface RestAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
}

const ROLES = ['anon', 'authenticated'] as const;
const JSON_TYPE = 'application/json; charset=utf-8';

function header(headers: RestRequest['headers'], name: string): string {
  const value = headers[name];
  return Array.isArray(value) ? value.join(',') : (value ?? '');
}

function preferences(headers: RestRequest['headers']): Set<string> {
  return new Set(
    header(headers, 'prefer')
      .split(',')
      .map((p) => p.trim())
      .filter((p) => p !== ''),
  );
}

const wantsObject = (headers: RestRequest['headers']) => header(headers, 'accept').includes('application/vnd.pgrst.object+json');

function errorAnswer(error: RestError): RestAnswer {
  return { status: error.status, headers: { 'content-type': JSON_TYPE }, body: JSON.stringify(error.body()) };
}

/** How the hosted REST server turns a database error into a status. */
function fromDatabaseError(error: pg.DatabaseError, role: string): RestError {
  const code = error.code ?? '';
  const status =
    code === '42501' ? (role === 'anon' ? 401 : 403)
    : code === '23505' || code === '23503' ? 409
    : code.startsWith('22') || code.startsWith('23') || code === '42703' || code === '42P10' || code === '42883' ? 400
    : 500;
  return new RestError(status, code, error.message, error.detail ?? null, error.hint ?? null);
}

function singleRowError(count: number): RestError {
  return new RestError(406, 'PGRST116', 'JSON object requested, multiple (or no) rows returned', `The result contains ${count} rows`);
}

interface Statement {
  text: string;
  values: unknown[];
}

function selectStatement(table: TableName, query: RestQuery): Statement {
  const params = new Params();
  const columns = query.select.map(ident).join(', ');
  let text = `select ${columns} from public.${table}${whereSql(query.where, params)}${orderSql(query.order)}`;
  if (query.limit !== undefined) text += ` limit ${params.add(query.limit)}`;
  if (query.offset !== undefined) text += ` offset ${params.add(query.offset)}`;
  return { text: `select coalesce(json_agg(t), '[]'::json)::text as body, count(*)::int as n from (${text}) t`, values: params.values };
}

function parseBody(body: string): Array<Record<string, unknown>> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch (error) {
    throw new RestError(400, 'PGRST102', 'Empty or invalid json', (error as Error).message);
  }
  const rows = Array.isArray(parsed) ? parsed : [parsed];
  if (!rows.every((r) => typeof r === 'object' && r !== null && !Array.isArray(r))) {
    throw new RestError(400, 'PGRST102', 'All object keys must match');
  }
  return rows as Array<Record<string, unknown>>;
}

function upsertStatement(table: TableName, query: RestQuery, body: string, prefer: Set<string>): Statement {
  const spec = TABLES[table];
  const rows = parseBody(body);
  const named = query.columns ?? [...new Set(rows.flatMap((r) => Object.keys(r)))];
  const columns = named.map((c) => {
    if (!(spec.columns as readonly string[]).includes(c)) {
      throw new RestError(400, 'PGRST204', `Could not find the '${c}' column of '${table}' in the schema cache`);
    }
    return c;
  });
  if (columns.length === 0) throw new RestError(400, 'PGRST102', 'Empty or invalid json');
  const params = new Params();
  const list = columns.map(ident).join(', ');
  let text = `insert into public.${table} (${list}) select ${list} from json_populate_recordset(null::public.${table}, ${params.add(JSON.stringify(rows))}::json)`;
  const merge = prefer.has('resolution=merge-duplicates');
  const ignore = prefer.has('resolution=ignore-duplicates');
  if (merge || ignore) {
    const target = (query.onConflict ?? [spec.primaryKey]).map(ident).join(', ');
    if (ignore) text += ` on conflict (${target}) do nothing`;
    else text += ` on conflict (${target}) do update set ${columns.map((c) => `${ident(c)} = excluded.${ident(c)}`).join(', ')}`;
  }
  const returned = query.select.map(ident).join(', ');
  return {
    text: `with t as (${text} returning ${returned}) select coalesce(json_agg(t), '[]'::json)::text as body, count(*)::int as n from t`,
    values: params.values,
  };
}

function deleteStatement(table: TableName, query: RestQuery): Statement {
  const params = new Params();
  const returned = query.select.map(ident).join(', ');
  const text = `delete from public.${table}${whereSql(query.where, params)} returning ${returned}`;
  return { text: `with t as (${text}) select coalesce(json_agg(t), '[]'::json)::text as body, count(*)::int as n from t`, values: params.values };
}

function contentRange(count: number, offset = 0): string {
  return count === 0 ? '*/*' : `${offset}-${offset + count - 1}/*`;
}

export async function handleRest(pool: pg.Pool, request: RestRequest): Promise<RestAnswer> {
  const role = String(request.claims.role ?? '');
  if (!(ROLES as readonly string[]).includes(role)) {
    return errorAnswer(new RestError(401, '42704', `role "${role}" does not exist`));
  }
  if (!Object.hasOwn(TABLES, request.table)) {
    return errorAnswer(
      new RestError(404, 'PGRST205', `Could not find the table 'public.${request.table}' in the schema cache`),
    );
  }
  const table = request.table as TableName;
  let statement: Statement;
  let query: RestQuery;
  const prefer = preferences(request.headers);
  try {
    query = parseRestQuery(table, TABLES[table].columns, request.params);
    if (request.method === 'GET' || request.method === 'HEAD') statement = selectStatement(table, query);
    else if (request.method === 'POST') statement = upsertStatement(table, query, request.body, prefer);
    else if (request.method === 'DELETE') statement = deleteStatement(table, query);
    else return errorAnswer(new RestError(405, 'PGRST117', `Unsupported HTTP method: ${request.method}`));
  } catch (error) {
    if (error instanceof RestError) return errorAnswer(error);
    throw error;
  }

  const client = await pool.connect();
  try {
    await client.query('begin');
    // The role name comes from the fixed list above, never from the request.
    await client.query(role === 'anon' ? 'set local role anon' : 'set local role authenticated');
    await client.query("select set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true)", [
      JSON.stringify(request.claims),
      String(request.claims.sub ?? ''),
    ]);
    const result = await client.query<{ body: string; n: number }>(statement.text, statement.values);
    const { body, n } = result.rows[0]!;
    if (wantsObject(request.headers) && n !== 1) {
      // A single-object request that matched no row or several changes nothing.
      await client.query('rollback');
      return errorAnswer(singleRowError(n));
    }
    await client.query('commit');
    const representation = request.method === 'GET' || prefer.has('return=representation');
    const status = request.method === 'POST' ? 201 : representation || request.method === 'GET' ? 200 : 204;
    const headers: Record<string, string> = { 'content-range': contentRange(n, request.method === 'GET' ? query.offset : 0) };
    if (!representation) return { status, headers, body: '' };
    headers['content-type'] = JSON_TYPE;
    const rows = JSON.parse(body) as unknown[];
    return { status, headers, body: wantsObject(request.headers) ? JSON.stringify(rows[0]) : body };
  } catch (error) {
    await client.query('rollback').catch(() => undefined);
    if ((error as pg.DatabaseError).code !== undefined && (error as pg.DatabaseError).severity !== undefined) {
      return errorAnswer(fromDatabaseError(error as pg.DatabaseError, role));
    }
    throw error;
  } finally {
    client.release();
  }
}
