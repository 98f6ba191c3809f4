import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { invoke } from '../src/bridge';
import { COMMANDS } from '../src/commands';

// The core's command rows, `command<body>("name", ...)`, read from the sources
// of every command area: the map must name exactly these.
const areas = resolve(dirname(fileURLToPath(import.meta.url)), '../../app/src/commands');

function coreCommandNames(): string[] {
  const names: string[] = [];
  for (const file of readdirSync(areas).filter((f) => f.endsWith('.cpp'))) {
    const text = readFileSync(join(areas, file), 'utf8');
    for (const m of text.matchAll(/\bcommand<[^>]*>\(\s*"([a-z0-9_]+)"/g)) names.push(m[1]);
  }
  return names.sort();
}

describe('the command map', () => {
  it("names exactly the core's commands", () => {
    const core = coreCommandNames();
    expect(core.length).toBeGreaterThan(0);
    expect(new Set(core).size).toBe(core.length);
    expect(Object.keys(COMMANDS).sort()).toEqual(core);
  });

  // Checked by `npm run typecheck`: the calls are built, never made.
  it('refuses a wrong name or argument when compiled', () => {
    const calls = [
      // @ts-expect-error no such command
      () => invoke('item_gte', { id: 'x' }),
      // @ts-expect-error the argument is named id
      () => invoke('item_get', { ids: 'x' }),
      // @ts-expect-error the argument is required
      () => invoke('item_get'),
      () => invoke('vault_status'),
    ];
    expect(calls).toHaveLength(4);
  });
});
