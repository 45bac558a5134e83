// Which commands the core has built, asked once per page: automatic work
// starts only on commands the core serves, so a part that is not there yet
// shows no error.
import { invoke as coreInvoke } from "./invoke";

type AskCore = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
) => Promise<T>;

// Resolves true when the core serves every one of the names.
export type CommandGate = (names: readonly string[]) => Promise<boolean>;

export function createCommandGate(invoke: AskCore): CommandGate {
  let built: Promise<ReadonlySet<string>> | null = null;
  const ask = () =>
    (built ??= invoke<unknown>("app_command_names").then(
      (names) =>
        new Set(
          Array.isArray(names)
            ? names.filter((n): n is string => typeof n === "string")
            : [],
        ),
      () => {
        // Nothing is started on an unanswered list; the next question asks again.
        built = null;
        return new Set<string>();
      },
    ));
  return async (names) => {
    const served = await ask();
    return names.every((name) => served.has(name));
  };
}

// The page's one list.
export const commandsBuilt: CommandGate = createCommandGate(coreInvoke);
