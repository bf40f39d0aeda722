import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke, invokeWithProgress, listen, UNAVAILABLE, type ShellEvent, type ShellInternals } from './shell';

// A stand-in for the shell's injected interface that records every call and lets the test
// settle calls and deliver events.
class FakeShell implements ShellInternals {
  calls: { cmd: string; args: Record<string, unknown>; settle: (ok: boolean, v: unknown) => void }[] = [];
  handlers = new Map<string, Set<(e: ShellEvent) => void>>();
  refuse = new Set<string>();

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const settle = (ok: boolean, v: unknown) => (ok ? resolve(v) : reject(v));
      this.calls.push({ cmd, args, settle });
      if (cmd === 'plugin:event|listen') {
        if (this.refuse.has(cmd)) settle(false, 'shell function "event|listen" is not allowed for this page');
        else settle(true, this.calls.length);
      } else if (cmd === 'plugin:event|unlisten') {
        settle(true, null);
      }
    });
  }
  subscribe(event: string, handler: (e: ShellEvent) => void): () => void {
    const set = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  }
  emit(event: string, payload: unknown) {
    for (const h of [...(this.handlers.get(event) ?? [])]) h({ event, payload });
  }
  pending(cmd: string) {
    return this.calls.find((c) => c.cmd === cmd)!;
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));
let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  (globalThis as { __QUENMAR_INTERNALS__?: ShellInternals }).__QUENMAR_INTERNALS__ = shell;
});
afterEach(() => {
  delete (globalThis as { __QUENMAR_INTERNALS__?: ShellInternals }).__QUENMAR_INTERNALS__;
});

describe('invoke', () => {
  it('passes the command and arguments and hands back results and error texts unchanged', async () => {
    const ok = invoke('set_nickname', { nickname: 'Juan' });
    shell.pending('set_nickname').settle(true, { nickname: 'Juan' });
    await expect(ok).resolves.toEqual({ nickname: 'Juan' });
    expect(shell.calls[0].args).toEqual({ nickname: 'Juan' });

    const failed = invoke('install_game_package', { target: '/juegos' });
    shell.pending('install_game_package').settle(false, 'GAME_PACKAGE_WRITE_FAILED:models/gta3.img');
    await expect(failed).rejects.toBe('GAME_PACKAGE_WRITE_FAILED:models/gta3.img');
  });

  it('rejects with an error when the page runs outside the shell', async () => {
    delete (globalThis as { __QUENMAR_INTERNALS__?: ShellInternals }).__QUENMAR_INTERNALS__;
    await expect(invoke('get_launcher_snapshot')).rejects.toThrow(UNAVAILABLE);
  });
});

describe('progress-wrapped calls', () => {
  it.each([
    ['succeeds', true],
    ['fails', false],
  ])('listens before the command starts and stops when it %s', async (_name, ok) => {
    const seen: unknown[] = [];
    const call = invokeWithProgress('scan-progress', 'start_scan', {}, (p) => seen.push(p));
    await flush();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'start_scan']);

    shell.emit('scan-progress', { percent: 50 });
    shell.pending('start_scan').settle(ok, ok ? 'snapshot' : 'SCAN_FAILED');
    await (ok ? expect(call).resolves.toBe('snapshot') : expect(call).rejects.toBe('SCAN_FAILED'));
    // A payload arriving after the answer no longer reaches the caller.
    shell.emit('scan-progress', { percent: 100 });

    expect(seen).toEqual([{ percent: 50 }]);
    const unlisten = shell.pending('plugin:event|unlisten');
    expect(unlisten.args).toEqual({ event: 'scan-progress', id: 1 });
  });

  it('registers no listener without a callback', async () => {
    const call = invokeWithProgress('scan-progress', 'start_scan', {});
    await flush();
    shell.pending('start_scan').settle(true, null);
    await call;
    expect(shell.calls.map((c) => c.cmd)).toEqual(['start_scan']);
  });

  it('does not start the command when the listener is refused', async () => {
    shell.refuse.add('plugin:event|listen');
    await expect(invokeWithProgress('scan-progress', 'start_scan', {}, () => {})).rejects.toMatch(/not allowed/);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen']);
    expect(shell.handlers.get('scan-progress')?.size ?? 0).toBe(0);
  });

  it('gives each overlapping listener every payload of its event', async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listen('mods-progress', (p) => a.push(p));
    await listen('mods-progress', (p) => b.push(p));
    shell.emit('mods-progress', 1);
    stopA();
    shell.emit('mods-progress', 2);
    expect(a).toEqual([1]);
    expect(b).toEqual([1, 2]);
  });
});
