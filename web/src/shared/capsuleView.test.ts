import { describe, expect, it } from 'vitest';
import { newerCapsuleView, readCapsuleViewState, type CapsuleViewState } from './capsuleView';

const view: CapsuleViewState = {
  sessionId: '12',
  accountScopeId: 'scope-1',
  revision: 3,
  mode: 'dictation',
  phase: 'terminal',
  outcome: 'delivered',
  startedAtMs: 1_700_000_000_000,
  durationMs: 2_500.5,
  errorCode: null,
  recognizedText: 'hello',
  deliveryStatus: 'verified',
  resultPersistenceStatus: 'saved',
};

describe('readCapsuleViewState', () => {
  it('returns the very object for a valid view', () => {
    expect(readCapsuleViewState(view)).toBe(view);
  });

  it('accepts the edge values, including the overlay’s half revision', () => {
    const cases: Array<[string, Partial<CapsuleViewState>]> = [
      ['revision 0', { revision: 0 }],
      ['revision 3.5', { revision: 3.5 }],
      ['revision 0.5', { revision: 0.5 }],
      ['no outcome', { outcome: null, phase: 'recording' }],
      ['no start', { startedAtMs: null }],
      ['no text', { recognizedText: null }],
      ['an error code', { errorCode: 'no_speech', outcome: 'processing_failed' }],
    ];
    for (const [name, change] of cases) expect(readCapsuleViewState({ ...view, ...change }), name).not.toBeNull();
  });

  it('rejects a view that breaks any rule', () => {
    const cases: Array<[string, unknown]> = [
      ['not an object', 'view'],
      ['a blank session', { ...view, sessionId: '  ' }],
      ['a numeric session', { ...view, sessionId: 12 }],
      ['a blank scope', { ...view, accountScopeId: '' }],
      ['revision 3.25', { ...view, revision: 3.25 }],
      ['revision −0.5', { ...view, revision: -0.5 }],
      ['revision −1', { ...view, revision: -1 }],
      ['revision beyond safe integers', { ...view, revision: 2 ** 53 + 0.5 }],
      ['revision as text', { ...view, revision: '3' }],
      ['an unknown mode', { ...view, mode: 'command' }],
      ['an unknown phase', { ...view, phase: 'result' }],
      ['an unknown outcome', { ...view, outcome: 'done' }],
      ['an absent outcome', { ...view, outcome: undefined }],
      ['an infinite start', { ...view, startedAtMs: Infinity }],
      ['a negative duration', { ...view, durationMs: -1 }],
      ['NaN duration', { ...view, durationMs: NaN }],
      ['a numeric error code', { ...view, errorCode: 5 }],
      ['a blank text', { ...view, recognizedText: ' \n' }],
      ['an unknown delivery status', { ...view, deliveryStatus: 'inserted' }],
      ['an unknown persistence status', { ...view, resultPersistenceStatus: 'pending' }],
    ];
    for (const [name, value] of cases) expect(readCapsuleViewState(value), name).toBeNull();
  });
});

describe('newerCapsuleView', () => {
  it('keeps the current view unless the candidate’s revision is higher', () => {
    const half = { ...view, revision: 3.5 };
    const four = { ...view, revision: 4 };
    expect(newerCapsuleView(null, view)).toBe(view);
    expect(newerCapsuleView(view, { ...view })).toBe(view);
    expect(newerCapsuleView(view, half)).toBe(half);
    expect(newerCapsuleView(half, view)).toBe(half);
    expect(newerCapsuleView(half, four)).toBe(four);
  });
});
