// The card: a short hint when an Fn chord is captured while no dictation is
// shown, with the language chip that switches the transcription language or,
// in translation mode, the target.
import {
  errorText,
  isTranscriptionLanguage,
  isTranslationTarget,
  nextTranscriptionLanguage,
  nextTranslationTarget,
  readSettings,
  t,
  transcriptionLanguageLongLabel,
  transcriptionLanguageShortLabel,
  translationTargetLongLabel,
  translationTargetShortLabel,
  writeSettings,
  type Bridge,
  type TranscriptionLanguage,
  type TranslationTarget,
} from '../shared';

export type Chord = 'space' | 'left-shift';
type ChipMode = 'transcription' | 'translation';

export const HINT_MS = 1_800;

interface ChordText {
  shortcut: string;
  text: string;
  notice: string;
  chip: ChipMode | null;
}

const CHORDS: Readonly<Record<Chord, ChordText>> = {
  space: {
    shortcut: 'Fn + Space',
    text: 'Fn + Space detected',
    notice: 'Release Fn to stop and ask Quendle.',
    chip: null,
  },
  'left-shift': {
    shortcut: 'Fn + Left Shift',
    text: 'Translation mode ready',
    notice: 'Speak, then release Fn to translate.',
    chip: 'translation',
  },
};

export const CARD_LABEL = 'Shortcut captured';
export const CARD_TEXTS: readonly string[] = [
  CARD_LABEL,
  ...Object.values(CHORDS).flatMap((chord) => [chord.shortcut, chord.text, chord.notice]),
  'Transcription language',
  'Translation target',
  'Click to switch.',
  'Hide',
  'Hide floating window',
];

/** The chip's accessible label and tooltip: "Kind: Long label. Click to switch." in the interface language. */
export function chipDescription(mode: ChipMode, language: TranscriptionLanguage | TranslationTarget): string {
  const kind = mode === 'translation' ? 'Translation target' : 'Transcription language';
  const long =
    mode === 'translation'
      ? translationTargetLongLabel(language as TranslationTarget)
      : transcriptionLanguageLongLabel(language as TranscriptionLanguage);
  return `${t(kind)}: ${t(long)}. ${t('Click to switch.')}`;
}

export interface CardOptions {
  doc: Document;
  bridge: Bridge;
  storage: Storage | null;
  language: TranscriptionLanguage;
  target: TranslationTarget;
  /** Whether a dictation is under way; the hint never covers one. */
  dictationActive(): boolean;
  /** Hides the capsule: the window shows the card now. */
  hideCapsule(): void;
}

function part<T extends Element>(doc: Document, className: string): T {
  const found = doc.querySelector<T>(`.${className}`);
  if (found === null) throw new Error(`The overlay page has no ${className}`);
  return found;
}

export class OverlayCard {
  private readonly doc: Document;
  private readonly bridge: Bridge;
  private readonly storage: Storage | null;
  private readonly options: CardOptions;
  private readonly card: HTMLElement;
  private readonly label: HTMLElement;
  private readonly chip: HTMLButtonElement;
  private readonly shortcut: HTMLElement;
  private readonly text: HTMLElement;
  private readonly notice: HTMLElement;
  private language: TranscriptionLanguage;
  private target: TranslationTarget;
  private chipMode: ChipMode = 'transcription';
  private hintTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly abort = new AbortController();

  constructor(options: CardOptions) {
    const { doc } = options;
    this.options = options;
    this.doc = doc;
    this.bridge = options.bridge;
    this.storage = options.storage;
    this.language = options.language;
    this.target = options.target;
    this.card = part(doc, 'overlay-card');
    this.label = part(doc, 'card-label');
    this.chip = part(doc, 'card-chip');
    this.shortcut = part(doc, 'card-shortcut');
    this.text = part(doc, 'card-text');
    this.notice = part(doc, 'card-notice');
    const signal = this.abort.signal;
    this.chip.addEventListener('click', () => this.switchLanguage(), { signal });
    part(doc, 'card-hide').addEventListener('click', () => this.hide(), { signal });
    part(doc, 'card-status').addEventListener(
      'mousedown',
      (event) => {
        const target = event.target as Element | null;
        // The chip is a button inside the drag region: a press on it switches.
        if ((event as MouseEvent).button !== 0 || target?.closest('.card-chip')) return;
        this.bridge.invoke('shell:window|start_dragging').catch(() => {});
      },
      { signal },
    );
    this.renderChip();
  }

  /** "fn-space-captured" / "fn-left-shift-captured". */
  chord(kind: Chord): void {
    if (this.options.dictationActive()) return;
    const chord = CHORDS[kind];
    this.options.hideCapsule();
    this.doc.body.classList.remove('is-native');
    this.card.dataset.state = 'result';
    this.label.textContent = t(CARD_LABEL);
    this.shortcut.textContent = t(chord.shortcut);
    this.text.textContent = t(chord.text);
    this.notice.textContent = t(chord.notice);
    this.chipMode = chord.chip ?? 'transcription';
    this.chip.hidden = chord.chip === null;
    this.renderChip();
    // Restart the entrance: the class must come off for a frame to replay it.
    this.card.classList.remove('is-entering');
    void this.card.offsetWidth;
    this.card.classList.add('is-entering');
    this.cancelTimers();
    this.hintTimer = setTimeout(() => {
      this.hintTimer = null;
      this.bridge.invoke('hide_dictation_board').catch(() => {});
    }, HINT_MS);
  }

  languageChanged(payload: unknown): void {
    const language = (payload as { language?: unknown } | null)?.language;
    if (!isTranscriptionLanguage(language)) return;
    this.language = language;
    this.renderChip();
  }

  targetChanged(payload: unknown): void {
    const language = (payload as { language?: unknown } | null)?.language;
    if (!isTranslationTarget(language)) return;
    this.target = language;
    this.renderChip();
  }

  cancelTimers(): void {
    if (this.hintTimer !== null) clearTimeout(this.hintTimer);
    this.hintTimer = null;
  }

  private hide(): void {
    this.cancelTimers();
    this.bridge.invoke('hide_dictation_board').catch(() => {});
  }

  private renderChip(): void {
    const translation = this.chipMode === 'translation';
    const value = translation ? this.target : this.language;
    this.chip.textContent = translation ? translationTargetShortLabel(this.target) : transcriptionLanguageShortLabel(this.language);
    const description = chipDescription(this.chipMode, value);
    this.chip.setAttribute('aria-label', description);
    this.chip.title = description;
  }

  private switchLanguage(): void {
    const translation = this.chipMode === 'translation';
    // The main page may have changed the stored settings since this page
    // loaded: read them again and change only the one field.
    const settings = readSettings(this.storage ?? undefined);
    if (translation) {
      this.target = nextTranslationTarget(this.target);
      settings.translationTargetLanguage = this.target;
    } else {
      this.language = nextTranscriptionLanguage(this.language);
      settings.transcriptionLanguage = this.language;
    }
    try {
      writeSettings(settings, this.storage ?? undefined);
    } catch (error) {
      console.error(errorText(error));
    }
    this.renderChip();
    const command = translation ? 'set_translation_target_language' : 'set_dictation_language';
    this.bridge.invoke(command, { language: translation ? this.target : this.language }).catch(() => {});
  }

  destroy(): void {
    this.cancelTimers();
    this.abort.abort();
  }
}
