// The prompt store's actions for cloud sync and the ownership claim at
// sign-in. The store compares no revisions: sync has checked them.
import type { Logger } from '../logger';
import { clearPendingPromptDeletion, getPendingPromptDeletionIdsForUser, hasOwnedPendingPromptDeletion } from './pending-prompt-deletions';
import { isPromptId } from './persistence-validation';
import { mergePromptMetadata } from './prompt-metadata';
import { isBuiltInPrompt } from './prompt-ownership';
import type { PromptPersistence } from './store-persistence';
import type { CloudPrompt, PromptEntry, PromptMetadata } from './types';

export interface PromptsState {
  readonly prompts: PromptEntry[];
  readonly pendingDeletedPromptIds: string[];
  readonly pendingPromptDeletionOwners: Record<string, string>;
  readonly pendingPromptDeletionFences: Record<string, string | null>;
  readonly defaultsInitialized: boolean;
}

export interface PromptSyncActionContext {
  readonly getState: () => PromptsState;
  readonly update: (next: Partial<PromptsState>) => void;
  readonly persistence: Pick<PromptPersistence, 'claimPromptStorageOwnership'>;
  readonly logger: Pick<Logger, 'debug' | 'warn'>;
  readonly now: () => number;
}

export function withoutPendingDeletion(state: PromptsState, id: string): Partial<PromptsState> {
  const owners = { ...state.pendingPromptDeletionOwners };
  const fences = { ...state.pendingPromptDeletionFences };
  delete owners[id];
  delete fences[id];
  return { pendingDeletedPromptIds: clearPendingPromptDeletion(state.pendingDeletedPromptIds, id).promptIds, pendingPromptDeletionOwners: owners, pendingPromptDeletionFences: fences };
}

export function createPromptSyncActions({ getState, update, persistence, logger, now }: PromptSyncActionContext) {
  const ownsDeletion = (id: string, userId: string) => {
    const state = getState();
    return hasOwnedPendingPromptDeletion(state.pendingDeletedPromptIds, state.pendingPromptDeletionOwners, id, userId);
  };

  return {
    applyCloudPrompt(cloudPrompt: CloudPrompt, syncUserId: string): boolean {
      const state = getState();
      // Every stored prompt id must be a UUID or the next start refuses the whole store.
      if (!isPromptId(cloudPrompt.id)) {
        logger.warn('[PROMPTS_STORE] Skipping a cloud prompt whose id is not a UUID');
        return false;
      }
      if (ownsDeletion(cloudPrompt.id, syncUserId)) {
        logger.debug(`[PROMPTS_STORE] Deferred cloud prompt behind pending deletion: ${cloudPrompt.id}`);
        return false;
      }
      const cloudMetadata: PromptMetadata = {
        templateId: cloudPrompt.templateId,
        createdAt: cloudPrompt.createdAt,
        updatedAt: cloudPrompt.updatedAt,
        cloudCreatedAt: cloudPrompt.cloudCreatedAt,
        cloudUpdatedAt: cloudPrompt.cloudUpdatedAt,
        lastSyncedCloudUpdatedAt: cloudPrompt.cloudUpdatedAt,
        isSynced: true,
        syncOwnerUserId: syncUserId,
      };
      const sameId = state.prompts.find((prompt) => prompt.id === cloudPrompt.id);
      const match =
        sameId ??
        (cloudPrompt.templateId === undefined
          ? undefined
          : state.prompts.find((prompt) => prompt.metadata?.templateId === cloudPrompt.templateId && prompt.metadata?.syncOwnerUserId === syncUserId));
      if (sameId !== undefined && isBuiltInPrompt(sameId)) {
        logger.warn(`[PROMPTS_STORE] Refusing a cloud prompt ID collision with built-in prompt: ${cloudPrompt.id}`);
        return false;
      }
      const matchOwner = match?.metadata?.syncOwnerUserId;
      if (match !== undefined && matchOwner !== undefined && matchOwner !== syncUserId) {
        logger.warn(`[PROMPTS_STORE] Refusing to merge cloud prompt owned by another user: ${cloudPrompt.id}`);
        return false;
      }
      const texts = { id: cloudPrompt.id, description: cloudPrompt.description.trim(), content: cloudPrompt.content.trim() };
      const order = cloudPrompt.sortOrder === undefined ? {} : { sortOrder: cloudPrompt.sortOrder };
      if (match !== undefined) {
        const { sortOrder: _dropped, ...rest } = match;
        const replaced: PromptEntry = { ...rest, ...texts, ...order, metadata: mergePromptMetadata(match.metadata, cloudMetadata) };
        update({ prompts: state.prompts.map((prompt) => (prompt === match ? replaced : prompt)) });
      } else {
        const largest = state.prompts.reduce((max, prompt) => Math.max(max, prompt.timestamp), Number.NEGATIVE_INFINITY);
        const timestamp = state.prompts.length === 0 ? now() : largest + 1;
        const added: PromptEntry = { ...texts, timestamp, ...order, metadata: mergePromptMetadata(undefined, cloudMetadata) };
        update({ prompts: [added, ...state.prompts] });
      }
      logger.debug(`[PROMPTS_STORE] Applied cloud prompt: ${cloudPrompt.id}`);
      return true;
    },

    clearPendingDeletedPrompt(id: string, syncUserId: string): boolean {
      const state = getState();
      if (state.pendingPromptDeletionOwners[id] !== syncUserId) return false;
      if (!state.pendingDeletedPromptIds.includes(id)) return false;
      update(withoutPendingDeletion(state, id));
      return true;
    },

    advancePendingDeletedPromptFence(id: string, cloudUpdatedAt: string, syncUserId: string): boolean {
      if (cloudUpdatedAt === '') throw new Error('Pending prompt delete fence must not be empty');
      if (!ownsDeletion(id, syncUserId)) return false;
      update({ pendingPromptDeletionFences: { ...getState().pendingPromptDeletionFences, [id]: cloudUpdatedAt } });
      return true;
    },

    hasPendingDeletedPrompt: (id: string, syncUserId: string) => ownsDeletion(id, syncUserId),
    getPendingDeletedPromptIds(syncUserId: string): string[] {
      const state = getState();
      return getPendingPromptDeletionIdsForUser(state.pendingDeletedPromptIds, state.pendingPromptDeletionOwners, syncUserId);
    },
    getPendingDeletedPromptFence(id: string, syncUserId: string): string | null | undefined {
      return ownsDeletion(id, syncUserId) ? (getState().pendingPromptDeletionFences[id] ?? null) : undefined;
    },

    claimUnownedPrompts(userId: string): number {
      if (userId === '') throw new Error('Prompt ownership claims require a user ID');
      return persistence.claimPromptStorageOwnership(userId, () => {
        const state = getState();
        let claimed = 0;
        const prompts = state.prompts.map((prompt) => {
          if (prompt.metadata?.syncOwnerUserId !== undefined || isBuiltInPrompt(prompt)) return prompt;
          claimed += 1;
          return { ...prompt, metadata: { ...prompt.metadata, syncOwnerUserId: userId } };
        });
        if (claimed > 0) update({ prompts });
        return claimed;
      });
    },
  };
}
