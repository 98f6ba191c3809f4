// The vault window and onboarding are loaded only when needed, so the lock
// screen starts with a small script and holds less at rest. Loading starts as
// soon as an unlock is asked for, and runs while the key is derived.
let vault: Promise<typeof import('./VaultView')> | undefined;
let onboarding: Promise<typeof import('./Onboarding')> | undefined;

export function loadVaultView() {
  vault ??= import('./VaultView');
  return vault;
}

export function loadOnboarding() {
  onboarding ??= import('./Onboarding');
  return onboarding;
}
