// Native dictation results: stored in the signed-in account's history, then
// acknowledged so the native side can drop them. Events, focus-triggered
// listings and the results-changed event overlap freely; revisions only move
// forward per result key and acknowledgements in flight are not repeated, so
// the overlap is harmless.
import { sortNewestFirst, type HistoryEntry } from '../history/historyEntry';
import type { HistoryStore } from '../history/historyStore';
import { readPendingResult, type PendingResultRead } from '../history/pendingResult';
import { sessionStatsOf, type UiStore } from './store';

/** How many result keys the revision maps remember before forgetting the oldest. */
export const REMEMBERED_RESULT_KEYS = 1000;

export function resultKey(localScopeId: string, producerId: string | undefined, resultId: string): string {
  return JSON.stringify([localScopeId, producerId ?? null, resultId]);
}

export interface ResultsOptions {
  store: UiStore;
  history: HistoryStore;
  invoke(cmd: string, args: object): Promise<unknown>;
  insideShell: boolean;
  isAlive(): boolean;
  currentScope(): string | null;
  refreshAccount(): void;
}

export interface HistorySupersession {
  localScopeId: string;
  resultId: string;
  producerId: string;
  generation: number;
  revision: number;
}

/**
 * A map that forgets its oldest keys past a bound. Forgetting is safe: the
 * history store itself refuses older revisions, and a repeated
 * acknowledgement is refused natively.
 */
class BoundedRevisions {
  private readonly revisions = new Map<string, number>();

  get(key: string): number {
    return this.revisions.get(key) ?? -1;
  }

  raise(key: string, revision: number): void {
    const known = this.revisions.get(key);
    if (known !== undefined && known >= revision) return;
    this.revisions.delete(key);
    this.revisions.set(key, revision);
    if (this.revisions.size > REMEMBERED_RESULT_KEYS) {
      const oldest = this.revisions.keys().next().value as string;
      this.revisions.delete(oldest);
    }
  }
}

export class ResultLedger {
  private readonly stored = new BoundedRevisions();
  private readonly acknowledged = new BoundedRevisions();
  private readonly inFlight = new Set<string>();

  constructor(private readonly options: ResultsOptions) {}

  /**
   * Saves an entry in the account's history; "stored" only when the history
   * now holds exactly this entry (not a newer revision saved earlier).
   */
  storeEntry(scope: string, entry: HistoryEntry): 'stored' | 'not_stored' {
    const { store, history, currentScope } = this.options;
    let saved: HistoryEntry;
    try {
      saved = history.add(scope, entry);
    } catch (error) {
      // A refused deleted record is not a failed write: nothing was lost.
      const deleted = error instanceof Error && error.message === 'Record was deleted';
      if (!deleted && scope === currentScope()) {
        store.update((state) =>
          state.historyStatus === 'read_error' || state.historyStatus === 'write_error'
            ? state
            : { ...state, historyStatus: 'write_error' },
        );
      }
      return 'not_stored';
    }
    if (
      entry.resultRevision !== undefined &&
      (saved.id !== entry.id ||
        saved.resultRevision !== entry.resultRevision ||
        saved.resultProducerId !== entry.resultProducerId)
    ) {
      return 'not_stored';
    }
    if (scope === currentScope()) {
      store.update((state) => {
        const entries = sortNewestFirst([saved, ...state.history.filter((e) => e.id !== saved.id)]);
        return { ...state, history: entries, sessionStats: sessionStatsOf(entries) };
      });
    }
    return 'stored';
  }

  receive(result: PendingResultRead): void {
    const { store, history, isAlive, currentScope } = this.options;
    if (!isAlive() || result.localScopeId !== currentScope()) return;
    const scope = result.localScopeId;

    let deleted = false;
    try {
      deleted = history.isDeleted(scope, result.resultId);
    } catch {
      // An unreadable deleted list: storing below fails and says so.
    }
    if (deleted) {
      void this.acknowledge(result);
      return;
    }

    const key = resultKey(scope, result.producerId, result.resultId);
    const storedRevision = this.stored.get(key);
    if (result.revision < storedRevision) return;
    if (result.revision === storedRevision) {
      void this.acknowledge(result);
      return;
    }

    const regenerating = result.regenerated && !result.final;
    store.update((state) => {
      const others = state.regeneratingResults.filter((id) => id !== result.resultId);
      const next = regenerating ? [...others, result.resultId] : others;
      const unchanged =
        next.length === state.regeneratingResults.length && next.every((id, i) => id === state.regeneratingResults[i]);
      return unchanged ? state : { ...state, regeneratingResults: next };
    });

    if (this.storeEntry(scope, result.entry) !== 'stored') {
      void this.acknowledge(result);
      return;
    }
    this.stored.raise(key, result.revision);
    if (result.final) {
      void this.acknowledge(result);
      this.options.refreshAccount();
    }
  }

  /** Acknowledges a final result the history holds (or a newer revision of it, or its deletion). */
  async acknowledge(result: PendingResultRead): Promise<void> {
    const { history, insideShell, isAlive, invoke } = this.options;
    if (!insideShell || !result.final || !isAlive()) return;
    const key = resultKey(result.localScopeId, result.producerId, result.resultId);
    if (result.revision <= this.acknowledged.get(key)) return;

    let saved;
    try {
      saved = history.read(result.localScopeId);
    } catch {
      return;
    }
    let supersededBy: HistorySupersession | undefined;
    if (!saved.deletedIds.includes(result.resultId)) {
      const entry = saved.entries.find((e) => e.id === result.resultId);
      if (!entry || entry.resultProducerId !== result.producerId) return;
      if (entry.resultGeneration !== undefined && entry.resultGeneration !== result.generation) return;
      if (entry.resultRevision !== result.revision) {
        // Only a newer revision of the same producer and generation stands in
        // for this one; anything else leaves the result pending.
        if (
          result.producerId === undefined ||
          entry.resultGeneration !== result.generation ||
          entry.resultRevision === undefined ||
          entry.resultRevision <= result.revision
        ) {
          return;
        }
        supersededBy = {
          localScopeId: result.localScopeId,
          resultId: result.resultId,
          producerId: result.producerId,
          generation: result.generation,
          revision: entry.resultRevision,
        };
      }
    }

    const flight = `${key}|${result.generation}|${result.revision}`;
    if (this.inFlight.has(flight)) return;
    this.inFlight.add(flight);
    const args: Record<string, unknown> = {
      localScopeId: result.localScopeId,
      resultId: result.resultId,
      generation: result.generation,
      revision: result.revision,
    };
    if (result.producerId !== undefined) args.producerId = result.producerId;
    if (supersededBy) args.supersededBy = supersededBy;
    try {
      if ((await invoke('ack_dictation_result', args)) === true) this.acknowledged.raise(key, result.revision);
    } catch {
      // Repeated by the next trigger (focus, the results-changed event).
    } finally {
      this.inFlight.delete(flight);
    }
  }

  /**
   * Lists the account's pending results and receives each one that reads.
   * Answers what was read (for the details dialog), or [] when nothing was.
   */
  async readPending(): Promise<PendingResultRead[]> {
    const { insideShell, isAlive, currentScope, invoke } = this.options;
    const scope = currentScope();
    if (!insideShell || !isAlive() || scope === null) return [];
    let reply: unknown;
    try {
      reply = await invoke('list_pending_dictation_results', { localScopeId: scope });
    } catch {
      return [];
    }
    if (!isAlive() || currentScope() !== scope) return [];
    const results: PendingResultRead[] = [];
    for (const item of Array.isArray(reply) ? reply : []) {
      const result = readPendingResult(item);
      if (!result) continue;
      results.push(result);
      this.receive(result);
    }
    return results;
  }
}
