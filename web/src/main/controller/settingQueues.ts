// The native settings the page pushes, one queue per key, created on first
// use. The value pushed is the command's argument object itself, so the
// queue's "same value" test is the same as "same command".
import { NativeSettingQueue, type NativeSyncState } from './nativeSettingQueue';

export const SETTING_COMMANDS = {
  'interface-language': 'set_app_locale',
  'native-microphone': 'set_native_microphone',
  'interaction-sounds': 'set_interaction_sounds',
  'transcription-provider': 'set_dictation_provider',
  'smart-polish': 'set_smart_polish',
  'transcription-language': 'set_dictation_language',
  'translation-target': 'set_translation_target_language',
  'native-gate': 'set_native_dictation_gate',
  'api-base-url': 'set_dictation_api_base_url',
  'dictation-keyterms': 'set_dictation_keyterms',
  'dictation-output-locale': 'set_dictation_output_locale',
} as const;

export type SettingKey = keyof typeof SETTING_COMMANDS;

export const UNKNOWN_SETTING_MESSAGE = 'Unknown native setting';

export interface SettingQueuesOptions {
  invoke(cmd: string, args: object): Promise<unknown>;
  insideShell: boolean;
  report(key: SettingKey, status: NativeSyncState): void;
}

export interface SettingQueues {
  push(key: string, value: object): Promise<void>;
  /** Sends again what exhausted its retries (window focus). */
  retryAll(): void;
  destroy(): void;
}

function isSettingKey(key: string): key is SettingKey {
  return Object.prototype.hasOwnProperty.call(SETTING_COMMANDS, key);
}

export function createSettingQueues(options: SettingQueuesOptions): SettingQueues {
  const queues = new Map<SettingKey, NativeSettingQueue>();
  let destroyed = false;

  function queueFor(key: SettingKey): NativeSettingQueue {
    let queue = queues.get(key);
    if (!queue) {
      const command = SETTING_COMMANDS[key];
      queue = new NativeSettingQueue({
        apply: (value) => options.invoke(command, value as object),
        onStatus: (status) => options.report(key, status),
      });
      // A queue made after destroy starts closed, like every other one.
      if (destroyed) queue.destroy();
      queues.set(key, queue);
    }
    return queue;
  }

  return {
    push(key, value) {
      if (!isSettingKey(key)) return Promise.reject(new Error(UNKNOWN_SETTING_MESSAGE));
      if (!options.insideShell) return Promise.resolve();
      return queueFor(key).set(value);
    },
    retryAll() {
      for (const queue of queues.values()) queue.retry();
    },
    destroy() {
      destroyed = true;
      for (const queue of queues.values()) queue.destroy();
    },
  };
}
