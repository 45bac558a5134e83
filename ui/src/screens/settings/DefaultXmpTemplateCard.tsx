// "Default XMP template": the per-field template the metadata editor applies
// to folders without their own. Editing happens on /metadata.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { invoke } from "../../core/invoke";
import { storageSet } from "../../core/storage";
import { fieldLabel } from "../../metadata/fieldCatalogue";
import { DEFAULT_EDIT_REQUEST_KEY, loadDefaultXmpTemplate } from "../../metadata/defaultXmpTemplate";


const TOKENS = [
  "{person_name}",
  "{team}",
  "{jersey_number}",
  "{position}",
  "{reference}",
  "{tagwise_long}",
];

export function DefaultXmpTemplateCard() {
  const navigate = useNavigate();
  const [template, setTemplate] = useState<Record<string, string> | null>(null);

  useEffect(() => {
    let live = true;
    void loadDefaultXmpTemplate(invoke).then((t) => live && setTemplate(t));
    return () => {
      live = false;
    };
  }, []);

  const edit = () => {
    storageSet(
      DEFAULT_EDIT_REQUEST_KEY,
      JSON.stringify({ template: template ?? {}, ts: Date.now() }),
    );
    void navigate("/metadata");
  };

  const fields = template ? Object.entries(template) : [];
  return (
    <section className="vyn-card" aria-label="Default XMP template">
      <h3>Default XMP template</h3>
      <p className="vyn-muted">
        Used by Quillmark and Tagwise for any folder that has no XMP template of its own. A
        folder's template always wins outright. Covers each field (EXIF User Comment included)
        with full token support:{" "}
        {TOKENS.map((t) => (
          <code key={t}>{t} </code>
        ))}
        and the rest.
      </p>
      {template === null ? (
        <p>Loading…</p>
      ) : fields.length === 0 ? (
        <p>No fields mapped yet — nothing is written by default.</p>
      ) : (
        <div className="vyn-pills">
          {fields.map(([id, text]) => (
            <span key={id} className="vyn-pill" title={text}>
              {fieldLabel(id)}
            </span>
          ))}
        </div>
      )}
      <button
        type="button"
        title="Open the IPTC editor in Default-template mode — full token rail, pills, Save as Default"
        onClick={edit}
      >
        Edit default template…
      </button>
    </section>
  );
}
