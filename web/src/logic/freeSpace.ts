// The game gate's free-space query: one call per pause in typing, and only the answer to the
// latest folder text counts.
export const FREE_SPACE_DEBOUNCE_MS = 250;

export class FreeSpaceQuery {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;

  constructor(
    private readonly query: (path: string) => Promise<number | null>,
    private readonly onFree: (bytes: number | null) => void,
  ) {}

  change(text: string): void {
    this.cancel();
    const generation = ++this.generation;
    const path = text.trim();
    if (path === '') {
      this.onFree(null);
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.query(path).then(
        (bytes) => { if (generation === this.generation) this.onFree(typeof bytes === 'number' ? bytes : null); },
        () => { if (generation === this.generation) this.onFree(null); },
      );
    }, FREE_SPACE_DEBOUNCE_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.cancel();
    this.generation++;
  }
}

export function freeSpaceShort(free: number | null, totalBytes: number | null): boolean {
  return free !== null && totalBytes !== null && totalBytes > 0 && free < totalBytes;
}
