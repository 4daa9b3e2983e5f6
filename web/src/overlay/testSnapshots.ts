// Snapshots and views for the overlay's tests. Test-only.
import type { CapsuleViewState } from '../shared';

/** A native "dictation-state" payload; recording by default. */
export function snapshot(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: 1,
    seq: 1,
    sessionId: 7,
    source: 'native',
    mode: 'dictation',
    phase: 'recording',
    localScopeId: 'scope-1',
    authEpoch: '1',
    startedAtMs: null,
    limitMs: 300000,
    ...overrides,
  };
}

/** A finished dictation with text. */
export function result(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return snapshot({ phase: 'result', resultId: 'r-1', transcript: 'hello world', delivery: 'inserted', ...overrides });
}

export function view(overrides: Partial<CapsuleViewState> = {}): CapsuleViewState {
  return {
    sessionId: '7',
    accountScopeId: 'scope-1',
    revision: 1,
    mode: 'assistant',
    phase: 'terminal',
    outcome: 'generated',
    startedAtMs: null,
    durationMs: 0,
    errorCode: null,
    recognizedText: 'hello world',
    deliveryStatus: 'not_applicable',
    resultPersistenceStatus: 'saved',
    ...overrides,
  };
}
