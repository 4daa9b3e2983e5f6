import { describe, expect, it } from 'vitest';
import { INSERTION_MESSAGES, outcomeMessage } from './outcomes';

describe('outcomeMessage', () => {
  it('gives every row’s text', () => {
    const rows: Array<[string, Record<string, string> | undefined, string]> = [
      ['unauthorized', { reason: 'revoked' }, 'Your session was revoked. Please sign in again.'],
      ['unauthorized', { reason: 'expired' }, 'Your session has expired. Sign in from the main window.'],
      ['permission_denied', { permission: 'accessibility' }, 'Accessibility permission is needed to insert text automatically.'],
      ['permission_denied', { permission: 'microphone' }, 'Could not start recording. Allow microphone access in System Settings.'],
      ['network', { reason: 'not_configured' }, 'The service is not configured. Restart Quendle and try again.'],
      ['network', undefined, 'Could not reach the service. Check your connection and record again.'],
      ['server', { operation: 'answer' }, 'Could not generate an answer. Please try again.'],
      ['server', { operation: 'translation' }, 'Could not translate. Please try again.'],
      ['server', { reason: 'answer' }, 'Transcription failed. Please record again.'],
      ['insertion_failed', { reason: 'FOCUS_DRIFT' }, 'Text is ready. Focus moved away from the target field.'],
      ['insertion_failed', { reason: 'SOMETHING_NEW' }, 'Text is ready, but could not be inserted automatically.'],
      ['insertion_failed', undefined, 'Text is ready, but could not be inserted automatically.'],
      ['insertion_unconfirmed', undefined, 'Paste was attempted. Check the input field.'],
      ['account_changed', undefined, 'The account changed. This recording was not used. Please record again.'],
      ['too_short', undefined, 'Recording was too short. Please record again.'],
      ['no_speech', undefined, 'No speech detected. Check your microphone and record again.'],
      ['device_unavailable', { reason: 'no_audio' }, 'No audio was recorded. Please record again.'],
      ['device_unavailable', { reason: 'storage' }, 'Could not save the recording. Please try again.'],
      ['device_unavailable', { reason: 'selected_missing' }, 'The selected microphone is not connected. Reconnect it or choose another in Settings.'],
      ['device_unavailable', { reason: 'no_device' }, 'No microphone is available. Connect one and try again.'],
      ['device_unavailable', { reason: 'disconnected' }, 'The microphone was disconnected before any audio was recorded. Please record again.'],
      ['device_unavailable', {}, 'Could not start recording. Check microphone permission and your input device.'],
      ['history_read_failed', undefined, 'History could not be loaded.'],
      ['history_write_failed', { reason: 'output_too_long' }, 'The full result was too long to keep. The original text was saved.'],
      ['history_write_failed', { reason: 'pending_full' }, 'Too many results are waiting to be saved. Open History, then record again.'],
      ['history_write_failed', undefined, 'This result could not be saved to History.'],
      ['not_ready', { reason: 'checking_session' }, 'Quendle is checking your sign-in. Try again shortly.'],
      ['not_ready', { reason: 'account_syncing' }, 'Your account is syncing. Try again shortly.'],
      ['not_ready', { reason: 'account_sync_failed' }, 'Account sync failed. Retry from the Quendle main window.'],
      ['not_ready', { reason: 'sign_in_required' }, 'Sign in from the Quendle main window first.'],
      ['not_ready', { reason: 'setup_required' }, 'Finish setup in the Quendle main window first.'],
      ['not_ready', { reason: 'mystery' }, 'Quendle is not ready yet. Open the main window.'],
      ['inserted', undefined, 'Inserted into the target field.'],
      ['polishing', undefined, 'Polishing…'],
      ['polish_fallback', undefined, 'Smart polish failed. Original text inserted.'],
      ['generating_answer', undefined, 'Generating an answer…'],
      ['translating', undefined, 'Translating…'],
      ['answer', undefined, 'Answer from Quendle'],
      ['translated', { target: 'zh' }, 'Translated to Chinese'],
      ['translated', { target: 'en' }, 'Translated to English'],
      ['device_disconnected', undefined, 'The microphone was disconnected. Recording stopped; transcribing what was recorded.'],
      ['vendor:boom', undefined, 'Something went wrong. Please try again.'],
      // Inherited object keys are not codes.
      ['toString', undefined, 'Something went wrong. Please try again.'],
      ['not_ready', { reason: 'constructor' }, 'Quendle is not ready yet. Open the main window.'],
    ];
    for (const [code, params, text] of rows) {
      expect(outcomeMessage(params === undefined ? { code } : { code, params }), `${code} ${JSON.stringify(params)}`).toBe(text);
    }
  });

  it('has the insertion table’s eight reasons', () => {
    expect(Object.keys(INSERTION_MESSAGES)).toHaveLength(8);
    expect(outcomeMessage({ code: 'insertion_failed', params: { reason: 'UNSAFE_TARGET' } })).toBe(INSERTION_MESSAGES.FOCUS_DRIFT);
  });
});
