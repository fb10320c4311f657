// The note record and what travels with it.

export type ClipboardContentType = 'text' | 'image';

export interface ClipboardMetadata {
  imageWidth?: number;
  imageHeight?: number;
  mimeType?: string;
  isThumbnail?: boolean;
  thumbnailSize?: number;
  originalSize?: number;
  /** The full-size image: memory only, never stored or synchronised. */
  originalImageData?: string;
  isSynced?: boolean;
  cloudUpdatedAt?: string;
  syncOwnerUserId?: string;
}

export interface ClipboardSnapshot {
  readonly content: string;
  readonly contentType: ClipboardContentType;
  readonly metadata?: ClipboardMetadata;
}

export interface ScratchpadNote {
  readonly id: string;
  readonly timestamp: number;
  readonly content: string;
  readonly contentType: ClipboardContentType;
  readonly metadata?: ClipboardMetadata;
  readonly sortOrder?: number;
}

export interface PendingNoteSyncIntent {
  readonly noteId: string;
  readonly ownerUserId: string | null;
  readonly expectedCloudUpdatedAt?: string | null;
}

export interface CloudNote {
  readonly id: string;
  readonly content: string;
  readonly contentType: ClipboardContentType;
  readonly sortOrder?: number;
  readonly timestamp?: number;
  readonly metadata?: ClipboardMetadata;
  readonly cloudUpdatedAt?: string;
}

export interface MergeCloudNoteOptions {
  readonly force?: boolean;
}
