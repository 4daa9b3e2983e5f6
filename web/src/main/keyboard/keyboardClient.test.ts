import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, defaultSettings } from '../../shared';
import { createFakeBridge, deferred, type FakeBridge } from '../../testing/fakeBridge';
import { initialKeyboardState, initialUiState, UiStore } from '../controller/store';
import type { FnCaptureHandler, KeyboardClient, KeyboardState } from '../seam/keyboard';
import { createKeyboardClient, KEYBOARD_EVENTS, keyboardWithStatus } from './keyboardClient';

const GRANTED = { accessibility: true, input_monitoring: true, iohid_status: 2 };
const MISSING = { accessibility: true, input_monitoring: false, iohid_status: 1 };

interface Setup {
  fake: FakeBridge;
  store: UiStore;
  win: Window;
  client: KeyboardClient;
  keyboard(): KeyboardState;
  lease(): Array<{ action: string; instance: string; generation: number }>;
}

function setup(status: unknown = GRANTED, fake = createFakeBridge()): Setup {
  fake.reply('keyboard_permission_status', status);
  fake.reply('set_fn_capture_lease', true);
  const store = new UiStore(initialUiState(defaultSettings(), []));
  const win = new EventTarget() as unknown as Window;
  const client = createKeyboardClient({ store, bridge: createBridge(fake.host), window: win });
  return {
    fake,
    store,
    win,
    client,
    keyboard: () => store.getState().keyboard,
    lease: () => fake.callsOf('set_fn_capture_lease') as Array<{ action: string; instance: string; generation: number }>,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

function handler(): FnCaptureHandler & { downs: number; ups: string[] } {
  const h = {
    downs: 0,
    ups: [] as string[],
    onFnDown: () => void (h.downs += 1),
    onFnUp: (reason: string) => void h.ups.push(reason),
  };
  return h;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('permission status', () => {
  it('turns each status into the keyboard record', () => {
    const rows: Array<[string, typeof GRANTED, KeyboardState['inputMonitoringStatus'], string, boolean, string]> = [
      ['neither', { accessibility: false, input_monitoring: false, iohid_status: 2 }, 'required', 'Accessibility and Input Monitoring access required', false, 'required'],
      ['no accessibility', { accessibility: false, input_monitoring: true, iohid_status: 2 }, 'required', 'Accessibility access required', false, 'granted'],
      ['restart pending', MISSING, 'requires_restart', 'Restart Quendle to finish Input Monitoring access', false, 'requires_restart'],
      ['no input monitoring', MISSING, 'required', 'Input Monitoring access required', false, 'required'],
      ['ready', GRANTED, 'required', 'Fn capture ready', true, 'granted'],
      ['restart done', GRANTED, 'requires_restart', 'Fn capture ready', true, 'granted'],
      ['listener unavailable', { ...GRANTED, iohid_status: 3 }, 'required', 'Keyboard listener unavailable', false, 'granted'],
      ['no Fn key', { ...GRANTED, iohid_status: 4 }, 'required', 'Fn key not found', false, 'granted'],
      ['connecting', { ...GRANTED, iohid_status: 1 }, 'required', 'Connecting Fn capture', false, 'granted'],
    ];
    for (const [name, status, before, message, available, after] of rows) {
      const next = keyboardWithStatus({ ...initialKeyboardState(), inputMonitoringStatus: before }, status);
      expect([next.statusMessage, next.fnAvailable, next.inputMonitoringStatus, next.permissionsChecked], name).toEqual([
        message,
        available,
        after,
        true,
      ]);
    }
  });

  it('shows "Keyboard access unavailable" when a command fails and ignores a malformed reply', async () => {
    const s = setup();
    s.fake.rejectOnce('keyboard_permission_status', 'boom');
    s.client.start();
    await settle();
    expect(s.keyboard()).toMatchObject({ fnAvailable: false, permissionsChecked: true, statusMessage: 'Keyboard access unavailable' });

    s.fake.replyOnce('keyboard_permission_status', { accessibility: 'yes' });
    await s.client.refreshPermissions();
    expect(s.keyboard().statusMessage).toBe('Keyboard access unavailable');

    s.fake.replyOnce('request_keyboard_permissions', MISSING);
    await s.client.requestPermissions();
    // The request's own status, then a refresh.
    expect(s.fake.calls.map((call) => call.cmd).slice(-2)).toEqual(['request_keyboard_permissions', 'keyboard_permission_status']);
    expect(s.keyboard().statusMessage).toBe('Fn capture ready');
  });

  it('polls once a second only while started, enabled, a permission is missing and no restart is pending', async () => {
    const s = setup(MISSING);
    const polls = () => s.fake.callsOf('keyboard_permission_status').length;
    s.client.setPermissionPollingEnabled(true);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(polls()).toBe(0);

    s.client.start();
    await settle();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(polls()).toBe(3);

    s.fake.reply('keyboard_permission_status', GRANTED);
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(polls()).toBe(4);

    const restart = setup(MISSING);
    restart.client.start();
    await settle();
    restart.client.confirmInputMonitoringEnabled();
    restart.client.setPermissionPollingEnabled(true);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(restart.fake.callsOf('keyboard_permission_status')).toHaveLength(1);
    expect(restart.keyboard()).toMatchObject({
      inputMonitoringStatus: 'requires_restart',
      statusMessage: 'Restart Quendle to finish Input Monitoring access',
    });
    restart.fake.reply('restart_app', null);
    await restart.client.restartApp();
    expect(restart.fake.callsOf('restart_app')).toHaveLength(1);
  });

  it('restarts only while a restart is pending', async () => {
    const s = setup();
    s.fake.reply('restart_app', null);
    s.client.start();
    await settle();
    await s.client.restartApp();
    s.client.confirmInputMonitoringEnabled();
    expect(s.fake.callsOf('restart_app')).toHaveLength(0);
    expect(s.keyboard().inputMonitoringStatus).toBe('granted');
  });
});

describe('events', () => {
  it('writes what each event says into the keyboard record', async () => {
    const s = setup({ ...GRANTED, iohid_status: 1 });
    s.client.start();
    await settle();
    expect(KEYBOARD_EVENTS.every((event) => s.fake.listenerCount(event) === 1)).toBe(true);
    vi.setSystemTime(5_000);
    const rows: Array<[string, Partial<KeyboardState>]> = [
      ['fn-capture-active', { fnAvailable: true, statusMessage: 'Fn capture ready' }],
      ['fn-hid-listener-unavailable', { fnAvailable: false, statusMessage: 'Raw Fn listener unavailable' }],
      ['fn-hid-listener-ready', { statusMessage: 'Fn listener connected' }],
      ['keyboard-listener-unavailable', { fnAvailable: false, statusMessage: 'Keyboard access required' }],
      ['keyboard-listener-restarting', { statusMessage: 'Keyboard listener restored' }],
      ['fn-space-captured', { fnSpaceCapturedAt: 5_000 }],
      ['fn-left-shift-captured', { fnLeftShiftCapturedAt: 5_000 }],
    ];
    for (const [event, expected] of rows) {
      s.fake.emit(event, event === 'fn-hid-listener-unavailable' ? -536870911 : undefined);
      expect(s.keyboard(), event).toMatchObject(expected);
    }
  });

  it('follows Fn down and up, and hands the page only the presses it owns', async () => {
    const s = setup();
    s.client.start();
    await settle();
    const h = handler();
    s.client.registerFnCaptureHandler(h);
    const fn = (active: boolean, reason: string | null, owner: string | null) =>
      s.fake.emit('shortcut-state', { shortcut: 'fn', active, reason, owner });

    fn(true, null, 'webview');
    fn(true, null, 'webview');
    expect([h.downs, s.keyboard().fnActive]).toEqual([1, true]);
    fn(false, 'release', 'webview');
    fn(false, 'release', 'webview');
    expect(h.ups).toEqual(['release']);
    expect(s.keyboard()).toMatchObject({ fnActive: false, fnReleaseReason: 'release' });

    fn(true, null, 'native');
    fn(false, null, 'native');
    expect([h.downs, h.ups.length]).toEqual([1, 1]);
    expect(s.keyboard()).toMatchObject({ fnActive: false, fnReleaseReason: 'interrupted' });

    for (const malformed of [null, 'fn', { shortcut: 'space', active: true }, { shortcut: 'fn', active: 'yes' }]) {
      s.fake.emit('shortcut-state', malformed);
    }
    expect(s.keyboard().fnActive).toBe(false);
  });
});

describe('Fn capture lease', () => {
  it('acquires nothing while unfocused; on focus acquires at once, then renews every second', async () => {
    const s = setup();
    s.client.start();
    await settle();
    s.win.dispatchEvent(new Event('blur'));
    s.client.registerFnCaptureHandler(handler());
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.lease()).toEqual([]);

    s.win.dispatchEvent(new Event('focus'));
    await settle();
    await vi.advanceTimersByTimeAsync(2_000);
    const [first] = s.lease();
    expect(first.instance).toMatch(/^[0-9a-f-]{36}$/);
    expect(s.lease().map(({ action, generation }) => [action, generation])).toEqual([
      ['acquire', 1],
      ['renew', 1],
      ['renew', 1],
    ]);
  });

  it('acquires again under a new generation when a renewal is refused', async () => {
    const s = setup();
    s.client.registerFnCaptureHandler(handler());
    await settle();
    s.fake.replyOnce('set_fn_capture_lease', false);
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.lease().map(({ action, generation }) => [action, generation])).toEqual([
      ['acquire', 1],
      ['renew', 1],
      ['acquire', 2],
    ]);
  });

  it('sends nothing while a reply is outstanding, and ignores the reply of a lease given up', async () => {
    const s = setup();
    s.client.start();
    await settle();
    const slow = s.fake.defer('set_fn_capture_lease');
    s.client.registerFnCaptureHandler(handler());
    await vi.advanceTimersByTimeAsync(3_000);
    expect(s.lease()).toHaveLength(1);
    slow.resolve(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.lease().at(-1)).toMatchObject({ action: 'renew', generation: 1 });

    // A late grant of an earlier generation does not count for the new one.
    const late = s.fake.defer('set_fn_capture_lease');
    await vi.advanceTimersByTimeAsync(1_000);
    s.fake.replyOnce('set_fn_capture_lease', true);
    s.fake.replyOnce('set_fn_capture_lease', false);
    s.win.dispatchEvent(new Event('blur'));
    s.win.dispatchEvent(new Event('focus'));
    await settle();
    expect(s.lease().slice(-3).map(({ action, generation }) => [action, generation])).toEqual([
      ['renew', 1],
      ['release', 1],
      ['acquire', 2],
    ]);
    late.resolve(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.lease().at(-1)).toMatchObject({ action: 'acquire', generation: 2 });
  });

  it('releases on unregister and blur; blur ends the page press once', async () => {
    const s = setup();
    s.client.start();
    await settle();
    const h = handler();
    const unregister = s.client.registerFnCaptureHandler(h);
    await settle();
    s.fake.emit('shortcut-state', { shortcut: 'fn', active: true, reason: null, owner: 'webview' });
    s.win.dispatchEvent(new Event('blur'));
    s.win.dispatchEvent(new Event('blur'));
    s.fake.emit('shortcut-state', { shortcut: 'fn', active: false, reason: 'release', owner: 'webview' });
    expect(h.ups).toEqual(['interrupted']);
    expect(s.lease().map(({ action }) => action)).toEqual(['acquire', 'release']);

    s.win.dispatchEvent(new Event('focus'));
    await settle();
    unregister();
    unregister();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(s.lease().map(({ action, generation }) => [action, generation])).toEqual([
      ['acquire', 1],
      ['release', 1],
      ['acquire', 2],
      ['release', 2],
    ]);
  });

  it('after destroy sends nothing, drops late registrations and hands out inert unregisters', async () => {
    const fake = createFakeBridge();
    const pending = KEYBOARD_EVENTS.map(() => deferred());
    let index = 0;
    const unlistened: string[] = [];
    fake.shell.listen = (event) => {
      const registration = pending[index++];
      return registration.promise.then(() => () => void unlistened.push(event));
    };
    const s = setup({ ...GRANTED, input_monitoring: false }, fake);
    s.client.start();
    s.client.setPermissionPollingEnabled(true);
    s.client.registerFnCaptureHandler(handler());
    await settle();
    s.client.destroy();
    const sent = s.fake.calls.length;
    for (const registration of pending) registration.resolve();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(unlistened).toEqual([...KEYBOARD_EVENTS]);
    expect(s.lease().at(-1)).toMatchObject({ action: 'release', generation: 1 });
    expect(s.fake.calls.length).toBe(sent);
    s.client.registerFnCaptureHandler(handler())();
    s.win.dispatchEvent(new Event('focus'));
    await s.client.refreshPermissions();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.fake.calls.length).toBe(sent);
  });
});
