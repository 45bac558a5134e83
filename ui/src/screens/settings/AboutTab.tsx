// About: the product name, the version and database path from the window
// shell ("…" until known, or for good when the shell cannot say).
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";

export function databasePath(dataDir: string): string {
  return dataDir.replace(/\/+$/, "") + "/lumora-local.db";
}

export function AboutTab() {
  const [version, setVersion] = useState("…");
  const [database, setDatabase] = useState("…");

  useEffect(() => {
    let live = true;
    invoke<string>("plugin:app.version").then(
      (v) => live && typeof v === "string" && setVersion(v),
      (err) => console.error("about: version:", err),
    );
    invoke<string>("plugin:path.data_dir").then(
      (dir) => live && typeof dir === "string" && setDatabase(databasePath(dir)),
      (err) => console.error("about: data folder:", err),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <section className="vyn-card">
      <p>
        <strong>Lumora Rizovaz</strong>
      </p>
      <p>Version {version}</p>
      <p className="vyn-mono">Database: {database}</p>
      <h4>Third-party notices</h4>
      <p className="vyn-muted">
        Jersey numbers are found and read by two models that ship with the application: a
        detector following the YOLOX architecture and a digit reader following the PARSeq
        architecture. Both architectures are published under the Apache License 2.0; the
        licence texts come with the application.
      </p>
    </section>
  );
}
