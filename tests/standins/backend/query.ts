// The REST query grammar the JS client writes (select, horizontal filters,
// or=(...) / and=(...) trees, order, limit, offset, on_conflict, columns),
// parsed into a tree and turned into SQL whose every value is a parameter and
// whose every column and operator comes from a fixed list.

export class RestError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly details: string | null = null,
    readonly hint: string | null = null,
  ) {
    super(message);
  }
  body() {
    return { code: this.code, details: this.details, hint: this.hint, message: this.message };
  }
}

const OPERATORS = {
  eq: '=',
  neq: '<>',
  gt: '>',
  gte: '>=',
  lt: '<',
  lte: '<=',
  like: 'like',
  ilike: 'ilike',
  is: 'is',
  in: 'in',
} as const;
type Operator = keyof typeof OPERATORS;

export type Condition =
  | { kind: 'compare'; column: string; op: Operator; value: string; negate: boolean }
  | { kind: 'group'; join: 'and' | 'or'; items: Condition[]; negate: boolean };

export interface OrderTerm {
  column: string;
  descending: boolean;
  nulls?: 'first' | 'last';
}

export interface RestQuery {
  select: string[];
  where: Condition[];
  order: OrderTerm[];
  limit?: number;
  offset?: number;
  onConflict?: string[];
  columns?: string[];
}

const parseFailure = (what: string, text: string, details: string) =>
  new RestError(400, 'PGRST100', `"failed to parse ${what} (${text})" (line 1, column 1)`, details);

/** Splits on commas outside parentheses and double quotes. */
function splitTopLevel(text: string, what: string, whole: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '\\') i += 1;
      else if (c === '"') quoted = false;
    } else if (c === '"') quoted = true;
    else if (c === '(') depth += 1;
    else if (c === ')') {
      depth -= 1;
      if (depth < 0) throw parseFailure(what, whole, 'unexpected ")"');
    } else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  if (quoted || depth !== 0) throw parseFailure(what, whole, 'unexpected end of input');
  parts.push(text.slice(start));
  return parts;
}

function unquote(value: string): string {
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    return value.slice(1, -1).replace(/\\(.)/g, '$1');
  }
  return value;
}

function checkColumn(table: string, columns: readonly string[], column: string): string {
  if (!columns.includes(column)) {
    throw new RestError(400, '42703', `column ${table}.${column} does not exist`);
  }
  return column;
}

/** `[not.]op.value` after the column. */
function parseOperation(table: string, columns: readonly string[], column: string, text: string, whole: string, what: string): Condition {
  let rest = text;
  let negate = false;
  if (rest.startsWith('not.')) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf('.');
  const op = (dot === -1 ? rest : rest.slice(0, dot)) as Operator;
  if (dot === -1 || !Object.hasOwn(OPERATORS, op)) {
    throw parseFailure(what, whole, `unexpected "${rest.slice(0, 1)}" expecting operator (eq, gt, ...)`);
  }
  const value = rest.slice(dot + 1);
  if (op === 'is' && !['null', 'true', 'false', 'unknown', 'not_null'].includes(value.toLowerCase())) {
    throw parseFailure(what, whole, `unexpected "${value.slice(0, 1)}" expecting null or trilean value (unknown, true, false)`);
  }
  if (op === 'in' && !(value.startsWith('(') && value.endsWith(')'))) {
    throw parseFailure(what, whole, 'unexpected end of input expecting "("');
  }
  return { kind: 'compare', column: checkColumn(table, columns, column), op, value, negate };
}

function parseTreeItem(table: string, columns: readonly string[], item: string, whole: string): Condition {
  const group = /^(not\.)?(and|or)\((.*)\)$/s.exec(item);
  if (group) {
    return parseGroup(table, columns, group[2] as 'and' | 'or', group[3]!, Boolean(group[1]), whole);
  }
  const dot = item.indexOf('.');
  if (dot <= 0) throw parseFailure('logic tree', whole, `unexpected "${item.slice(0, 1)}" expecting field name`);
  return parseOperation(table, columns, item.slice(0, dot), item.slice(dot + 1), whole, 'logic tree');
}

function parseGroup(table: string, columns: readonly string[], join: 'and' | 'or', inner: string, negate: boolean, whole: string): Condition {
  const items = splitTopLevel(inner, 'logic tree', whole).map((part) => parseTreeItem(table, columns, part, whole));
  if (items.length === 0 || inner === '') throw parseFailure('logic tree', whole, 'unexpected end of input');
  return { kind: 'group', join, items, negate };
}

function parseOrder(table: string, columns: readonly string[], text: string): OrderTerm[] {
  return text.split(',').map((term) => {
    const [column = '', ...mods] = term.split('.');
    const order: OrderTerm = { column: checkColumn(table, columns, column), descending: false };
    for (const mod of mods) {
      if (mod === 'asc') order.descending = false;
      else if (mod === 'desc') order.descending = true;
      else if (mod === 'nullsfirst') order.nulls = 'first';
      else if (mod === 'nullslast') order.nulls = 'last';
      else throw parseFailure('order', text, `unexpected "${mod.slice(0, 1)}" expecting "asc", "desc", "nullsfirst" or "nullslast"`);
    }
    return order;
  });
}

function parseCount(name: string, text: string): number {
  if (!/^\d+$/.test(text)) throw parseFailure(name, text, `unexpected "${text.slice(0, 1)}" expecting digit`);
  return Number(text);
}

function parseColumnList(table: string, columns: readonly string[], text: string): string[] {
  return text
    .split(',')
    .map((c) => unquote(c.trim()))
    .map((c) => checkColumn(table, columns, c));
}

export function parseRestQuery(table: string, columns: readonly string[], params: URLSearchParams): RestQuery {
  const query: RestQuery = { select: [...columns], where: [], order: [] };
  for (const [key, value] of params) {
    switch (key) {
      case 'select': {
        const list = value.split(',').map((c) => c.trim()).filter((c) => c !== '');
        query.select = list.length === 0 || list.includes('*') ? [...columns] : list.map((c) => checkColumn(table, columns, c));
        break;
      }
      case 'order':
        query.order.push(...parseOrder(table, columns, value));
        break;
      case 'limit':
        query.limit = parseCount('limit', value);
        break;
      case 'offset':
        query.offset = parseCount('offset', value);
        break;
      case 'on_conflict':
        query.onConflict = parseColumnList(table, columns, value);
        break;
      case 'columns':
        query.columns = parseColumnList(table, columns, value);
        break;
      case 'or':
      case 'and':
      case 'not.or':
      case 'not.and': {
        if (!(value.startsWith('(') && value.endsWith(')'))) {
          throw parseFailure('logic tree', `${value}`, 'unexpected end of input expecting "("');
        }
        const negate = key.startsWith('not.');
        query.where.push(parseGroup(table, columns, key.endsWith('or') ? 'or' : 'and', value.slice(1, -1), negate, `${key}=${value}`));
        break;
      }
      default:
        query.where.push(parseOperation(table, columns, key, value, `${key}=${value}`, 'filter'));
    }
  }
  return query;
}

/** Collects parameters; `$n` placeholders are the only way a value enters the text. */
export class Params {
  readonly values: unknown[] = [];
  add(value: unknown): string {
    this.values.push(value);
    return `$${this.values.length}`;
  }
}

export const ident = (column: string) => `"${column}"`;

function listValues(value: string): string[] {
  const inner = value.slice(1, -1);
  if (inner === '') return [];
  return splitTopLevel(inner, 'filter', value).map((v) => unquote(v));
}

function conditionSql(condition: Condition, params: Params): string {
  if (condition.kind === 'group') {
    const body = condition.items.map((item) => conditionSql(item, params)).join(condition.join === 'and' ? ' and ' : ' or ');
    return condition.negate ? `not (${body})` : `(${body})`;
  }
  const column = ident(condition.column);
  let sql: string;
  switch (condition.op) {
    case 'is': {
      const value = condition.value.toLowerCase();
      sql = value === 'not_null' ? `${column} is not null` : `${column} is ${value}`;
      break;
    }
    case 'in':
      sql = `${column} = any(${params.add(listValues(condition.value))})`;
      break;
    case 'like':
    case 'ilike':
      sql = `${column} ${OPERATORS[condition.op]} ${params.add(unquote(condition.value).replaceAll('*', '%'))}`;
      break;
    default:
      sql = `${column} ${OPERATORS[condition.op]} ${params.add(unquote(condition.value))}`;
  }
  return condition.negate ? `not (${sql})` : sql;
}

export function whereSql(conditions: Condition[], params: Params): string {
  if (conditions.length === 0) return '';
  return ` where ${conditions.map((c) => conditionSql(c, params)).join(' and ')}`;
}

export function orderSql(order: OrderTerm[]): string {
  if (order.length === 0) return '';
  const terms = order.map((o) => `${ident(o.column)} ${o.descending ? 'desc' : 'asc'}${o.nulls ? ` nulls ${o.nulls}` : ''}`);
  return ` order by ${terms.join(', ')}`;
}
