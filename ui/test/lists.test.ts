import { describe, expect, it, vi } from 'vitest';
import { loadLists } from '../src/vault/lists';

// The core answers in its byte order; the window shows natural name order.
vi.mock('../src/bridge', () => ({
  invoke: (cmd: string) => {
    const names: Record<string, string[]> = {
      items_list: ['Adobe 10', 'Adobe 2', 'adobe 3', 'Bank'],
      folders_list: ['Work 10', 'Work 9'],
      files_list: ['scan 11.pdf', 'scan 2.pdf'],
    };
    return Promise.resolve({ ok: true, value: names[cmd].map((name) => ({ id: name, name })) });
  },
}));

describe('loaded lists', () => {
  it('are in natural name order', async () => {
    const r = await loadLists(true);
    if (!r.ok) throw new Error('load failed');
    expect(r.lists.items.map((i) => i.name)).toEqual(['Adobe 2', 'adobe 3', 'Adobe 10', 'Bank']);
    expect(r.lists.folders.map((f) => f.name)).toEqual(['Work 9', 'Work 10']);
    expect(r.lists.files.map((f) => f.name)).toEqual(['scan 2.pdf', 'scan 11.pdf']);
  });
});
