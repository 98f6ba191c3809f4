import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e-extension/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
    bail: 1,
    expect: { poll: { timeout: 10_000 } },
  },
});
