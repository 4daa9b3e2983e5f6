// The overlay page's state, free of the DOM: for now only the phase of the
// newest dictation, read from the "dictation-state" snapshot.

export const initialPhase = 'idle';

/** The phase a "dictation-state" payload carries; null when the payload has none. */
export function phaseOf(payload: unknown): string | null {
  if (payload === null || typeof payload !== 'object') return null;
  const { phase } = payload as { phase?: unknown };
  return typeof phase === 'string' && phase !== '' ? phase : null;
}
