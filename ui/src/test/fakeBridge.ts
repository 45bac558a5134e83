// The native bridge for component tests: commands reach handlers of the test
// and are answered on a later microtask, as the core would.
type Handler = (args: Record<string, unknown>) => unknown;

export function installFakeBridge() {
  const handlers = new Map<string, Handler>();
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  globalThis.webkit = {
    messageHandlers: {
      lumora: {
        postMessage(m: unknown) {
          const { id, cmd, args } = m as { id: number; cmd: string; args: Record<string, unknown> };
          calls.push({ name: cmd, args });
          const h = handlers.get(cmd);
          void Promise.resolve()
            .then(() => {
              if (!h) throw `command ${cmd} not found`;
              return h(args);
            })
            .then(
              (value) => globalThis.__lumora_reply(id, true, value ?? null),
              (err) => globalThis.__lumora_reply(id, false, String(err)),
            );
        },
      },
    },
  };
  return {
    calls,
    on(name: string, handler: Handler): void {
      handlers.set(name, handler);
    },
    named: (name: string) => calls.filter((c) => c.name === name).map((c) => c.args),
    emit: (event: string, payload: unknown) => globalThis.__lumora_emit(event, payload),
  };
}
