// Texts of the dialog shown when quitting during a Tagwise run.
export const QUIT_GUARD_TITLE = "Tagwise is still processing";

export function quitGuardBody(waiting: number): string {
  if (waiting > 0) {
    return `A Tagwise run is still going, and ${waiting} more ${waiting === 1 ? "is" : "are"} waiting in line. Quit now and none of them will finish. You’ll need to start them again. Quit anyway?`;
  }
  return "A Tagwise run is still going. Quit now and it won't finish — you'll need to run it again. Quit anyway?";
}
