import { describe, expect, it } from 'vitest';
import type { CapsuleViewState } from '../shared';
import { barHeights, capsuleWidthFor, layoutReport } from './measure';
import { view } from './testSnapshots';
import { capsuleViewModel, NO_FLAGS, showsSpinner, timerText, type CapsuleFlags, type CapsuleViewModel } from './viewModel';

type Shown = Pick<CapsuleViewModel, 'label' | 'leading' | 'trailing' | 'notice' | 'noticeTone' | 'autoHideMs'>;

function model(v: Partial<CapsuleViewState>, flags: Partial<CapsuleFlags> = {}, elapsedMs = 0, polishText: string | null = null): Shown {
  const m = capsuleViewModel({ view: view(v), flags: { ...NO_FLAGS, ...flags }, elapsedMs, polishText });
  return { label: m.label, leading: m.leading, trailing: m.trailing, notice: m.notice, noticeTone: m.noticeTone, autoHideMs: m.autoHideMs };
}

const shown = (label: string, leading: string | null, trailing: string | null, notice: string | null, noticeTone: string, autoHideMs: number | null) => ({
  label,
  leading,
  trailing,
  notice,
  noticeTone,
  autoHideMs,
});

const unsavedDictation: Partial<CapsuleViewState> = {
  mode: 'dictation',
  outcome: 'delivered',
  deliveryStatus: 'verified',
  resultPersistenceStatus: 'failed',
};

describe('capsule view model', () => {
  it('follows each step', () => {
    const noText = { recognizedText: null, resultPersistenceStatus: 'none' as const };
    const rows: Array<[string, Shown, ReturnType<typeof shown>]> = [
      ['recording', model({ phase: 'recording', outcome: null }), shown('Recording', 'cancel', 'finish', null, 'neutral', null)],
      ['4:29', model({ phase: 'recording', outcome: null }, {}, 269_999), shown('Recording', 'cancel', 'finish', null, 'neutral', null)],
      ['4:30', model({ phase: 'recording', outcome: null }, {}, 270_000), shown('Recording', 'cancel', 'finish', 'Recording will end at 5 minutes.', 'warning', null)],
      ['preparing', model({ phase: 'preparing', outcome: null }), shown('Getting ready…', 'cancel', null, null, 'neutral', null)],
      ['stopping', model({ phase: 'stopping', outcome: null }), shown('Ending recording…', null, null, null, 'neutral', null)],
      ['inserting', model({ phase: 'inserting', outcome: null }), shown('Inserting…', null, null, 'hello world', 'neutral', null)],
      ['transcribing', model({ phase: 'transcribing', outcome: null }, {}, 9_999), shown('Transcribing…', 'cancel', null, null, 'neutral', null)],
      ['still transcribing', model({ phase: 'thinking', outcome: null }, {}, 10_000), shown('Transcribing…', 'cancel', null, 'Still transcribing. Please wait…', 'neutral', null)],
      ['interrupted', model({ phase: 'transcribing', outcome: null, errorCode: 'RECORDING_INTERRUPTED' }, {}, 20_000), shown('Transcribing…', 'cancel', null, 'Recording was interrupted. Transcribing captured audio…', 'warning', null)],
      ['getting ready', model({ outcome: 'start_failed', errorCode: 'GETTING_READY', ...noText }), shown('Getting ready…', 'dismiss', null, 'Getting ready. Please try Fn again shortly.', 'neutral', 8_000)],
      ['inserted, saved', model({ outcome: 'delivered', deliveryStatus: 'verified' }), shown('Inserted', null, 'copy', 'hello world', 'neutral', 1_000)],
      ['answer, saved', model({}), shown('Text is ready', 'dismiss', 'copy', 'Text saved in History. You can copy it later.', 'neutral', 8_000)],
      ['canceled', model({ outcome: 'canceled', ...noText }), shown('Canceled', null, null, null, 'neutral', 800)],
      ['processing stopped', model({ outcome: 'canceled', errorCode: 'PROCESSING_CANCELED', ...noText }), shown('Processing stopped', null, null, null, 'neutral', 800)],
      ['setup required', model({ outcome: 'start_failed', errorCode: 'SETUP_REQUIRED', ...noText }), shown('Could not record', 'dismiss', 'open_login', 'Complete setup in the main window.', 'error', 8_000)],
      ['no speech', model({ outcome: 'processing_failed', errorCode: 'NO_SPEECH', ...noText }), shown('Could not transcribe', 'dismiss', 'open_audio_settings', 'No speech detected. Check your microphone.', 'error', 4_000)],
      ['too short', model({ outcome: 'processing_failed', errorCode: 'TOO_SHORT', ...noText }), shown('Could not transcribe', 'dismiss', null, 'Recording was too short. Please record again.', 'error', 4_000)],
      ['network', model({ outcome: 'processing_failed', errorCode: 'NETWORK_ERROR', ...noText }), shown('Could not transcribe', 'dismiss', null, 'Could not reach the service. Check your connection.', 'error', 8_000)],
      ['unknown code', model({ outcome: 'processing_failed', ...noText }), shown('Could not transcribe', 'dismiss', null, 'Could not transcribe. Please try again.', 'error', 8_000)],
      ['not inserted', model({ outcome: 'delivery_failed', deliveryStatus: 'failed', errorCode: 'FOCUS_DRIFT' }), shown('Text is ready', 'dismiss', 'copy', 'Text is ready. Focus moved away from the input field.', 'error', 8_000)],
      ['unconfirmed', model({ outcome: 'delivery_unconfirmed', deliveryStatus: 'unconfirmed' }), shown('Check input field', 'dismiss', 'copy', 'hello world', 'neutral', 4_000)],
      ['unconfirmed, no text', model({ outcome: 'delivery_unconfirmed', deliveryStatus: 'unconfirmed', ...noText }), shown('Check input field', 'dismiss', null, 'Paste was attempted. Check the input field.', 'warning', null)],
      ['dictation, not inserted', model({ mode: 'dictation', outcome: 'delivery_failed', errorCode: 'FOCUS_DRIFT' }), shown('Transcribed · Copy', 'dismiss', 'copy', null, 'error', 8_000)],
      ['dictation, no speech', model({ mode: 'dictation', outcome: 'processing_failed', errorCode: 'NO_SPEECH', ...noText }), shown('No text recognized', 'dismiss', 'open_audio_settings', 'Check the recognition language and try again.', 'error', 4_000)],
      ['dictation, failed', model({ mode: 'dictation', outcome: 'processing_failed', errorCode: 'NETWORK_ERROR', ...noText }), shown('Transcription failed', 'dismiss', null, 'Could not reach the service. Check your connection.', 'error', 8_000)],
      ['unsaved', model({ resultPersistenceStatus: 'failed' }), shown('Text is ready', 'dismiss', 'copy', 'Text could not be saved. Copy it before closing.', 'error', null)],
      ['unsaved dictation', model(unsavedDictation), shown('Copy text first', null, 'copy', 'Text has not been saved.', 'error', null)],
      ['copy failed, saved', model({}, { copyFailed: true }), shown('Text is ready', 'dismiss', 'open_history', 'Could not copy. Open your text to select it.', 'error', null)],
      ['copy failed, unsaved', model(unsavedDictation, { copyFailed: true }), shown('Copy text first', null, 'recover_text', 'Could not copy. Open your text to select it.', 'error', null)],
      ['copied', model({}, { copied: true }), shown('Copied', null, null, null, 'neutral', 1_000)],
      ['copied unsaved', model(unsavedDictation, { copiedUnsaved: true }), shown('Copied', null, null, null, 'error', 1_000)],
      ['confirm', model(unsavedDictation, { confirmDiscard: true }), shown('Keep text', 'keep_text', 'discard_unsaved', 'Discard the text that has not been saved?', 'warning', null)],
      ['action error', model({}, { actionError: 'Action failed. Please try again.' }), shown('Text is ready', 'dismiss', 'copy', 'Action failed. Please try again.', 'error', 8_000)],
    ];
    for (const [name, actual, expected] of rows) expect(actual, name).toEqual(expected);
  });

  it('shows the polish notice in dictation mode, and the Fn hint in the first 3 s of recording', () => {
    const polish = 'Polishing…';
    expect(model({ mode: 'dictation', phase: 'thinking', outcome: null }, {}, 12_000, polish)).toMatchObject({ label: polish, notice: null });
    expect(model({ phase: 'thinking', outcome: null }, {}, 0, polish).label).toBe('Transcribing…');
    const fallback = 'Smart polish failed. Original text inserted.';
    const inserted = { mode: 'dictation' as const, outcome: 'delivered' as const, deliveryStatus: 'verified' as const };
    expect(model(inserted, {}, 0, fallback)).toMatchObject({ notice: fallback, noticeTone: 'warning', autoHideMs: 4_000 });
    expect(model(inserted, { copied: true }, 0, fallback)).toMatchObject({ label: 'Copied', notice: null });

    const recording = { phase: 'recording' as const, outcome: null };
    expect(model(recording, { hint: true }, 2_999).notice).toBe('Press Fn again to finish.');
    expect(model(recording, { hint: true }, 3_000).notice).toBeNull();
    expect(model(recording, {}, 0).notice).toBeNull();
  });

  it('shows the timer from one minute and the spinner from 150 ms', () => {
    const recording = view({ phase: 'recording', outcome: null });
    expect([59_999, 60_000, 61_500, 270_000].map((ms) => timerText(recording, ms))).toEqual([null, '1:00', '1:01', '4:30']);
    expect(timerText(view(), 90_000)).toBeNull();
    const busy = view({ phase: 'transcribing', outcome: null });
    expect([showsSpinner(busy, 149), showsSpinner(busy, 150), showsSpinner(recording, 500), showsSpinner(view(), 500)]).toEqual([
      false,
      true,
      false,
      false,
    ]);
  });
});

describe('meter and layout', () => {
  it('draws the bars from the level, clamped, one decimal', () => {
    expect(barHeights(0)).toEqual(Array(11).fill(4));
    expect(barHeights(2)).toEqual(barHeights(1));
    expect(barHeights(1)[5]).toBe(26);
    expect(barHeights(0.5)[0]).toBe(7.1);
  });

  it('keeps the capsule within 220 to 300 px and the notice within its box', () => {
    expect([0, 99.2, 150, 400].map(capsuleWidthFor)).toEqual([220, 220, 270, 300]);
    expect(layoutReport('7', 240, null)).toEqual({ sessionId: '7', capsuleWidth: 240, noticeHeight: 0, noticeWidth: 0 });
    expect(layoutReport('7', 240, { width: 400.2, height: 20 })).toMatchObject({ noticeHeight: 36, noticeWidth: 320 });
    expect(layoutReport('7', 240, { width: 200.2, height: 70 })).toMatchObject({ noticeHeight: 54, noticeWidth: 201 });
  });
});
