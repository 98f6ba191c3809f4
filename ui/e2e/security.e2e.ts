// The security centre of a vault with a few hundred logins: one row per item,
// the breach card above the list, and "No 2FA" hidden in one click.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { expectAccessible, framesDrawn, importedTestVault, openUnlockedVault, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const SHARED = 'Kq8#vN2$pX7!mR4@wT9&zL3';
const EACH = 100;

// A hundred logins share one password, a hundred have a weak one of their own,
// and a hundred a strong one of their own; none has a second factor.
function exportCsv(): string {
  const rows = ['name,url,username,password,note'];
  const n = (i: number) => String(i).padStart(3, '0');
  for (let i = 0; i < EACH; i++) {
    rows.push(`Shared ${n(i)},https://shared${i}.example/,me,${SHARED},`);
    rows.push(`Weak ${n(i)},https://weak${i}.example/,me,sunny${i},`);
    rows.push(`Strong ${n(i)},https://strong${i}.example/,me,Zr7$wQ2!nV9#tK4@pM6&${i}x,`);
  }
  return rows.join('\n') + '\n';
}

interface Report {
  score: number;
  issues: { kind: string; itemId: string }[];
}

describe('the security centre of a large vault', () => {
  const tmp = mkdtempSync(join(tmpdir(), 'wf-ui-security-'));
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  const ok = async (cmd: string, args: Record<string, unknown> = {}) => {
    const r = await server.invoke(cmd, args);
    expect(r.error, cmd).toBeUndefined();
    return r.ok;
  };
  const nav = (name: string) =>
    page.locator('.sidebar .nav-entry', { has: page.getByText(name, { exact: true }) }).click();
  const rows = () => page.locator('.issues > .issue');

  beforeAll(async () => {
    server = await startServer();
    const csv = join(tmp, 'export.csv');
    writeFileSync(csv, exportCsv());
    expect(await importedTestVault(server, PASSWORD, csv)).toMatchObject({ imported: 3 * EACH, failed: 0 });
    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(tmp, { recursive: true, force: true });
  });

  it('lists each item once with its findings as badges, below the breach card', async () => {
    await nav('Security Center');
    const report = (await ok('security_report')) as Report;
    const items = new Set(report.issues.map((i) => i.itemId)).size;
    expect(items).toBe(3 * EACH);
    expect(report.issues.length).toBeGreaterThan(items);

    await expect.poll(() => rows().count()).toBe(items);
    await page.getByText(`${items} items need attention.`, { exact: true }).waitFor();
    expect(await page.locator('.issues .pill').count()).toBe(report.issues.length);
    const names = await rows().locator('.link-button').allTextContents();
    expect(new Set(names).size).toBe(names.length);
    const shared = rows().filter({ has: page.getByRole('button', { name: 'Shared 007', exact: true }) });
    expect(await shared.locator('.pill').allTextContents()).toEqual(['Reused', 'No 2FA']);
    expect(await shared.locator('.issue-text > .small').first().textContent()).toMatch(
      /^Shared with 99 other items\. Also used by Shared \d{3}, Shared \d{3}, Shared \d{3} and 96 more\.$/,
    );
    expect(await page.locator('.security').textContent()).not.toContain('(s)');
    // The score is the core's.
    expect(await page.locator('.score-ring').textContent()).toBe(String(report.score));

    const breach = await page.locator('.security .breach').boundingBox();
    const list = await page.locator('.security .issues').boundingBox();
    expect(breach && list && breach.y + breach.height <= list.y).toBe(true);
    await framesDrawn(page);
    await expectAccessible(page, 'security-grouped');
  });

  it('hides No 2FA in one click and keeps it hidden while the window is open', async () => {
    const hide = page.getByRole('checkbox', { name: 'Hide No 2FA' });
    await hide.check();
    await expect.poll(() => rows().count()).toBe(2 * EACH);
    await page.getByText(`${2 * EACH} items need attention.`, { exact: true }).waitFor();
    expect(await page.locator('.issues .pill', { hasText: 'No 2FA' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'No 2FA', exact: true }).count()).toBe(0);
    // The tile still counts them: the score and counts are not filtered.
    await page.locator('.tile', { hasText: 'No 2FA' }).getByText(String(3 * EACH), { exact: true }).waitFor();

    await page.getByRole('button', { name: 'Weak', exact: true }).click();
    await expect.poll(() => rows().count()).toBe(EACH);

    await nav('Generator');
    await page.getByRole('heading', { name: 'Generator' }).waitFor();
    await nav('Security Center');
    await expect.poll(() => hide.isChecked()).toBe(true);
    await expect.poll(() => rows().count()).toBe(2 * EACH);
    await hide.uncheck();
    await expect.poll(() => rows().count()).toBe(3 * EACH);
    await page.getByRole('button', { name: 'No 2FA', exact: true }).click();
    await expect.poll(() => rows().count()).toBe(3 * EACH);
  });
});
