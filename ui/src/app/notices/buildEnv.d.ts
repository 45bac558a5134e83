// Build-time values that Vite puts into the bundle.
interface ImportMetaEnv {
  // Set only by the end-to-end build, which serves its own manifest.
  readonly VITE_TEST_UPDATE_MANIFEST_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
