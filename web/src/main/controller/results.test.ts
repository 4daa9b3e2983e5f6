import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../../shared';
import { createHistoryStore, historyStorageKey } from '../history/historyStore';
import { readPendingResult, type PendingResultRead } from '../history/pendingResult';
import { ResultLedger } from './results';
import { initialUiState, UiStore } from './store';

const SCOPE = 'scope-a';

function pendingFields(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    localScopeId: SCOPE,
    producerId: 'proc-1',
    resultId: 'r1',
    generation: 1,
    revision: 3,
    final: true,
    regenerated: false,
    mode: 'dictation',
    transcript: 'hello',
    delivery: 'inserted',
    durationMs: 2000,
    completedAtMs: Date.parse('2025-03-01T10:00:00Z'),
    ...overrides,
  };
}

function pending(overrides: Record<string, unknown> = {}): PendingResultRead {
  const read = readPendingResult(pendingFields(overrides));
  if (!read) throw new Error('fixture does not read');
  return read;
}

function harness(options: { insideShell?: boolean; ackReply?: unknown } = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const ackWaiters: ((value: unknown) => void)[] = [];
  let scope: string | null = SCOPE;
  let refreshes = 0;
  const store = new UiStore(initialUiState(defaultSettings(), []));
  const history = createHistoryStore(localStorage);
  const ledger = new ResultLedger({
    store,
    history,
    insideShell: options.insideShell ?? true,
    isAlive: () => true,
    currentScope: () => scope,
    refreshAccount: () => {
      refreshes += 1;
    },
    invoke: (cmd, args) => {
      calls.push([cmd, args as Record<string, unknown>]);
      if (cmd === 'ack_dictation_result' && options.ackReply === 'deferred') {
        return new Promise((resolve) => ackWaiters.push(resolve));
      }
      return Promise.resolve(options.ackReply ?? true);
    },
  });
  const acks = () => calls.filter(([cmd]) => cmd === 'ack_dictation_result').map(([, args]) => args);
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    store,
    history,
    ledger,
    acks,
    flush,
    ackWaiters,
    refreshes: () => refreshes,
    setScope: (next: string | null) => {
      scope = next;
    },
  };
}

describe('receiving native results', () => {
  beforeEach(() => localStorage.clear());

  it('stores a final result, acknowledges it and refreshes the account', async () => {
    const h = harness();
    h.ledger.receive(pending());
    await h.flush();
    expect(h.store.getState().history.map((e) => e.id)).toEqual(['r1']);
    expect(h.store.getState().sessionStats).toEqual({ recordings: 1, recordedMs: 2000 });
    expect(h.acks()).toEqual([{ localScopeId: SCOPE, resultId: 'r1', generation: 1, revision: 3, producerId: 'proc-1' }]);
    expect(h.refreshes()).toBe(1);
  });

  it("ignores another account's result", async () => {
    const h = harness();
    h.ledger.receive(pending({ localScopeId: 'scope-b' }));
    await h.flush();
    expect(h.history.list('scope-b')).toEqual([]);
    expect(h.acks()).toEqual([]);
  });

  it('stores a non-final result without acknowledging it; the final revision replaces and is acknowledged', async () => {
    const h = harness();
    h.ledger.receive(pending({ revision: 1, final: false, transcript: 'hel' }));
    await h.flush();
    expect(h.acks()).toEqual([]);
    h.ledger.receive(pending({ revision: 2, final: true, transcript: 'hello' }));
    await h.flush();
    expect(h.store.getState().history.map((e) => e.text)).toEqual(['hello']);
    expect(h.acks().map((a) => a.revision)).toEqual([2]);
  });

  it('acknowledges a result whose entry the user deleted without storing it again', async () => {
    const h = harness();
    h.history.add(SCOPE, pending().entry);
    h.history.remove(SCOPE, 'r1');
    h.ledger.receive(pending({ revision: 4 }));
    await h.flush();
    expect(h.history.list(SCOPE)).toEqual([]);
    expect(h.acks()).toEqual([{ localScopeId: SCOPE, resultId: 'r1', generation: 1, revision: 4, producerId: 'proc-1' }]);
  });

  it('acknowledges revision 3 as superseded by a stored revision 5 of the same generation; not across generations', async () => {
    const h = harness();
    h.history.add(SCOPE, pending({ revision: 5, transcript: 'newest' }).entry);
    h.ledger.receive(pending({ revision: 3 }));
    await h.flush();
    expect(h.history.list(SCOPE)[0].text).toBe('newest');
    expect(h.acks()).toEqual([
      {
        localScopeId: SCOPE,
        resultId: 'r1',
        generation: 1,
        revision: 3,
        producerId: 'proc-1',
        supersededBy: { localScopeId: SCOPE, resultId: 'r1', producerId: 'proc-1', generation: 1, revision: 5 },
      },
    ]);

    const other = harness();
    localStorage.clear();
    other.history.add(SCOPE, pending({ revision: 5, generation: 2 }).entry);
    other.ledger.receive(pending({ revision: 3, generation: 1 }));
    await other.flush();
    expect(other.acks()).toEqual([]);
  });

  it('only acknowledges an equal revision again, and ignores a lower one', async () => {
    const h = harness({ ackReply: false });
    h.ledger.receive(pending({ revision: 3 }));
    await h.flush();
    h.ledger.receive(pending({ revision: 3 }));
    h.ledger.receive(pending({ revision: 2 }));
    await h.flush();
    expect(h.acks().map((a) => a.revision)).toEqual([3, 3]);
    expect(h.history.list(SCOPE)).toHaveLength(1);
  });

  it('sends one acknowledgement while the same one is in flight', async () => {
    const h = harness({ ackReply: 'deferred' });
    const result = pending();
    h.ledger.receive(result);
    await h.ledger.acknowledge(result).catch(() => {});
    void h.ledger.acknowledge(result);
    expect(h.acks()).toHaveLength(1);
    h.ackWaiters.forEach((resolve) => resolve(true));
    await h.flush();
    await h.ledger.acknowledge(result);
    expect(h.acks()).toHaveLength(1);
  });

  it('keeps the regenerating list: added while a regeneration runs, removed by its final revision', async () => {
    const h = harness();
    h.ledger.receive(pending({ mode: 'assistant', regenerated: true, final: false, revision: 4 }));
    expect(h.store.getState().regeneratingResults).toEqual(['r1']);
    h.ledger.receive(pending({ mode: 'assistant', regenerated: true, final: true, revision: 5, output: 'answer' }));
    expect(h.store.getState().regeneratingResults).toEqual([]);
    expect(h.store.getState().history[0].output).toBe('answer');
  });

  it('marks a failed write and leaves the result pending natively', async () => {
    const h = harness();
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      h.ledger.receive(pending());
      await h.flush();
    } finally {
      full.mockRestore();
    }
    expect(h.store.getState().historyStatus).toBe('write_error');
    expect(h.store.getState().history).toEqual([]);
    expect(h.acks()).toEqual([]);
  });

  it('keeps an unreadable history untouched and acknowledges nothing', async () => {
    const h = harness();
    localStorage.setItem(historyStorageKey(SCOPE), '{broken');
    h.store.update((s) => ({ ...s, historyStatus: 'read_error' }));
    h.ledger.receive(pending());
    await h.flush();
    expect(localStorage.getItem(historyStorageKey(SCOPE))).toBe('{broken');
    expect(h.store.getState().historyStatus).toBe('read_error');
    expect(h.acks()).toEqual([]);
  });

  it('lists pending results for the scope and drops a reply that arrives after a switch', async () => {
    const raw = [pendingFields({ resultId: 'r9', final: false }), 'junk'];
    let scope: string | null = SCOPE;
    let switchWhileListing = false;
    const store = new UiStore(initialUiState(defaultSettings(), []));
    const ledger = new ResultLedger({
      store,
      history: createHistoryStore(localStorage),
      insideShell: true,
      isAlive: () => true,
      currentScope: () => scope,
      refreshAccount: () => {},
      invoke: async () => {
        if (switchWhileListing) scope = 'scope-b';
        return raw;
      },
    });
    expect((await ledger.readPending()).map((r) => r.resultId)).toEqual(['r9']);
    expect(store.getState().history.map((e) => e.id)).toEqual(['r9']);
    switchWhileListing = true;
    expect(await ledger.readPending()).toEqual([]);
  });
});
