import { describe, expect, it } from 'vitest';
import { polishNoticeText, readDictationSnapshot, type DictationSnapshot } from './snapshot';

const minimal = { version: 1, seq: 4, sessionId: 9, source: 'native', mode: 'dictation', phase: 'recording', authEpoch: '3' };

describe('readDictationSnapshot', () => {
  it('fills absent keys with their defaults, in the snapshot’s key order', () => {
    const snapshot = readDictationSnapshot(minimal);
    expect(snapshot).toEqual({
      ...minimal,
      localScopeId: null,
      startedAtMs: null,
      limitMs: null,
      deviceName: null,
      resultId: null,
      transcript: null,
      output: null,
      polishedText: null,
      polishStatus: 'not_requested',
      polishStyle: null,
      polishErrorCode: null,
      delivery: null,
      error: null,
      notice: null,
    });
    expect(Object.keys(snapshot ?? {})).toEqual([
      'version', 'seq', 'sessionId', 'source', 'mode', 'phase', 'localScopeId', 'authEpoch', 'startedAtMs', 'limitMs',
      'deviceName', 'resultId', 'transcript', 'output', 'polishedText', 'polishStatus', 'polishStyle', 'polishErrorCode',
      'delivery', 'error', 'notice',
    ]);
  });

  it('accepts the edge values', () => {
    const cases: Array<[string, object]> = [
      ['seq 0', { seq: 0 }],
      ['every phase: canceled', { phase: 'canceled' }],
      ['a long epoch', { authEpoch: '18446744073709551615' }],
      ['a succeeded polish', { polishStatus: 'succeeded', polishedText: ' ok ' }],
      ['a fallback with a code', { polishStatus: 'fallback', polishErrorCode: 'polish_timeout-2' }],
      ['a 128-character error code', { polishErrorCode: 'a'.repeat(128) }],
      ['a notice without params', { notice: { code: 'polishing' } }],
      ['a delivery', { delivery: 'not_applicable' }],
      ['texts given', { transcript: '', output: 'x', localScopeId: 's', deviceName: 'Mic', resultId: 'r' }],
    ];
    for (const [name, change] of cases) expect(readDictationSnapshot({ ...minimal, ...change }), name).not.toBeNull();
  });

  it('rejects the whole snapshot on any broken rule', () => {
    const cases: Array<[string, unknown]> = [
      ['not an object', 'snapshot'],
      ['an array', [minimal]],
      ['version 2', { ...minimal, version: 2 }],
      ['another source', { ...minimal, source: 'web' }],
      ['an unknown phase', { ...minimal, phase: 'stopping' }],
      ['an unknown mode', { ...minimal, mode: 'command' }],
      ['a negative seq', { ...minimal, seq: -1 }],
      ['a fractional session', { ...minimal, sessionId: 1.5 }],
      ['an unsafe seq', { ...minimal, seq: 2 ** 53 }],
      ['the epoch as a number', { ...minimal, authEpoch: 3 }],
      ['the epoch with a letter', { ...minimal, authEpoch: '3a' }],
      ['an empty epoch', { ...minimal, authEpoch: '' }],
      ['a numeric transcript', { ...minimal, transcript: 5 }],
      ['a negative start', { ...minimal, startedAtMs: -1 }],
      ['a fractional limit', { ...minimal, limitMs: 0.5 }],
      ['an unknown polish status', { ...minimal, polishStatus: 'failed' }],
      ['an unknown polish style', { ...minimal, polishStyle: 'casual' }],
      ['a polish error code with a space', { ...minimal, polishErrorCode: 'bad code' }],
      ['a 129-character error code', { ...minimal, polishErrorCode: 'a'.repeat(129) }],
      ['succeeded with blank polished text', { ...minimal, polishStatus: 'succeeded', polishedText: '   ' }],
      ['succeeded without polished text', { ...minimal, polishStatus: 'succeeded' }],
      ['fallback without an error code', { ...minimal, polishStatus: 'fallback' }],
      ['a notice param with a number', { ...minimal, notice: { code: 'translated', params: { target: 1 } } }],
      ['an error with an empty code', { ...minimal, error: { code: '' } }],
      ['an error as text', { ...minimal, error: 'network' }],
      ['params null', { ...minimal, error: { code: 'network', params: null } }],
      ['an unknown delivery', { ...minimal, delivery: 'pasted' }],
    ];
    for (const [name, value] of cases) expect(readDictationSnapshot(value), name).toBeNull();
  });

  it('copies the params of a coded value', () => {
    const params = { reason: 'no_audio' };
    const snapshot = readDictationSnapshot({ ...minimal, phase: 'error', error: { code: 'device_unavailable', params } });
    expect(snapshot?.error).toEqual({ code: 'device_unavailable', params });
    expect(snapshot?.error?.params).not.toBe(params);
  });
});

describe('polishNoticeText', () => {
  const snapshot = (change: Partial<DictationSnapshot>) => readDictationSnapshot({ ...minimal, ...change }) as DictationSnapshot;

  it('shows the notice only while polishing and after an inserted fallback', () => {
    const fallback = { phase: 'result', delivery: 'inserted', polishStatus: 'fallback', polishErrorCode: 'timeout', notice: { code: 'polish_fallback' } } as const;
    const cases: Array<[string, Partial<DictationSnapshot>, string | null]> = [
      ['thinking, polishing', { phase: 'thinking', notice: { code: 'polishing' } }, 'Polishing…'],
      ['inserted fallback', fallback, 'Smart polish failed. Original text inserted.'],
      ['fallback not inserted', { ...fallback, delivery: 'not_inserted' }, null],
      ['polishing notice while transcribing', { phase: 'transcribing', notice: { code: 'polishing' } }, null],
      ['assistant mode', { mode: 'assistant', phase: 'thinking', notice: { code: 'polishing' } }, null],
      ['another notice', { phase: 'thinking', notice: { code: 'translating' } }, null],
      ['no notice', { phase: 'thinking' }, null],
    ];
    for (const [name, change, text] of cases) expect(polishNoticeText(snapshot(change)), name).toBe(text);
  });
});
