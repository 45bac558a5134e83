// A saved destination for tests, with the editor's defaults.
import type { FtpDestination } from "../screens/settings/delivery/destinations";

export function destination(over: Partial<FtpDestination> = {}): FtpDestination {
  return {
    id: 1,
    name: "Wire",
    host: "ftp.example.org",
    port: 21,
    username: "ann",
    remote_path: "/in",
    max_long_edge: 2048,
    dont_enlarge: true,
    jpeg_quality: 85,
    max_file_size_kb: 0,
    embed_metadata: true,
    secure: false,
    transport: "ftp",
    password_present: true,
    last_tested_at: null,
    last_test_ok: false,
    last_test_error: null,
    sort_index: 0,
    created_at: "2026-01-01 00:00:00",
    updated_at: "2026-01-01 00:00:00",
    watermark_preset_id: null,
    sharpen: "off",
    filename_pattern: "",
    watch_folder: "",
    filename_seq_start: 1,
    filename_seq_mode: "manual",
    local_copy_dir: "",
    local_copy_dated: true,
    parallel_uploads: 4,
    ...over,
  };
}
