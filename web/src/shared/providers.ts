// Transcription providers and smart-polish styles as the settings record names them.

export const TRANSCRIPTION_PROVIDERS = [
  'deepgram',
  'deepgram_streaming',
  'whisper',
  'speechmatics',
  'speechmatics_streaming',
] as const;
export type TranscriptionProvider = (typeof TRANSCRIPTION_PROVIDERS)[number];

/** Whatever is stored, dictation always uses this provider. */
export const EFFECTIVE_PROVIDER: TranscriptionProvider = 'speechmatics_streaming';

export const POLISH_STYLES = ['standard', 'concise', 'formal'] as const;
export type PolishStyle = (typeof POLISH_STYLES)[number];

export function isTranscriptionProvider(value: unknown): value is TranscriptionProvider {
  return (TRANSCRIPTION_PROVIDERS as readonly unknown[]).includes(value);
}

export function isPolishStyle(value: unknown): value is PolishStyle {
  return (POLISH_STYLES as readonly unknown[]).includes(value);
}
