// The saved prompt record and its metadata.

export interface PromptMetadata {
  isSynced?: boolean;
  templateId?: string;
  createdAt?: string;
  updatedAt?: string;
  cloudCreatedAt?: string;
  cloudUpdatedAt?: string;
  lastSyncedCloudUpdatedAt?: string;
  syncOwnerUserId?: string;
}

export interface PromptEntry {
  readonly id: string;
  readonly timestamp: number;
  readonly description: string;
  readonly content: string;
  readonly sortOrder?: number;
  readonly metadata?: PromptMetadata;
  /** Memory only. */
  readonly isExecuting?: boolean;
  /** Memory only, held while a run is in progress. */
  readonly abortController?: AbortController;
}

/** A prompt row as cloud sync hands it to the store. */
export interface CloudPrompt {
  readonly id: string;
  readonly description: string;
  readonly content: string;
  readonly sortOrder?: number;
  readonly templateId?: string;
  readonly createdAt?: string;
  readonly updatedAt?: string;
  readonly cloudCreatedAt?: string;
  readonly cloudUpdatedAt?: string;
}
