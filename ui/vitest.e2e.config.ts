import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 120_000,
    bail: 1,
    // Polls wait on the real core (key derivation, strength estimates), which a
    // loaded machine slows well past the one-second default.
    expect: { poll: { timeout: 10_000 } },
  },
});
