// Stands in for the first-dictation recorder and insertion coordinator until
// onboarding is built: nothing can be recorded or inserted.
import type { FirstDictationInsertionCoordinator } from '../seam/onboarding';

const unavailable = () => Promise.reject(new Error('First dictation is not available in this build'));

export function createPlaceholderInsertionCoordinator(): FirstDictationInsertionCoordinator {
  return {
    recording: {
      start: unavailable,
      stop: unavailable,
      cancel() {},
      subscribeLevel: (listener) => {
        listener(0);
        return () => {};
      },
    },
    insertion: { insertOriginalText: unavailable },
    requestStarted() {},
    transcribed() {},
  };
}
