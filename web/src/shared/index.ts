// What both pages load: the bridge, the contracts both pages read and write
// identically, and the localisation. The bundler puts it in one chunk that
// both pages preload.
import './shared.css';

export {
  BridgeUnavailableError,
  createBridge,
  isInsideShell,
  type Bridge,
  type QuendleShell,
  type ShellHost,
  type Unlisten,
} from './bridge';
export { errorText } from './errorText';
export {
  DEFAULT_SERVER_ID,
  isServerId,
  serverBaseUrl,
  serverById,
  SERVERS,
  type AuthMode,
  type ServerEntry,
  type ServerId,
} from './servers';
export {
  EFFECTIVE_PROVIDER,
  isPolishStyle,
  isTranscriptionProvider,
  POLISH_STYLES,
  TRANSCRIPTION_PROVIDERS,
  type PolishStyle,
  type TranscriptionProvider,
} from './providers';
export {
  isTranscriptionLanguage,
  isTranslationTarget,
  nextTranscriptionLanguage,
  nextTranslationTarget,
  normalizeTranscriptionLanguage,
  TRANSCRIPTION_LANGUAGES,
  transcriptionLanguageLongLabel,
  transcriptionLanguageShortLabel,
  TRANSLATION_TARGETS,
  translationTargetLongLabel,
  translationTargetShortLabel,
  type TranscriptionLanguage,
  type TranslationTarget,
} from './languages';
export {
  defaultSettings,
  isAppearance,
  isInterfaceLanguage,
  readSettings,
  SETTINGS_STORAGE_KEY,
  SETTINGS_VERSION,
  writeSettings,
  type Appearance,
  type InterfaceLanguage,
  type WebSettings,
} from './settings';
export { INSERTION_MESSAGES, insertionFailureMessage, outcomeMessage, type Coded } from './outcomes';
export {
  DELIVERIES,
  DICTATION_MODES,
  PHASES,
  polishNoticeText,
  readCoded,
  readDictationSnapshot,
  type Delivery,
  type DictationMode,
  type DictationSnapshot,
  type Phase,
  type PolishStatus,
} from './snapshot';
export {
  newerCapsuleView,
  readCapsuleViewState,
  type CapsuleDeliveryStatus,
  type CapsuleMode,
  type CapsuleOutcome,
  type CapsulePhase,
  type CapsuleViewState,
  type ResultPersistenceStatus,
} from './capsuleView';
export { createSvgIcon } from './svgIcon';
export { getInterfaceLanguage, setInterfaceLanguage, t, translateTree } from './i18n/translate';
