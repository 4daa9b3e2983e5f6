import { describe, expect, it, vi } from 'vitest';
import { createAnalyticsClient, createContextSync } from './analyticsClient';
import { dictationOutputLocale } from './outputLocale';

describe('analytics client', () => {
  it('answers the owner, null on failure, a non-text reply or after dispose', async () => {
    const replies: unknown[] = ['owner-1', null, Promise.reject(new Error('no service'))];
    const invoke = vi.fn(async () => replies.shift());
    const client = createAnalyticsClient({ invoke });
    expect(await client.owner()).toBe('owner-1');
    expect(await client.owner()).toBeNull();
    expect(await client.owner()).toBeNull();
    client.dispose();
    expect(await client.owner()).toBeNull();
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it('syncs the context only when it changed, ignoring failures, and not after dispose', async () => {
    const invoke = vi.fn(async () => {
      throw new Error('invalid context');
    });
    const client = createAnalyticsClient({ invoke });
    const context = createContextSync(client);
    context.sync({ app_locale: 'en' });
    context.sync({ app_locale: 'en' });
    context.sync({ app_locale: 'zh-CN' });
    await Promise.resolve();
    expect(invoke.mock.calls).toEqual([
      ['analytics_set_context', { context: { app_locale: 'en' } }],
      ['analytics_set_context', { context: { app_locale: 'zh-CN' } }],
    ]);
    client.dispose();
    context.sync({ app_locale: 'en' });
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});

describe('dictation output locale', () => {
  const rows: [string[], string | null][] = [
    [['en-US', 'zh-TW'], 'cmn-Hant'],
    [['zh', 'en'], null],
    [['zh', 'zh-CN'], 'cmn-Hans'],
    [[' ZH_hant_cn '], 'cmn-Hant'],
    [['zh-Hans-HK'], 'cmn-Hans'],
    [['zh-SG'], 'cmn-Hans'],
    [['zh-MO'], 'cmn-Hant'],
    [['zh-XX', 'de'], null],
    [[], null],
  ];
  for (const [languages, expected] of rows) {
    it(`${JSON.stringify(languages)} gives ${expected}`, () => {
      expect(dictationOutputLocale(languages)).toBe(expected);
    });
  }
});
