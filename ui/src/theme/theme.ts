// Theme at page start: the default mode against the system preference, then
// the saved mode and colours. Filled by the Appearance settings; the page
// renders once this settles, whether it worked or not.
export async function applyStartupTheme(): Promise<void> {}
