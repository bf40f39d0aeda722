// Builds the page the browser tests open, unless QUENMAR_PAGE_DIST names one already built (the
// CMake build's, as ctest runs them). Run by `npm run test:e2e`, so a fresh clone needs nothing
// else first; the page is built anew every time, so the tests never look at an old one.
import { spawnSync } from 'node:child_process';

if (!process.env.QUENMAR_PAGE_DIST) {
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const built = spawnSync(npm, ['run', '--silent', 'build'], { stdio: 'inherit' });
  if (built.status !== 0) {
    console.error('the page build failed: the browser tests need web/dist');
    process.exit(built.status ?? 1);
  }
}
