// What the web client and the hosted backend share: the item types and the
// typed schema of the two tables the client writes.

export const SYNCED_ITEM_TYPES = Object.freeze({
  SCRATCHPAD_NOTE: 'scratchpad-note',
  AI_PROMPT: 'ai-prompt',
} as const);

export type SyncedItemType = (typeof SYNCED_ITEM_TYPES)[keyof typeof SYNCED_ITEM_TYPES];

const ITEM_TYPES: ReadonlySet<unknown> = new Set(Object.values(SYNCED_ITEM_TYPES));

/** Every `type` read back from the backend passes through here before it is used. */
export function parseSyncedItemType(value: unknown): SyncedItemType | undefined {
  return ITEM_TYPES.has(value) ? (value as SyncedItemType) : undefined;
}

export interface SyncedItem {
  id: string;
  user_id: string;
  device_id: string;
  type: string;
  content: string;
  created_at: string | null;
  updated_at: string | null;
}

export interface DeviceRow {
  device_id: string;
  user_id: string;
  name: string;
  platform: string;
  last_sync_at: string;
}

// Mapped copies: the client's typed query builder needs index-compatible object types, which interfaces are not.
type Plain<T> = { [K in keyof T]: T[K] };
type Table<Row, Insert> = { Row: Plain<Row>; Insert: Plain<Insert>; Update: Partial<Plain<Insert>>; Relationships: [] };

export interface Database {
  public: {
    Tables: {
      synced_items: Table<SyncedItem, Omit<SyncedItem, 'created_at' | 'updated_at'>>;
      devices: Table<DeviceRow, DeviceRow>;
    };
    Views: Record<never, never>;
    Functions: Record<never, never>;
    Enums: Record<never, never>;
    CompositeTypes: Record<never, never>;
  };
}

export { SESSION_REVOKED, getSessionId, isSessionRevokedResponse, type SessionClientMetadata } from './sessions';
