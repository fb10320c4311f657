// The entry for host adapters: what an adapter needs to define itself and answer.
export type * from './protocol';
export { defineSnipDockHostFactory, type SnipDockHostFactory } from './factory';
export { hostFailure, hostSuccess } from './results';
