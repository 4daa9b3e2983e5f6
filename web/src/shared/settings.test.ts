import { describe, expect, it } from 'vitest';
import { defaultSettings, readSettings, SETTINGS_STORAGE_KEY, writeSettings, type WebSettings } from './settings';

function memoryStorage(initial?: unknown): Storage {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(SETTINGS_STORAGE_KEY, typeof initial === 'string' ? initial : JSON.stringify(initial));
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, value),
  };
}

// A complete, valid, non-default record: every migration row shows what it changed.
const stored: WebSettings = {
  transcriptionProvider: 'whisper',
  smartPolishEnabled: true,
  smartPolishStyle: 'formal',
  appearance: 'dark',
  locale: 'zh-CN',
  transcriptionLanguage: 'de',
  translationTargetLanguage: 'zh',
  interactionSounds: false,
  microphoneDeviceId: 'web-mic',
  nativeMicrophoneUid: 'uid-7',
  serverSelection: 'tamselflow',
};

const read = (record: unknown) => readSettings(memoryStorage(record));
// What every read forces, whatever was stored.
const forced = { transcriptionProvider: 'speechmatics_streaming', serverSelection: 'tamselflow' } as const;
const polishOff = { smartPolishEnabled: false, smartPolishStyle: 'standard' } as const;

describe('readSettings migrations', () => {
  it('applies each stored version’s row', () => {
    const rows: Array<[string, number, Partial<WebSettings>]> = [
      ['1: locale and languages reset', 1, { ...polishOff, nativeMicrophoneUid: '', locale: 'en', transcriptionLanguage: 'auto', translationTargetLanguage: 'auto' }],
      ['2: languages reset, locale kept', 2, { ...polishOff, nativeMicrophoneUid: '', transcriptionLanguage: 'auto', translationTargetLanguage: 'auto' }],
      ['4', 4, { ...polishOff, nativeMicrophoneUid: '', transcriptionLanguage: 'auto', translationTargetLanguage: 'auto' }],
      ['6: languages reset', 6, { ...polishOff, nativeMicrophoneUid: '', transcriptionLanguage: 'auto', translationTargetLanguage: 'auto' }],
      ['7: the microphone pin is lost', 7, { ...polishOff, nativeMicrophoneUid: '' }],
      ['9', 9, { ...polishOff, nativeMicrophoneUid: '' }],
      ['10: the microphone pin is kept', 10, { ...polishOff }],
      ['11: polish off, the rest kept', 11, { ...polishOff }],
      ['12: polish kept', 12, {}],
      ['13: as stored', 13, {}],
    ];
    for (const [name, version, changed] of rows) {
      expect(read({ version, value: stored }), name).toEqual({ ...stored, ...changed, ...forced });
    }
  });

  it('fills what old versions lacked before validating', () => {
    const { nativeMicrophoneUid: _uid, serverSelection: _server, locale: _locale, ...v1 } = stored;
    expect(read({ version: 1, value: { ...v1, transcriptionProvider: 'old-provider' } })).toMatchObject({ locale: 'en', nativeMicrophoneUid: '' });
    const { nativeMicrophoneUid: _gone, ...v10 } = stored;
    expect(read({ version: 10, value: v10 }).nativeMicrophoneUid).toBe('');
    expect(read({ version: 10, value: { ...stored, nativeMicrophoneUid: null } }).nativeMicrophoneUid).toBe('');
  });

  it('gives the defaults for anything it cannot read', () => {
    const cases: Array<[string, unknown]> = [
      ['nothing stored', undefined],
      ['not JSON', '{version: 13'],
      ['JSON null', 'null'],
      ['no value', { version: 13 }],
      ['value not an object', { version: 13, value: 'x' }],
      ['unknown version 14', { version: 14, value: stored }],
      ['version 0', { version: 0, value: stored }],
      ['no version', { value: stored }],
      ['version as text', { version: '13', value: stored }],
      ['fractional version', { version: 12.5, value: stored }],
      ['13 with a missing field', { version: 13, value: { ...stored, interactionSounds: undefined } }],
      ['13 with a bad appearance', { version: 13, value: { ...stored, appearance: 'blue' } }],
      ['12 with an unknown field value', { version: 12, value: { ...stored, locale: 'fr' } }],
      ['13 with a 513-character uid', { version: 13, value: { ...stored, nativeMicrophoneUid: 'u'.repeat(513) } }],
      ['13 with another server', { version: 13, value: { ...stored, serverSelection: 'other' } }],
      ['7 with a bad locale', { version: 7, value: { ...stored, locale: 'de' } }],
    ];
    for (const [name, record] of cases) expect(read(record), name).toEqual(defaultSettings());
  });

  it('keeps a 512-character microphone uid', () => {
    const uid = 'u'.repeat(512);
    expect(read({ version: 13, value: { ...stored, nativeMicrophoneUid: uid } }).nativeMicrophoneUid).toBe(uid);
  });

  it('renames the test server and "hi-en" on every version; "hi" is kept', () => {
    for (const version of [3, 11, 12, 13]) {
      const settings = read({ version, value: { ...stored, serverSelection: 'tamselflow-test', transcriptionLanguage: 'hi-en' } });
      expect(settings.serverSelection, `v${version}`).toBe('tamselflow');
      expect(settings.transcriptionLanguage, `v${version}`).toBe('auto');
    }
    expect(read({ version: 13, value: { ...stored, transcriptionLanguage: 'hi' } }).transcriptionLanguage).toBe('hi');
  });

  it('reads a version 12 "speechmatics" record and a version 7 pinned record as the one provider', () => {
    expect(read({ version: 12, value: { ...stored, transcriptionProvider: 'speechmatics' } })).toEqual({ ...stored, ...forced });
    const v7 = read({ version: 7, value: { ...stored, nativeMicrophoneUid: 'pinned' } });
    expect(v7.nativeMicrophoneUid).toBe('');
    expect(v7.transcriptionProvider).toBe('speechmatics_streaming');
  });

  it('gives the defaults when storage itself fails or is missing', () => {
    const failing = { getItem: () => { throw new Error('SecurityError'); } };
    expect(readSettings(failing)).toEqual(defaultSettings());
    expect(readSettings(undefined)).toEqual(defaultSettings());
  });

  it('returns a fresh record on every read', () => {
    const first = read(undefined);
    first.locale = 'zh-CN';
    expect(read(undefined).locale).toBe('en');
  });
});

describe('writeSettings', () => {
  it('stores version 13 with the record as given, which reads back unchanged', () => {
    const storage = memoryStorage({ version: 7, value: stored });
    const settings = { ...defaultSettings(), locale: 'zh-CN' as const };
    writeSettings(settings, storage);
    expect(JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY) ?? '')).toEqual({ version: 13, value: settings });
    expect(readSettings(storage)).toEqual(settings);
  });

  it('lets a storage failure reach the caller', () => {
    const full = { setItem: () => { throw new DOMException('quota', 'QuotaExceededError'); } };
    expect(() => writeSettings(defaultSettings(), full)).toThrow('quota');
  });
});
