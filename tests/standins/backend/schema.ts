// The tables the client syncs through, with row-level security as the hosted
// backend enforces it for its `anon` and `authenticated` roles, and the
// triggers that own the timestamps and feed the realtime change log.

/** Column lists the REST layer may name; nothing outside them reaches SQL. */
export const TABLES = {
  synced_items: {
    columns: ['id', 'user_id', 'device_id', 'type', 'content', 'created_at', 'updated_at'],
    primaryKey: 'id',
  },
  devices: {
    columns: ['device_id', 'user_id', 'name', 'platform', 'last_sync_at', 'created_at', 'updated_at'],
    primaryKey: 'device_id',
  },
} as const;

export type TableName = keyof typeof TABLES;

export const CHANGE_CHANNEL = 'snipdock_realtime_changes';

export const SCHEMA_SQL = `
create role anon nologin noinherit;
create role authenticated nologin noinherit;

create schema auth;
grant usage on schema auth to anon, authenticated;

-- The account id is the token's subject; an empty or missing claim is no account.
create function auth.uid() returns text language sql stable as $$
  select nullif(current_setting('request.jwt.claims', true)::json ->> 'sub', '')
$$;

create table public.synced_items (
  id text collate "C" primary key,
  user_id text not null,
  device_id text not null,
  type text not null check (type in ('scratchpad-note', 'ai-prompt')),
  content text not null,
  created_at timestamptz not null default clock_timestamp(),
  updated_at timestamptz not null default clock_timestamp()
);

create table public.devices (
  device_id text collate "C" primary key,
  user_id text not null,
  name text,
  platform text,
  last_sync_at timestamptz,
  created_at timestamptz not null default clock_timestamp(),
  updated_at timestamptz not null default clock_timestamp()
);

-- Versions of a row are ordered by updated_at, so two writes inside one
-- microsecond (or with the clock stepping back) must still move it forward.
create function public.stamp_row() returns trigger language plpgsql as $$
begin
  if tg_op = 'INSERT' then
    new.created_at := clock_timestamp();
    new.updated_at := new.created_at;
  else
    new.created_at := old.created_at;
    new.updated_at := greatest(clock_timestamp(), old.updated_at + interval '1 microsecond');
  end if;
  return new;
end
$$;

create trigger stamp_synced_items before insert or update on public.synced_items
  for each row execute function public.stamp_row();
create trigger stamp_devices before insert or update on public.devices
  for each row execute function public.stamp_row();

alter table public.synced_items enable row level security;
alter table public.devices enable row level security;

grant usage on schema public to anon, authenticated;
grant select, insert, update, delete on public.synced_items, public.devices to anon, authenticated;

-- Only the owner's rows, for signed-in callers only: anon has no policy, so it
-- sees no row and every write of it is refused.
create policy own_items_select on public.synced_items for select to authenticated using (user_id = auth.uid());
create policy own_items_insert on public.synced_items for insert to authenticated with check (user_id = auth.uid());
create policy own_items_update on public.synced_items for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy own_items_delete on public.synced_items for delete to authenticated using (user_id = auth.uid());

create policy own_devices_select on public.devices for select to authenticated using (user_id = auth.uid());
create policy own_devices_insert on public.devices for insert to authenticated with check (user_id = auth.uid());
create policy own_devices_update on public.devices for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy own_devices_delete on public.devices for delete to authenticated using (user_id = auth.uid());

-- The realtime feed. A notification carries at most 8000 bytes and a row's
-- content can be a whole image thumbnail, so the trigger writes the change to
-- a log that the roles of the REST layer cannot read and notifies its number.
create schema realtime;
create table realtime.changes (
  seq bigserial primary key,
  owner text not null,
  payload json not null
);

create function realtime.log_change() returns trigger language plpgsql security definer as $$
declare
  entry json;
  row_owner text;
  seq_no bigint;
begin
  if tg_op = 'DELETE' then
    row_owner := old.user_id;
    -- Without a full replica identity a deleted row is known by its key alone.
    entry := json_build_object('type', tg_op, 'schema', tg_table_schema, 'table', tg_table_name,
      'commit_timestamp', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'record', '{}'::json, 'old_record', json_build_object('id', old.id));
  else
    row_owner := new.user_id;
    entry := json_build_object('type', tg_op, 'schema', tg_table_schema, 'table', tg_table_name,
      'commit_timestamp', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'record', row_to_json(new),
      'old_record', case when tg_op = 'UPDATE' then json_build_object('id', old.id) else '{}'::json end);
  end if;
  insert into realtime.changes (owner, payload) values (row_owner, entry) returning seq into seq_no;
  perform pg_notify('${CHANGE_CHANNEL}', seq_no::text);
  return null;
end
$$;

create trigger log_synced_items after insert or update or delete on public.synced_items
  for each row execute function realtime.log_change();
`;
