// The build must be one page, one entry script (app.js) with its chunks
// (app-*.js), one style sheet and one image, referring to no remote origin.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const files = readdirSync(dist, { recursive: true })
  .map(String)
  .filter((f) => statSync(join(dist, f)).isFile())
  .sort();
const byExt = (e) => files.filter((f) => extname(f) === e);
const problems = [];
if (!files.includes('index.html')) problems.push('no index.html');
if (!files.includes('app.js')) problems.push('no app.js');
const chunks = byExt('.js').filter((f) => /^app-[A-Za-z0-9_-]+\.js$/.test(f));
if (byExt('.js').length !== chunks.length + 1) problems.push(`unexpected scripts: ${byExt('.js').join(', ')}`);
for (const [ext, n] of [['.html', 1], ['.css', 1]]) {
  if (byExt(ext).length !== n) problems.push(`expected ${n} ${ext} file, found ${byExt(ext).length}`);
}
const images = files.filter((f) => ['.svg', '.png', '.ico', '.webp'].includes(extname(f)));
if (images.length !== 1) problems.push(`expected one image, found ${images.length}`);
if (files.length !== 4 + chunks.length) problems.push(`unexpected files: ${files.join(', ')}`);
for (const f of files) {
  const text = readFileSync(join(dist, f), 'utf8');
  // Namespace URIs inside SVG markup are identifiers, not requests.
  const remote = text.match(/(?:src|href|url\()\s*=?\s*["']?(?:https?:)?\/\/[^"')\s]+/gi);
  if (remote) problems.push(`${f} refers to a remote origin: ${remote[0]}`);
  if (/@import\s+url|fonts\.googleapis|<script[^>]+src=["']https?:/i.test(text)) {
    problems.push(`${f} loads something remote`);
  }
}
if (problems.length) {
  console.error('dist check failed:\n  ' + problems.join('\n  '));
  process.exit(1);
}
console.log(`dist: ${files.join(', ')}`);
