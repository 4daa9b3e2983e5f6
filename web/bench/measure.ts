// Medians of repeated runs, and one line per comparison with its limit.

export function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** Runs `prepare` untimed and `run` timed, `rounds` times after `warmup` untimed rounds. */
export async function medianMs(
  rounds: number,
  run: () => unknown | Promise<unknown>,
  prepare: () => unknown | Promise<unknown> = () => {},
  warmup = 5,
): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < warmup + rounds; i += 1) {
    await prepare();
    const start = performance.now();
    await run();
    const elapsed = performance.now() - start;
    if (i >= warmup) samples.push(elapsed);
  }
  return median(samples);
}

export function report(name: string, measuredMs: number, floorMs: number, limit: number): string {
  const ratio = measuredMs / floorMs;
  const line =
    `${name}: ${measuredMs.toFixed(3)} ms vs floor ${floorMs.toFixed(3)} ms = ${ratio.toFixed(2)}x ` +
    `(limit ${limit}x: ${ratio <= limit ? 'within' : 'OVER'})`;
  console.log(line);
  return line;
}
