import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { build, defineConfig } from 'vite';
import type { InlineConfig, Plugin } from 'vite';

// The browser extension, unpacked, for Chromium and for Firefox:
// <repo>/build/browser/{chromium,firefox}. Each script is one classic file
// (content scripts cannot be modules), tldts bundled in.
const ui = resolve(import.meta.dirname);
const src = resolve(ui, 'extension');
const out = resolve(ui, '..', 'build', 'browser');
const stage = resolve(out, '.stage');

const cmake = readFileSync(resolve(ui, '..', 'CMakeLists.txt'), 'utf8');
const version = /project\(\s*wrenfold\s+VERSION\s+([0-9.]+)/.exec(cmake)?.[1] ?? '0.0.0';
const publicKey = readFileSync(resolve(src, 'public-key.txt'), 'utf8').trim();

function script(name: string): InlineConfig {
  return {
    configFile: false,
    logLevel: 'warn',
    publicDir: false,
    build: {
      outDir: stage,
      emptyOutDir: false,
      target: 'es2022',
      minify: true,
      sourcemap: false,
      lib: { entry: resolve(src, `${name}.ts`), formats: ['iife'], name: `wrenfold_${name}`, fileName: () => `${name}.js` },
    },
  };
}

const matches = ['http://*/*', 'https://*/*'];
const common = {
  manifest_version: 3,
  name: 'Wrenfold',
  version,
  description: 'Fills your logins from Wrenfold, the password manager on this computer.',
  permissions: ['nativeMessaging', 'storage'],
  host_permissions: matches,
  action: { default_popup: 'popup.html', default_title: 'Wrenfold' },
  content_scripts: [{ matches, js: ['content.js'], all_frames: true, run_at: 'document_idle' }],
};

const manifests: Record<string, object> = {
  // Chromium takes no SVG icons: the mark drawn once at these sizes.
  chromium: {
    ...common,
    key: publicKey,
    icons: { 16: 'icons/icon-16.png', 32: 'icons/icon-32.png', 48: 'icons/icon-48.png', 128: 'icons/icon-128.png' },
    action: { ...common.action, default_icon: { 16: 'icons/icon-16.png', 32: 'icons/icon-32.png' } },
    background: { service_worker: 'background.js' },
  },
  firefox: {
    ...common,
    icons: { 48: 'icon.svg', 96: 'icon.svg' },
    action: { ...common.action, default_icon: 'icon.svg' },
    background: { scripts: ['background.js'] },
    browser_specific_settings: {
      // The ESR line: WebCrypto's Ed25519 and the data collection declaration.
      gecko: { id: 'wrenfold-browser@tidewell.com', strict_min_version: '140.0', data_collection_permissions: { required: ['none'] } },
      gecko_android: { strict_min_version: '142.0' },
    },
  },
};

function pack(): Plugin {
  return {
    name: 'wrenfold-extension',
    apply: 'build',
    async closeBundle() {
      await build(script('content'));
      await build(script('popup'));
      for (const f of ['popup.html', 'popup.css']) cpSync(resolve(src, f), resolve(stage, f));
      cpSync(resolve(ui, 'src', 'assets', 'mark.svg'), resolve(stage, 'icon.svg'));
      for (const [browser, manifest] of Object.entries(manifests)) {
        const dir = resolve(out, browser);
        rmSync(dir, { recursive: true, force: true });
        cpSync(stage, dir, { recursive: true });
        if (browser === 'chromium') cpSync(resolve(src, 'icons'), resolve(dir, 'icons'), { recursive: true });
        writeFileSync(resolve(dir, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
      }
      rmSync(stage, { recursive: true, force: true });
    },
  };
}

export default defineConfig(() => {
  rmSync(stage, { recursive: true, force: true });
  mkdirSync(stage, { recursive: true });
  const base = script('background');
  return { ...base, configFile: undefined, plugins: [pack()] };
});
