// Vite's glob import, for the two store-page codes beside the panel.
interface ImportMeta {
  glob<T>(
    patterns: string | string[],
    options: { eager: true; query?: string; import?: string },
  ): Record<string, T>;
}
