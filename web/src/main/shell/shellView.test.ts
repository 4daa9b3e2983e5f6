import { describe, expect, it } from 'vitest';
import { appShellView, formatAppVersion, recordingStatusText, sessionHealthText } from './shellView';
import { shellState } from '../../testing/shellState';

describe('appShellView', () => {
  it('shows the version with one leading "v", or that it is unavailable', () => {
    const cases: Array<[string, string]> = [
      ['Version unavailable', 'Version unavailable'],
      ['', 'Version unavailable'],
      ['0.1.13', 'Version v0.1.13'],
      ['v0.1.13', 'Version v0.1.13'],
    ];
    for (const [appVersion, text] of cases) expect(formatAppVersion(appVersion), appVersion).toBe(text);
  });

  it('names the recording status and the session health', () => {
    expect(['idle', 'requesting', 'recording', 'stopping', 'error'].map(recordingStatusText)).toEqual([
      'Ready',
      'Recording',
      'Recording',
      'Stopping',
      'Recording failed',
    ]);
    expect(['checking', 'retry_wait', 'ready', 'unauthorized', 'error', 'refreshing', 'incompatible'].map((status) => sessionHealthText({ status }))).toEqual([
      'Checking session',
      'Offline — retrying',
      'Session verified',
      'Session expired',
      'Session check failed',
      'Refreshing session',
      'Incompatible server',
    ]);
  });

  it('keeps the grid’s view while the settings dialog is open and shows the rail in home only', () => {
    const settings = appShellView({ ...shellState, activeView: 'settings' }, 'home');
    expect([settings.gridView, settings.activeNavigation, settings.showRail]).toEqual(['home', 'settings', true]);
    const history = appShellView({ ...shellState, activeView: 'history' }, 'home');
    expect([history.gridView, history.showRail]).toEqual(['history', false]);
    expect(appShellView({ ...shellState, activeView: 'settings' }, 'history').gridView).toBe('history');
  });

  it('fills the hidden status lines', () => {
    const view = appShellView(
      { ...shellState, recording: { status: 'recording' }, audioInputs: [{}], sessionStats: { recordings: 1, recordedMs: 3_725_000 } },
      'home',
    );
    expect(view).toMatchObject({
      recorderLine: 'Recorder: Recording',
      microphoneLine: 'Microphone available',
      keyboardLine: 'Checking keyboard access',
      recordingCount: '1 record',
      recordedDuration: '01:02:05',
    });
    expect(appShellView(shellState, 'home').microphoneLine).toBe('Microphone not checked');
  });
});
