// Stands in for the callback router until website sign-in is built: quendle
// links are not routed yet.
import type { CallbackRouter } from '../seam/auth';

export function createPlaceholderCallbackRouter(): CallbackRouter {
  return {
    start: () => Promise.resolve(),
    destroy() {},
  };
}
