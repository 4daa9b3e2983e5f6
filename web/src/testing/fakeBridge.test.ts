import { afterEach, describe, expect, it } from 'vitest';
import { createBridge, isInsideShell } from '../shared/bridge';
import { createFakeBridge } from './fakeBridge';

describe('createFakeBridge', () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  it('records calls and answers from the script: standing, once, computed, rejected', async () => {
    const fake = createFakeBridge();
    const bridge = createBridge(fake.host);
    fake.reply('shell:app|version', '0.1.13');
    fake.replyOnce('shell:app|version', 'first');
    fake.reply('echo', (args: unknown) => args);
    fake.reject('set_app_locale', 'invalid locale');
    await expect(bridge.invoke('shell:app|version')).resolves.toBe('first');
    await expect(bridge.invoke('shell:app|version')).resolves.toBe('0.1.13');
    await expect(bridge.invoke('echo', { a: 1 })).resolves.toEqual({ a: 1 });
    await expect(bridge.invoke('set_app_locale', { locale: 'fr' })).rejects.toBe('invalid locale');
    await expect(bridge.invoke('unscripted')).rejects.toBe('no reply scripted for "unscripted"');
    expect(fake.calls.map((call) => call.cmd)).toEqual(['shell:app|version', 'shell:app|version', 'echo', 'set_app_locale', 'unscripted']);
    expect(fake.callsOf('set_app_locale')).toEqual([{ locale: 'fr' }]);
    expect(fake.callsOf('shell:app|version')).toEqual([undefined, undefined]);
  });

  it('holds a deferred reply until the test settles it', async () => {
    const fake = createFakeBridge();
    const bridge = createBridge(fake.host);
    const first = fake.defer('check_app_update');
    const second = fake.defer('check_app_update');
    const replies: unknown[] = [];
    void bridge.invoke('check_app_update').then((r) => replies.push(r));
    void bridge.invoke('check_app_update').catch((e) => replies.push(`error ${e}`));
    await Promise.resolve();
    expect(replies).toEqual([]);
    second.reject('update_check_failed');
    first.resolve({ available: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(replies).toEqual(['error update_check_failed', { available: false }]);
    expect(first.settled && second.settled).toBe(true);
  });

  it('emits events to registered handlers and counts registrations', async () => {
    const fake = createFakeBridge();
    const bridge = createBridge(fake.host);
    const seen: unknown[] = [];
    const unlisten = await bridge.listen('dictation-recovery', (p) => seen.push(p));
    await bridge.listen('dictation-recovery', (p) => seen.push(['second', p]));
    expect(fake.emit('dictation-recovery', { action: 'history' })).toBe(2);
    unlisten();
    unlisten();
    expect(fake.emit('dictation-recovery', 1)).toBe(1);
    expect(fake.emit('nobody-listens')).toBe(0);
    expect(seen).toEqual([{ action: 'history' }, ['second', { action: 'history' }], ['second', 1]]);
    expect([fake.listenCount, fake.unlistenCount, fake.listenerCount('dictation-recovery')]).toEqual([2, 1, 1]);
  });

  it('fails registrations of an event on request', async () => {
    const fake = createFakeBridge();
    fake.failListen('native-dictation-result', 'not allowed');
    await expect(createBridge(fake.host).listen('native-dictation-result', () => {})).rejects.toBe('not allowed');
    expect(fake.listenCount).toBe(0);
  });

  it('installs itself as the window global and removes itself again', () => {
    const fake = createFakeBridge();
    expect(isInsideShell()).toBe(false);
    uninstall = fake.install();
    expect(window.__QUENDLE__).toBe(fake.shell);
    expect(isInsideShell()).toBe(true);
    uninstall();
    expect('__QUENDLE__' in window).toBe(false);
  });
});
