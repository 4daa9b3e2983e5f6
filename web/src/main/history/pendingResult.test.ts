import { describe, expect, it } from 'vitest';
import { readPendingResult } from './pendingResult';

const COMPLETED = Date.parse('2025-03-01T10:00:00Z');

function pending(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    localScopeId: 'scope-1',
    producerId: 'proc-1',
    sessionId: 7,
    resultId: 'r1',
    generation: 1,
    revision: 2,
    final: true,
    regenerated: false,
    authEpoch: '3',
    mode: 'dictation',
    transcript: ' hello world ',
    output: null,
    polishedText: null,
    polishStatus: 'not_requested',
    polishStyle: null,
    polishErrorCode: null,
    outputError: null,
    delivery: 'inserted',
    targetLanguage: null,
    durationMs: 1500,
    completedAtMs: COMPLETED,
    ...overrides,
  };
}

describe('pending-result reader', () => {
  it('reads a native result into its history entry', () => {
    expect(readPendingResult(pending())).toEqual({
      localScopeId: 'scope-1',
      resultId: 'r1',
      producerId: 'proc-1',
      generation: 1,
      revision: 2,
      final: true,
      regenerated: false,
      entry: {
        id: 'r1',
        text: 'hello world',
        originalText: 'hello world',
        polishedText: null,
        polishStyle: null,
        polishStatus: 'not_requested',
        polishErrorCode: null,
        durationMs: 1500,
        createdAt: '2025-03-01T10:00:00.000Z',
        resultRevision: 2,
        resultProducerId: 'proc-1',
        resultGeneration: 1,
        mode: 'dictation',
        output: null,
        outputError: null,
        delivery: 'inserted',
        targetLanguage: null,
      },
    });
  });

  it('shows the polished text of a dictation and drops polish for other modes', () => {
    const polished = { polishStatus: 'succeeded', polishedText: ' Hello, world. ', polishStyle: 'formal' };
    expect(readPendingResult(pending(polished))?.entry).toMatchObject({
      text: 'Hello, world.',
      originalText: 'hello world',
      polishedText: 'Hello, world.',
      polishStyle: 'formal',
    });
    expect(readPendingResult(pending({ ...polished, mode: 'assistant', output: ' answer ' }))?.entry).toMatchObject({
      text: 'hello world',
      polishedText: null,
      polishStyle: null,
      polishStatus: 'not_requested',
      output: 'answer',
    });
  });

  it('keeps a result without producer free of producer fields', () => {
    const read = readPendingResult(pending({ producerId: null }));
    expect(read?.producerId).toBeUndefined();
    expect(read?.entry.resultProducerId).toBeUndefined();
    expect(read?.entry.resultGeneration).toBeUndefined();
    expect(read?.generation).toBe(1);
  });

  it('drops an output too long to keep and says why', () => {
    const read = readPendingResult(pending({ mode: 'translation', output: 'x'.repeat(200_001), targetLanguage: 'zh' }));
    expect(read?.entry.output).toBeNull();
    expect(read?.entry.outputError).toEqual({ code: 'history_write_failed', params: { reason: 'output_too_long' } });
    expect(read?.entry.targetLanguage).toBe('zh');
  });

  it('rejects every value that breaks a rule', () => {
    const rejected: [string, unknown][] = [
      ['not an object', 'r1'],
      ['blank scope', pending({ localScopeId: '  ' })],
      ['scope too long', pending({ localScopeId: 'a'.repeat(513) })],
      ['bad producer', pending({ producerId: 'has space' })],
      ['blank transcript', pending({ transcript: ' ' })],
      ['transcript too long', pending({ transcript: 'a'.repeat(10_001) })],
      ['fractional revision', pending({ revision: 1.5 })],
      ['negative duration', pending({ durationMs: -1 })],
      ['zero completion', pending({ completedAtMs: 0 })],
      ['completion past the last date', pending({ completedAtMs: 8.64e15 + 1 })],
      ['unknown polish status', pending({ polishStatus: 'maybe' })],
      ['fallback without code', pending({ polishStatus: 'fallback' })],
      ['succeeded without text', pending({ polishStatus: 'succeeded' })],
      ['blank polished text', pending({ polishedText: '  ' })],
      ['numeric error parameter', pending({ outputError: { code: 'server', params: { n: 1 } } })],
      ['output of another type', pending({ output: 3 })],
      ['final not boolean', pending({ final: 'yes' })],
      ['unknown mode', pending({ mode: 'chat' })],
      ['unknown delivery', pending({ delivery: 'sent' })],
    ];
    for (const [name, value] of rejected) expect(readPendingResult(value), name).toBeNull();
    expect(readPendingResult(pending({ delivery: null, targetLanguage: 'fr' }))?.entry).toMatchObject({
      delivery: 'unknown',
      targetLanguage: null,
    });
  });
});
