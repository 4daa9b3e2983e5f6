// The pages' settings record in local storage. Both pages read it through
// readSettings only, so an old or damaged record reads the same everywhere.
import {
  isTranscriptionLanguage,
  isTranslationTarget,
  type TranscriptionLanguage,
  type TranslationTarget,
} from './languages';
import {
  EFFECTIVE_PROVIDER,
  isPolishStyle,
  isTranscriptionProvider,
  type PolishStyle,
  type TranscriptionProvider,
} from './providers';
import { DEFAULT_SERVER_ID, isServerId, type ServerId } from './servers';

export type Appearance = 'light' | 'dark' | 'system';
export type InterfaceLanguage = 'en' | 'zh-CN';

export interface WebSettings {
  transcriptionProvider: TranscriptionProvider;
  smartPolishEnabled: boolean;
  smartPolishStyle: PolishStyle;
  appearance: Appearance;
  locale: InterfaceLanguage;
  transcriptionLanguage: TranscriptionLanguage;
  translationTargetLanguage: TranslationTarget;
  interactionSounds: boolean;
  /** Web-platform device id; empty = the default device. */
  microphoneDeviceId: string;
  /** Native device unique id, at most 512 characters; empty = the system default. */
  nativeMicrophoneUid: string;
  serverSelection: ServerId;
}

export const SETTINGS_STORAGE_KEY = 'quendle.settings';
export const SETTINGS_VERSION = 13;
const MAX_NATIVE_MICROPHONE_UID = 512;

export function defaultSettings(): WebSettings {
  return {
    transcriptionProvider: 'speechmatics_streaming',
    smartPolishEnabled: false,
    smartPolishStyle: 'standard',
    appearance: 'light',
    locale: 'en',
    transcriptionLanguage: 'auto',
    translationTargetLanguage: 'auto',
    interactionSounds: true,
    microphoneDeviceId: '',
    nativeMicrophoneUid: '',
    serverSelection: DEFAULT_SERVER_ID,
  };
}

export function isAppearance(value: unknown): value is Appearance {
  return value === 'light' || value === 'dark' || value === 'system';
}

export function isInterfaceLanguage(value: unknown): value is InterfaceLanguage {
  return value === 'en' || value === 'zh-CN';
}

type StoredValue = Record<string, unknown>;

function isObject(value: unknown): value is StoredValue {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The record when every field is present and valid (unknown fields dropped), else null. */
export function validSettings(value: unknown): WebSettings | null {
  if (!isObject(value)) return null;
  const v = value;
  if (
    !isTranscriptionProvider(v.transcriptionProvider) ||
    typeof v.smartPolishEnabled !== 'boolean' ||
    !isPolishStyle(v.smartPolishStyle) ||
    !isAppearance(v.appearance) ||
    !isInterfaceLanguage(v.locale) ||
    !isTranscriptionLanguage(v.transcriptionLanguage) ||
    !isTranslationTarget(v.translationTargetLanguage) ||
    typeof v.interactionSounds !== 'boolean' ||
    typeof v.microphoneDeviceId !== 'string' ||
    typeof v.nativeMicrophoneUid !== 'string' ||
    v.nativeMicrophoneUid.length > MAX_NATIVE_MICROPHONE_UID ||
    !isServerId(v.serverSelection)
  ) {
    return null;
  }
  return {
    transcriptionProvider: v.transcriptionProvider,
    smartPolishEnabled: v.smartPolishEnabled,
    smartPolishStyle: v.smartPolishStyle,
    appearance: v.appearance,
    locale: v.locale,
    transcriptionLanguage: v.transcriptionLanguage,
    translationTargetLanguage: v.translationTargetLanguage,
    interactionSounds: v.interactionSounds,
    microphoneDeviceId: v.microphoneDeviceId,
    nativeMicrophoneUid: v.nativeMicrophoneUid,
    serverSelection: v.serverSelection,
  };
}

// Fields each old version lacked or stored differently, set on top of the
// stored value before it is validated.
function migrateByVersion(version: number, value: StoredValue): StoredValue | null {
  switch (version) {
    case 1:
      // Version 1 also had no interface language.
      return { ...migrateByVersion(2, value), locale: 'en' };
    case 2:
    case 3:
    case 4:
      return {
        ...value,
        nativeMicrophoneUid: '',
        transcriptionProvider: 'deepgram',
        transcriptionLanguage: 'auto',
        translationTargetLanguage: 'auto',
        serverSelection: DEFAULT_SERVER_ID,
      };
    case 5:
    case 6:
      return {
        ...value,
        nativeMicrophoneUid: '',
        transcriptionProvider: 'deepgram',
        transcriptionLanguage: 'auto',
        translationTargetLanguage: 'auto',
      };
    case 7:
    case 8:
    case 9:
      return { ...value, nativeMicrophoneUid: '', transcriptionProvider: 'deepgram' };
    case 10:
      return {
        ...value,
        nativeMicrophoneUid: value.nativeMicrophoneUid ?? '',
        transcriptionProvider:
          value.transcriptionProvider === 'speechmatics_streaming' ? 'speechmatics_streaming' : 'deepgram',
      };
    case 11:
    case 13:
      return value;
    case 12: {
      const valid = validSettings(value);
      if (valid === null) return null;
      if (valid.transcriptionProvider === 'speechmatics') valid.transcriptionProvider = 'speechmatics_streaming';
      return { ...valid };
    }
    default:
      return null;
  }
}

/** Migrates and validates a parsed stored record {version, value}; null when it cannot be read. */
export function migrateSettings(stored: unknown): WebSettings | null {
  if (!isObject(stored) || !isObject(stored.value)) return null;
  const { version } = stored;
  if (typeof version !== 'number' || !Number.isInteger(version)) return null;
  let value: StoredValue = { ...stored.value };
  if (value.serverSelection === 'tamselflow-test') value.serverSelection = DEFAULT_SERVER_ID;
  if (value.transcriptionLanguage === 'hi-en') value.transcriptionLanguage = 'auto';
  if (version >= 1 && version <= 11) {
    value.smartPolishEnabled = false;
    value.smartPolishStyle = 'standard';
  }
  const migrated = migrateByVersion(version, value);
  return migrated === null ? null : validSettings(migrated);
}

function defaultStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    // Reading the global itself throws where storage is disabled.
    return undefined;
  }
}

/**
 * The stored settings, migrated to the current version. Never fails: anything
 * unreadable gives the defaults. Dictation always uses one provider and one
 * server, whatever the record says.
 */
export function readSettings(storage: Pick<Storage, 'getItem'> | undefined = defaultStorage()): WebSettings {
  let settings: WebSettings | null = null;
  try {
    const raw = storage?.getItem(SETTINGS_STORAGE_KEY);
    if (typeof raw === 'string') settings = migrateSettings(JSON.parse(raw));
  } catch {
    settings = null;
  }
  const result = settings ?? defaultSettings();
  result.transcriptionProvider = EFFECTIVE_PROVIDER;
  result.serverSelection = DEFAULT_SERVER_ID;
  return result;
}

/** Replaces the stored record (no merge, no validation). A storage failure reaches the caller. */
export function writeSettings(
  settings: WebSettings,
  storage: Pick<Storage, 'setItem'> | undefined = defaultStorage(),
): void {
  if (storage === undefined) throw new Error('Local storage is unavailable');
  storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ version: SETTINGS_VERSION, value: settings }));
}
