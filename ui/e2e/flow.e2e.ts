import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { recoverySheetText } from '../src/format';
import { FAST_KDF, expectAccessible, framesDrawn, openPage, screenshots, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
// Labels are written in sentence case and shown in capitals by the style sheet.
const MASTER = /^master password$/i;
const CONFIRM = /^confirm master password$/i;

const isFocused = (l: Locator) => l.evaluate((el) => el === document.activeElement);

describe('onboarding, lock and unlock against the real core', () => {
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  beforeAll(async () => {
    server = await startServer();
    expect((await server.harness('kdf', FAST_KDF)).error).toBeUndefined();
    ({ browser, page } = await openPage(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('walks through onboarding and creates the vault', async () => {
    await expect.poll(() => page.title()).toBe('Wrenfold');
    await page.getByRole('heading', { name: 'Create your vault' }).waitFor();
    await page.getByText('Step 1 of 3').waitFor();
    // Suggestion: seven words from the generator, 77 bits.
    await page.getByText('77 bits', { exact: true }).waitFor();
    const suggestion = (await page.locator('.passphrase').textContent()) ?? '';
    expect(suggestion.split('-')).toHaveLength(7);
    await page.getByText(/runs at 256 MiB on this device\./).waitFor({ timeout: 120_000 });
    await page.getByRole('button', { name: 'What does this number mean?' }).click();
    await page.getByText(/at 256 MiB of memory and \d+ iterations, measured at about \d+\.\ds on this device/).waitFor();
    await page.getByText(', to roughly 96 at a time on a 24 GB card', { exact: false }).waitFor();

    const master = page.getByRole('textbox', { name: MASTER });
    const confirm = page.getByRole('textbox', { name: CONFIRM });
    const create = page.getByRole('button', { name: 'Create vault' });
    const reason = page.locator('#create-blocker');
    const mismatch = page.getByText('The two entries do not match.', { exact: true });

    // Labels are sentence case in the page; the reveal toggles are named by them.
    expect(await page.locator('label.field-label').allTextContents()).toEqual([
      'Master password',
      'Confirm master password',
    ]);
    await expect.poll(() => reason.textContent()).toBe('The master password needs at least 12 characters.');

    // A weak password: warning, comparison, no creation, and the reason given.
    await master.fill('password1234');
    await page.getByText(/This is too weak to protect a vault/).waitFor();
    await page.getByText(/The suggested passphrase is (astronomically|about .*×) harder to guess than this/).waitFor();
    await expect.poll(() => reason.textContent()).toBe('The master password is too weak. Aim for 60 bits or more.');
    expect(await create.getAttribute('aria-describedby')).toBe('create-blocker');

    // The mismatch waits while the confirmation is being typed: it shows once
    // the field is left, or once it is as long as the password.
    await confirm.pressSequentially('p');
    await framesDrawn(page); // the typed key is on screen
    expect(await mismatch.count()).toBe(0);
    await confirm.press('Tab');
    await mismatch.waitFor();
    expect(await confirm.getAttribute('aria-invalid')).toBe('true');
    await confirm.fill('');
    await confirm.pressSequentially('password123');
    await framesDrawn(page); // the typed key is on screen
    expect(await mismatch.count()).toBe(0);
    await confirm.pressSequentially('5');
    await mismatch.waitFor();
    await expect.poll(() => create.isDisabled()).toBe(true);

    await page.getByRole('button', { name: /^reveal master password$/i }).click();
    expect(await master.getAttribute('type')).toBe('text');
    await page.getByRole('button', { name: /^hide master password$/i }).waitFor();
    await screenshots(page, 'onboarding-create');

    // An 11-character password rated strong enough is refused, and says why.
    await master.fill('Xq7#vR2!mZp');
    await confirm.fill('Xq7#vR2!mZp');
    await expect.poll(() => reason.textContent()).toBe('The master password needs at least 12 characters.');
    expect(await create.isDisabled()).toBe(true);

    // Using the suggestion fills both fields and compares as equal.
    await page.getByRole('button', { name: 'Use this passphrase' }).click();
    expect(await master.inputValue()).toBe(suggestion);
    expect(await confirm.inputValue()).toBe(suggestion);
    await page.getByText('As strong as the suggested passphrase.').waitFor();

    // A new suggestion empties the fields that still hold the old one, so no
    // password the card no longer shows is left behind.
    const passphrase = page.locator('.passphrase');
    await page.getByRole('button', { name: 'Generate a different passphrase' }).click();
    await expect.poll(() => passphrase.textContent()).not.toBe(suggestion);
    expect(await master.inputValue()).toBe('');
    expect(await confirm.inputValue()).toBe('');
    expect(await page.getByText('As strong as the suggested passphrase.').count()).toBe(0);
    // Only a field that still holds it: the master field keeps the user's own text.
    const second = (await passphrase.textContent()) ?? '';
    await master.fill(PASSWORD);
    await confirm.fill(second);
    await page.getByRole('button', { name: 'Generate a different passphrase' }).click();
    await expect.poll(() => passphrase.textContent()).not.toBe(second);
    expect(await master.inputValue()).toBe(PASSWORD);
    expect(await confirm.inputValue()).toBe('');

    // Our own password, strong enough; the checkbox is the last gate.
    await confirm.fill(PASSWORD);
    await expect.poll(() => page.getByText(/too weak/).count()).toBe(0);
    await expect.poll(() => reason.textContent()).toBe(
      'Tick the box above to confirm that this password cannot be recovered.',
    );
    expect(await create.isDisabled()).toBe(true);
    await page.getByRole('checkbox').check();
    await expect.poll(() => create.isDisabled()).toBe(false);
    expect(await reason.count()).toBe(0);
    expect(await create.getAttribute('aria-describedby')).toBeNull();

    // The next step starts at the top even from the bottom of this one.
    const scroller = page.locator('.onboarding');
    await page.setViewportSize({ width: 1280, height: 600 });
    await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    expect(await scroller.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    // Every state the form passes through while creating is recorded, however
    // quick the creation is.
    await page.evaluate(() => {
      const w = window as unknown as { __creating: boolean[][] };
      w.__creating = [];
      const form = document.querySelector('form.create-form')!;
      new MutationObserver(() => {
        const button = form.querySelector('button[type=submit]');
        if (button?.textContent !== 'Creating vault…') return;
        w.__creating.push(
          [...form.querySelectorAll('input, .suggestion button')].map((el) => (el as HTMLInputElement).disabled),
        );
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    // Enter in the confirmation field creates the vault.
    await confirm.press('Enter');
    await page.getByRole('heading', { name: 'Recovery sheet', exact: true }).waitFor({ timeout: 60_000 });
    const seen = await page.evaluate(() => (window as unknown as { __creating: boolean[][] }).__creating);
    expect(seen.length).toBeGreaterThan(0);
    for (const states of seen) expect(states.every((d) => d)).toBe(true);
    expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
    await page.setViewportSize({ width: 1280, height: 900 });
    const status = (await server.invoke('vault_status')).ok as { exists: boolean; unlocked: boolean };
    expect(status).toMatchObject({ exists: true, unlocked: true });
  });

  it('shows the recovery sheet and saves it exactly', async () => {
    await page.getByText('Step 2 of 3').waitFor();
    const vaultPath = join(server.home, '.local/share/com.tidewell.wrenfold/vaults/default');
    const path = page.locator('.sheet .path');
    await expect.poll(() => path.textContent()).toBe(vaultPath);
    await screenshots(page, 'onboarding-recovery');

    // The long path wraps inside the sheet instead of running under the right column.
    for (const width of [760, 880, 1024]) {
      await page.setViewportSize({ width, height: 900 });
      const box = await page.evaluate(() => {
        const r = (s: string) => document.querySelector(s)!.getBoundingClientRect();
        const p = document.querySelector('.sheet .path')!;
        return {
          path: r('.sheet .path').right,
          sheet: r('.sheet').right,
          aside: r('.protection').left,
          overflow: p.scrollWidth - p.clientWidth,
        };
      });
      expect(box.overflow, `at ${width}px`).toBeLessThanOrEqual(0);
      expect(box.path, `at ${width}px`).toBeLessThanOrEqual(box.sheet);
      expect(box.sheet, `at ${width}px`).toBeLessThanOrEqual(box.aside);
    }
    await page.setViewportSize({ width: 1280, height: 900 });

    const save = page.getByRole('button', { name: 'Save sheet…' });
    const saved = page.getByText(/^Saved to .*\. Print it from there\.$/);
    // Cancelled: nothing is shown.
    await server.harness('dialogs', { answers: [null] });
    await save.click();
    await expect.poll(() => save.isEnabled()).toBe(true);
    expect(await page.locator('.recovery-step .notice-success, .recovery-step .notice-danger').count()).toBe(0);
    // A location that cannot be written: the system's reason.
    await server.harness('dialogs', { answers: ['/dev/full'] });
    await save.click();
    await page.getByText('Could not write the sheet: No space left on device').waitFor();
    // Saved: the file holds the sheet exactly as composed, with this vault's path.
    const target = join(server.home, 'Wrenfold recovery sheet.txt');
    await server.harness('dialogs', { answers: [target] });
    await save.click();
    await page.getByText(`Saved to ${target}. Print it from there.`, { exact: true }).waitFor();
    expect(await page.getByText(/Could not write the sheet/).count()).toBe(0);
    expect(await saved.count()).toBe(1);
    expect(readFileSync(target)).toEqual(Buffer.from(recoverySheetText(vaultPath, 'this device'), 'utf8'));
    await expectAccessible(page, 'recovery sheet saved');

    // Continue starts the last step at the top.
    const scroller = page.locator('.onboarding');
    await page.setViewportSize({ width: 1280, height: 600 });
    await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('heading', { name: 'Your vault is ready' }).waitFor();
    expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  it('finishes onboarding, goes back and forth, opens the vault', async () => {
    await page.getByRole('heading', { name: 'Your vault is ready' }).waitFor();
    await page.getByText('Press Ctrl+N, or use the Generator to make a strong one.').waitFor();
    // Under a system title bar there is no empty drag strip.
    expect(await page.locator('.title-strip').count()).toBe(0);
    expect(await page.locator('.onboarding').evaluate((el) => el.getBoundingClientRect().top)).toBe(0);
    await screenshots(page, 'onboarding-done');
    await page.getByRole('button', { name: '← Back' }).click();
    await page.getByRole('heading', { name: 'Recovery sheet', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Open my vault' }).click();
    await page.getByRole('button', { name: 'Lock Vault' }).waitFor();
    await screenshots(page, 'vault-empty');
  });

  it('locks from the page and unlocks by keyboard after a wrong password', async () => {
    await page.getByRole('button', { name: 'Lock Vault' }).click();
    await page.getByText('Your vault is locked.').waitFor();
    const field = page.getByRole('textbox', { name: MASTER });
    await expect.poll(() => isFocused(field)).toBe(true);
    expect(await page.getByRole('button', { name: 'Unlock Vault' }).isDisabled()).toBe(true);
    await screenshots(page, 'lock');

    await page.keyboard.type('not the password');
    await page.keyboard.press('Enter');
    await page.getByText('That master password did not unlock the vault.').waitFor();
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    expect(await field.inputValue()).toBe('');
    await screenshots(page, 'lock-wrong-password');

    // Keyboard only: the field has focus back, Tab reaches the reveal toggle.
    await expect.poll(() => isFocused(field)).toBe(true);
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Tab');
    await expect.poll(() => isFocused(page.getByRole('button', { name: /^reveal master password$/i }))).toBe(true);
    await page.keyboard.press('Enter');
    expect(await field.getAttribute('type')).toBe('text');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Unlock Vault');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Lock Vault' }).waitFor();
  });

  it('follows a lock that the page did not ask for, with its reason', async () => {
    const settings = (await server.invoke('settings_get')).ok as Record<string, unknown>;
    expect((await server.invoke('settings_set', { settings: { ...settings, lockOnBlur: true } })).error).toBeUndefined();
    await server.harness('window', { event: 'focus_lost' });
    await page.getByText('Locked when Wrenfold lost focus.').waitFor();

    await page.getByRole('textbox', { name: MASTER }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Unlock Vault' }).click();
    await page.getByRole('button', { name: 'Lock Vault' }).waitFor();

    // A manual lock from elsewhere arrives as the event only.
    await server.invoke('vault_lock');
    await page.getByText('Your vault is locked.').waitFor();
  });

  it('shows a lock-out at once and waits it out on the harness clocks', async () => {
    const field = page.getByRole('textbox', { name: MASTER });
    const unlock = page.getByRole('button', { name: 'Unlock Vault' });
    const wrong = page.getByText('That master password did not unlock the vault.');
    const waiting = page.locator('.notice-warning', { hasText: /^Too many failed attempts\. Try again in \d+s\.$/ });
    const live = page.locator('.lock-form [role=status][aria-live=polite]');
    // The countdown runs on the page's fake clock, which stands still from here
    // on unless the test moves it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    // Five failures are free; the sixth starts a 10 s lock-out.
    for (let i = 0; i < 5; i++) {
      await field.fill(`wrong guess ${i}`);
      await unlock.click();
      await expect
        .poll(async () => !(await field.isDisabled()) && (await field.inputValue()) === '', {
          timeout: 15_000,
        })
        .toBe(true);
      await wrong.waitFor();
      expect(await waiting.count()).toBe(0);
    }
    await field.fill('wrong guess 5');
    await unlock.click();
    // From the sixth failure on the form stays disabled: it never comes back
    // enabled before the countdown shows.
    // The failed attempt runs the real key derivation first: give it the same
    // time as the five before it, however loaded the machine.
    await expect.poll(() => field.inputValue(), { timeout: 15_000 }).toBe('');
    expect(await field.isDisabled()).toBe(true);
    await waiting.waitFor();
    expect(await field.isDisabled()).toBe(true);
    expect(await unlock.isDisabled()).toBe(true);
    expect(await waiting.textContent()).toBe('Too many failed attempts. Try again in 10s.');
    expect(await field.getAttribute('aria-invalid')).toBeNull();
    expect(await wrong.count()).toBe(0);
    // Said once, politely: the region holds the starting text; the warning
    // that ticks is not an alert.
    expect(await live.textContent()).toBe('Too many failed attempts. Try again in 10s.');
    expect(await waiting.getAttribute('role')).toBeNull();

    await page.clock.runFor(3000);
    await expect
      .poll(() => waiting.textContent(), { timeout: 10_000 })
      .toBe('Too many failed attempts. Try again in 7s.');
    expect(await live.textContent()).toBe('Too many failed attempts. Try again in 10s.');
    // The accessibility checker needs its timers.
    await page.clock.resume();
    await screenshots(page, 'lock-countdown');

    // The core's deadline passes on its wall clock, the page's on its own.
    expect((await server.harness('clock', { wallOffsetMs: 11_000 })).error).toBeUndefined();
    await page.clock.runFor(10_000);
    await waiting.waitFor({ state: 'detached' });
    expect(await field.isDisabled()).toBe(false);
    expect(await field.getAttribute('aria-invalid')).toBeNull();
    expect(await wrong.count()).toBe(0);
    expect(await live.textContent()).toBe('');
    await field.fill(PASSWORD);
    await field.press('Enter');
    await page.getByRole('button', { name: 'Lock Vault' }).waitFor();
  });
});
