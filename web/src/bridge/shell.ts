// The page's access to the desktop shell: calls of the core's commands and of the shell's
// own functions, and subscriptions to the events the core emits. Views never talk to the
// shell directly.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

// The shell's page-side internal interface, injected into our own document.
export interface ShellInternals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string, handler: (event: ShellEvent) => void): () => void;
}

declare global {
  interface Window {
    __QUENMAR_INTERNALS__?: ShellInternals;
  }
}

export const UNAVAILABLE = 'Desktop bridge unavailable';

function internals(): ShellInternals | undefined {
  return (globalThis as { __QUENMAR_INTERNALS__?: ShellInternals }).__QUENMAR_INTERNALS__;
}

export function hasDesktopShell(): boolean {
  return internals() !== undefined;
}

function required(): ShellInternals {
  const shell = internals();
  if (!shell) throw new Error(UNAVAILABLE);
  return shell;
}

// Calls a command; a rejection carries the shell's error value unchanged (for the core's
// commands an upper-case code, optionally followed by ":" and a detail).
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let shell: ShellInternals;
  try {
    shell = required();
  } catch (e) {
    return Promise.reject(e);
  }
  return shell.invoke(cmd, args) as Promise<T>;
}

// Listens to an event from any source once the shell has confirmed the registration. The
// returned function drops the handler at once and then tells the shell, without waiting.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const shell = required();
  let active = true;
  const drop = shell.subscribe(event, (e) => {
    if (active) handler(e.payload as T);
  });
  let id: unknown;
  try {
    id = await shell.invoke('plugin:event|listen', { event });
  } catch (e) {
    active = false;
    drop();
    throw e;
  }
  return () => {
    if (!active) return;
    active = false;
    drop();
    shell.invoke('plugin:event|unlisten', { event, id }).catch(() => {});
  };
}

// A long command with progress: the listener exists before the command starts and is gone
// before its outcome reaches the caller, so no late payload follows the answer.
export async function invokeWithProgress<T, P>(
  event: string,
  cmd: string,
  args: Record<string, unknown>,
  onProgress?: (payload: P) => void,
): Promise<T> {
  const stop = onProgress ? await listen<P>(event, onProgress) : undefined;
  try {
    return await invoke<T>(cmd, args);
  } finally {
    stop?.();
  }
}

export function minimizeWindow(): Promise<void> {
  return invoke<void>('plugin:window|minimize', { label: 'main' });
}

export function closeWindow(): Promise<void> {
  return invoke<void>('plugin:window|close', { label: 'main' });
}
