// Stands in for the native sign-in client until website sign-in is built:
// every operation refuses, so nothing can look signed in.
import type { NativeSignInClient } from '../seam/auth';

const unavailable = () => Promise.reject(new Error('Website sign-in is not available in this build'));

export function createPlaceholderSignInClient(): NativeSignInClient {
  return {
    begin: unavailable,
    complete: unavailable,
    reopen: unavailable,
    cancel: unavailable,
    getValidAccessToken: unavailable,
    getAccount: unavailable,
    logout: unavailable,
  };
}
