// Stands in for the sign-in callback broker until website sign-in is built:
// no router publishes yet, so it holds and delivers nothing.
import type { CallbackBroker } from '../seam/auth';

export function createPlaceholderCallbackBroker(): CallbackBroker {
  return {
    publish() {},
    subscribe: () => () => {},
    clear() {},
  };
}
