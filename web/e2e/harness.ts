// Starts the page server and the browser once per file, and opens the page with a scripted
// stand-in of the shell's interface.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { type Browser, chromium, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

import { WAIT } from './fixtures';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(process.env.QUENMAR_PAGE_DIST ?? join(here, '..', 'dist'));
const CHROMIUM = process.env.QUENMAR_CHROMIUM ?? '/usr/bin/chromium';
const STANDIN = readFileSync(join(here, 'standin.js'), 'utf8');

export type Answer = {
  ok?: unknown;
  error?: unknown;
  hold?: boolean;
  wait?: boolean;
  delayMs?: number;
  events?: { event: string; payload: unknown }[];
};
export type Script = Record<string, Answer | Answer[]>;
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// How the browser is set up: by default a Spanish machine with a 1280 x 760 window.
export interface Machine {
  locale?: string;
  timezoneId?: string;
  viewport?: { width: number; height: number };
  // The page's timers run on Playwright's clock, which the test can pause (see holdTime).
  fakeClock?: boolean;
}

export interface Harness {
  open(script: Script, machine?: Machine): Promise<Opened>;
  close(): Promise<void>;
}

export interface Opened {
  page: Page;
  calls(): Promise<Call[]>;
  commands(): Promise<string[]>;
  // Settles a call whose answer waits (Answer.wait); false when none waits yet.
  release(cmd: string): Promise<boolean>;
  // Every text a status notice ("role=status") has shown so far, recorded by the page itself
  // as it appears, so a notice that clears itself after a while is still seen on a slow machine.
  notices(): Promise<string[]>;
  console: string[];
  violations: string[];
}

// Records the text of each status notice the moment it is shown.
function recordNotices() {
  const seen: string[] = [];
  (window as unknown as { __notices: string[] }).__notices = seen;
  const look = () => {
    for (const el of document.querySelectorAll('[role="status"]')) {
      const text = el.textContent ?? '';
      if (text && !seen.includes(text)) seen.push(text);
    }
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
}

// Stops the page's clock where it stands (Machine.fakeClock): what is on screen stays as it is
// while the test looks at it, however slow the machine. Returns a step that moves the page's
// time on by a few milliseconds, for a test that still needs the page's timers to run.
export async function holdTime(page: Page): Promise<() => Promise<void>> {
  // The page's time runs on while the order travels: pause a second ahead of it (once more if
  // even that was too little), well inside what any of the page's timers waits for.
  for (let tries = 0; ; ++tries) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      break;
    } catch (e) {
      if (tries >= 3 || !String(e).includes('to the past')) throw e;
    }
  }
  return () => page.clock.runFor(5);
}

// One harness for the test file that calls it: started before its first test, closed after
// its last.
export function harnessForFile(): Harness {
  let h: Harness | undefined;
  beforeAll(async () => {
    h = await startHarness();
  });
  afterAll(async () => {
    await h?.close();
  });
  return {
    open: (script, machine) => h!.open(script, machine),
    close: async () => {},
  };
}

export async function startHarness(): Promise<Harness> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`the built page is missing: ${DIST}`);
  if (!existsSync(CHROMIUM)) throw new Error(`chromium is missing: ${CHROMIUM} (scripts/setup installs it)`);
  const server = await startServer(DIST);
  const browser: Browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const contexts: { close(): Promise<void> }[] = [];
  return {
    async open(script, machine = {}) {
      const context = await browser.newContext({
        locale: machine.locale ?? 'es-ES',
        timezoneId: machine.timezoneId,
        viewport: machine.viewport ?? { width: 1280, height: 760 },
      });
      contexts.push(context);
      context.setDefaultTimeout(WAIT);
      if (machine.fakeClock) await context.clock.install();
      await context.addInitScript(recordNotices);
      await context.addInitScript({ content: `(${STANDIN})(${JSON.stringify(script)});` });
      const page = await context.newPage();
      const consoleLines: string[] = [];
      const violations: string[] = [];
      page.on('console', (m) => consoleLines.push(m.text()));
      page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
      await page.exposeFunction('__policyViolation', (d: string) => violations.push(d));
      await context.addInitScript(() =>
        document.addEventListener('securitypolicyviolation', (e) =>
          (window as unknown as { __policyViolation(d: string): void }).__policyViolation(e.violatedDirective),
        ),
      );
      await page.goto(server.url + '/');
      const calls = () => page.evaluate(() => (window as unknown as { __standin: { calls: Call[] } }).__standin.calls);
      return {
        page,
        calls,
        commands: async () => (await calls()).map((c) => c.cmd),
        notices: () => page.evaluate(() => (window as unknown as { __notices: string[] }).__notices),
        release: (cmd) => page.evaluate((c) => (window as unknown as { __standin: { release(c: string): boolean } }).__standin.release(c), cmd),
        console: consoleLines,
        violations,
      };
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}
