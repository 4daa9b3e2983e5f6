import { describe, expect, it } from 'vitest';
import { readDictationSnapshot, type CapsuleViewState } from '../shared';
import { capsuleViewOf } from './capsuleMapping';
import { result, snapshot } from './testSnapshots';

function mapped(payload: Record<string, unknown>, saved = false): CapsuleViewState | null {
  const read = readDictationSnapshot(payload);
  if (read === null) throw new Error('fixture does not read');
  return capsuleViewOf(read, saved);
}

const error = (code: string, params?: Record<string, string>) =>
  snapshot({ phase: 'error', error: params ? { code, params } : { code } });

describe('snapshot to capsule view', () => {
  it('maps every error code and its parameters', () => {
    const rows: Array<[string, Record<string, unknown>, string | null]> = [
      ['accessibility', error('permission_denied', { permission: 'accessibility' }), 'ACCESSIBILITY_PERMISSION_DENIED'],
      ['microphone', error('permission_denied', { permission: 'microphone' }), 'MICROPHONE_PERMISSION_DENIED'],
      ['insertion reason', error('insertion_failed', { reason: 'FOCUS_DRIFT' }), 'FOCUS_DRIFT'],
      ['insertion without reason', error('insertion_failed'), 'INSERTION_FAILED'],
      ['sign-in', error('not_ready', { reason: 'sign_in_required' }), 'LOGIN_REQUIRED'],
      ['setup', error('not_ready', { reason: 'setup_required' }), 'SETUP_REQUIRED'],
      ['sync failed', error('not_ready', { reason: 'account_sync_failed' }), 'GETTING_READY'],
      ['network', error('network', { reason: 'not_configured' }), 'NETWORK_ERROR'],
      ['unauthorized', error('unauthorized'), 'AUTH_EXPIRED'],
      ['too short', error('too_short'), 'TOO_SHORT'],
      ['no speech', error('no_speech'), 'NO_SPEECH'],
      ['device', error('device_unavailable', { reason: 'no_device' }), 'START_FAILED'],
      ['account changed', error('account_changed'), 'AUTH_EXPIRED'],
      ['history', error('history_write_failed', { reason: 'pending_full' }), 'RESULT_NOT_SAVED'],
      ['canceled by notice', snapshot({ phase: 'canceled', notice: { code: 'processing_canceled' } }), 'PROCESSING_CANCELED'],
      ['unknown', error('server'), null],
      ['none', snapshot({ phase: 'transcribing' }), null],
      ['notice when no error', snapshot({ phase: 'transcribing', notice: { code: 'too_short' } }), 'TOO_SHORT'],
    ];
    for (const [name, payload, code] of rows) expect(mapped(payload)?.errorCode, name).toBe(code);
  });

  it('maps deliveries and outcomes', () => {
    const rows: Array<[string, Record<string, unknown>, string | null, string]> = [
      ['recording', snapshot(), null, 'pending'],
      ['inserted', result(), 'delivered', 'verified'],
      ['unconfirmed', result({ delivery: 'unconfirmed' }), 'delivery_unconfirmed', 'unconfirmed'],
      ['not inserted', result({ delivery: 'not_inserted' }), 'delivery_failed', 'failed'],
      ['answer', result({ mode: 'assistant', output: 'yes', delivery: 'not_applicable' }), 'generated', 'not_applicable'],
      ['unknown delivery', result({ delivery: 'unknown' }), 'generated', 'pending'],
      ['not inserted, no text', snapshot({ phase: 'error', delivery: 'not_inserted', error: { code: 'server' } }), 'processing_failed', 'failed'],
      ['canceled', snapshot({ phase: 'canceled' }), 'canceled', 'pending'],
      ['start failed', error('device_unavailable'), 'start_failed', 'pending'],
      ['not ready', error('not_ready', { reason: 'setup_required' }), 'start_failed', 'pending'],
      ['unauthorized', error('unauthorized'), 'start_failed', 'pending'],
      ['no speech', error('no_speech'), 'processing_failed', 'pending'],
    ];
    for (const [name, payload, outcome, delivery] of rows) {
      const view = mapped(payload);
      expect([view?.outcome, view?.deliveryStatus], name).toEqual([outcome, delivery]);
    }
  });

  it('fills the view: session text, scope, phase and the saved state of its text', () => {
    expect(mapped(snapshot({ phase: 'idle' }))).toBeNull();
    expect(mapped(result({ seq: 9, output: 'answer', startedAtMs: 5 }), true)).toEqual({
      sessionId: '7',
      accountScopeId: 'scope-1',
      revision: 9,
      mode: 'dictation',
      phase: 'terminal',
      outcome: 'delivered',
      startedAtMs: 5,
      durationMs: 0,
      errorCode: null,
      recognizedText: 'answer',
      deliveryStatus: 'verified',
      resultPersistenceStatus: 'saved',
    });
    expect(mapped(snapshot({ localScopeId: null }))?.accountScopeId).toBe('blocked');
    expect(mapped(snapshot({ localScopeId: '  ' }))?.accountScopeId).toBe('blocked');
    expect(mapped(snapshot({ phase: 'thinking' }))?.phase).toBe('thinking');
    expect(mapped(result())?.resultPersistenceStatus).toBe('failed');
    expect(mapped(snapshot({ phase: 'error', error: { code: 'server' } }), true)?.resultPersistenceStatus).toBe('none');
  });

  it('takes the output, else the transcript, a blank one counting as absent', () => {
    const rows: Array<[string, Record<string, unknown>, string | null]> = [
      ['output first', result({ output: 'out', transcript: 'in' }), 'out'],
      ['blank output', result({ output: '  \n', transcript: 'in' }), 'in'],
      ['blank both', result({ output: ' ', transcript: '\t' }), null],
      ['none', result({ transcript: null }), null],
    ];
    for (const [name, payload, text] of rows) {
      const view = mapped(payload);
      // A blank text must not cost the whole view.
      expect(view, name).not.toBeNull();
      expect(view?.recognizedText, name).toBe(text);
      expect(view?.resultPersistenceStatus, name).toBe(text === null ? 'none' : 'failed');
    }
  });
});
