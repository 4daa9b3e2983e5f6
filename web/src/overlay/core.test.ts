import { describe, expect, it } from 'vitest';
import { phaseOf } from './core';

describe('overlay core', () => {
  it('reads the phase of a snapshot and nothing else', () => {
    const cases: Array<[string, unknown, string | null]> = [
      ['snapshot', { version: 1, seq: 3, phase: 'recording' }, 'recording'],
      ['phase not text', { seq: 9, phase: 1 }, null],
      ['empty phase', { phase: '' }, null],
      ['no phase', { seq: 9 }, null],
      ['not an object', 'recording', null],
      ['null', null, null],
    ];
    for (const [name, payload, phase] of cases) expect(phaseOf(payload), name).toBe(phase);
  });
});
