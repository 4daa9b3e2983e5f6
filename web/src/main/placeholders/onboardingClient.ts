// Stands in for the onboarding service client until onboarding is built:
// every call refuses, and the page never reaches onboarding anyway (the
// sign-in gate stays loading).
import type { OnboardingClient } from '../seam/onboarding';

const unavailable = () => Promise.reject(new Error('Onboarding is not available in this build'));

export function createPlaceholderOnboardingClient(): OnboardingClient {
  return {
    getCurrent: unavailable,
    resetOnboarding: unavailable,
    patchUserProfile: unavailable,
    completeUserSetup: unavailable,
    confirmDeviceStep: unavailable,
    completeDevice: unavailable,
    uploadFirstDictation: unavailable,
    recoverFirstDictation: unavailable,
    clearRestartReplay() {},
  };
}
