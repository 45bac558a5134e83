// Runs one pass of an async job at a time. With rerun, a request that
// arrives during a pass runs one more pass after it; without, it is dropped.
export function createSerialRunner(
  pass: () => Promise<void>,
  options: { rerun: boolean },
) {
  let running = false;
  let again = false;

  async function run(): Promise<void> {
    running = true;
    try {
      do {
        again = false;
        await pass();
      } while (again);
    } finally {
      running = false;
    }
  }

  return {
    request(): Promise<void> {
      if (running) {
        if (options.rerun) again = true;
        return Promise.resolve();
      }
      return run();
    },
    get running() {
      return running;
    },
  };
}
