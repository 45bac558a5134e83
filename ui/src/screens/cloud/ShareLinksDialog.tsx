// The share links of one gallery: list, create, copy, revoke.
import { useEffect, useRef, useState } from "react";
import { copyText } from "../../core/clipboard";
import { errorText, type Invoke } from "../../runners/env";
import type { CloudShareLink } from "../../cloud/types";
import { Modal } from "../../services/modal/Modal";
import type { ShowToast } from "../../runners/env";
import {
  badge,
  createInput,
  detailParts,
  EMPTY_FORM,
  generatePassword,
  isExpired,
  revokeClick,
  shareAddress,
  type ShareForm,
} from "./shareLinks";

export function ShareLinksDialog(props: {
  invoke: Invoke;
  toast: ShowToast;
  galleryId: string;
  galleryTitle: string | null;
  webBase: string;
  onClose: () => void;
}) {
  const { invoke, toast, galleryId } = props;
  const [links, setLinks] = useState<CloudShareLink[] | null>(null);
  const [form, setForm] = useState<ShareForm>(EMPTY_FORM);
  const [waiting, setWaiting] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    invoke<CloudShareLink[]>("cloud_list_shares", { galleryId }).then(
      (list) => live.current && setLinks(Array.isArray(list) ? list : []),
      (err) => {
        if (!live.current) return;
        setLinks([]);
        toast(`Couldn't load share links: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live.current = false;
    };
  }, [invoke, toast, galleryId]);

  const set = (patch: Partial<ShareForm>) => setForm((f) => ({ ...f, ...patch }));

  const create = async () => {
    if (creating) return;
    const step = createInput(galleryId, form);
    if ("error" in step) {
      toast(step.error, "error");
      return;
    }
    setCreating(true);
    try {
      const made = await invoke<CloudShareLink>("cloud_create_share", { input: step.input });
      if (!live.current) return;
      const password = step.input.password as string | null;
      const shown: CloudShareLink = password ? { ...made, has_password: true, password_plain: password } : made;
      setLinks((l) => [shown, ...(l ?? [])]);
      setForm(EMPTY_FORM);
      toast("Share link created", "success");
      await copyText(shareAddress(props.webBase, shown));
    } catch (err) {
      if (live.current) toast(`Couldn't create the share link: ${errorText(err)}`, "error");
    } finally {
      if (live.current) setCreating(false);
    }
  };

  const copy = async (link: CloudShareLink) => {
    const ok = await copyText(shareAddress(props.webBase, link));
    if (ok) toast("Share link copied", "success");
    else toast("Couldn't copy — select the URL manually", "error");
  };

  const revoke = async (link: CloudShareLink) => {
    const step = revokeClick(waiting, link.share_id);
    setWaiting(step.waiting);
    if (!step.revoke) return;
    try {
      await invoke("cloud_delete_share", { shareId: link.share_id });
      if (!live.current) return;
      setLinks((l) => (l ?? []).filter((x) => x.share_id !== link.share_id));
      toast("Share link revoked", "success");
    } catch (err) {
      if (live.current) toast(`Couldn't revoke: ${errorText(err)}`, "error");
    }
  };

  const now = Date.now();
  return (
    <Modal
      title={`Share links — ${props.galleryTitle || "Untitled gallery"}`}
      onClose={props.onClose}
      className="vyn-cloud-shares"
      actions={
        <button type="button" className="vyn-primary" onClick={props.onClose}>
          Done
        </button>
      }
    >
      <section className="vyn-cloud-share-form" aria-label="New share link">
        <h3>New share link</h3>
        <div className="vyn-row">
          <label className="vyn-cloud-check">
            <input
              type="checkbox"
              name="require_password"
              checked={form.passwordOn}
              onChange={(e) =>
                set({
                  passwordOn: e.target.checked,
                  password: e.target.checked && form.password === "" ? generatePassword() : form.password,
                })
              }
            />
            Require password
          </label>
          {form.passwordOn && (
            <>
              <input
                name="share_password"
                aria-label="Password"
                autoComplete="off"
                spellCheck={false}
                value={form.password}
                onChange={(e) => set({ password: e.target.value })}
              />
              <button type="button" onClick={() => set({ password: generatePassword() })}>
                Generate
              </button>
            </>
          )}
        </div>
        <div className="vyn-row">
          <label className="vyn-cloud-check">
            <input
              type="checkbox"
              name="expires"
              checked={form.expiryOn}
              onChange={(e) => set({ expiryOn: e.target.checked })}
            />
            Expires
          </label>
          {form.expiryOn && (
            <input
              type="date"
              name="expiry_date"
              aria-label="Expiry date"
              value={form.expiry}
              onChange={(e) => set({ expiry: e.target.value })}
            />
          )}
        </div>
        <label className="vyn-cloud-check">
          <input
            type="checkbox"
            name="allow_downloads"
            checked={form.allowDownload}
            onChange={(e) => set({ allowDownload: e.target.checked })}
          />
          Allow downloads
        </label>
        <button type="button" className="vyn-primary" disabled={creating} onClick={() => void create()}>
          Create link
        </button>
      </section>
      {links === null && <p className="vyn-muted">Loading share links…</p>}
      {links !== null && links.length === 0 && (
        <p className="vyn-muted">
          No share links yet — create one above to give clients a view-only URL for this gallery.
        </p>
      )}
      {links !== null && links.length > 0 && (
        <ul className="vyn-cloud-share-list">
          {links.map((link) => (
            <li
              key={link.share_id}
              data-share-id={link.share_id}
              className={isExpired(link, now) ? "vyn-cloud-share vyn-cloud-share-expired" : "vyn-cloud-share"}
            >
              <div className="vyn-row">
                <code className="vyn-cloud-share-url">{shareAddress(props.webBase, link)}</code>
                <span className="vyn-cloud-badge">{badge(link, now)}</span>
                <span className="vyn-spacer" />
                <button type="button" onClick={() => void copy(link)}>
                  Copy
                </button>
                <button type="button" className="vyn-danger" onClick={() => void revoke(link)}>
                  {waiting === link.share_id ? "Confirm revoke" : "Revoke"}
                </button>
              </div>
              <p className="vyn-muted">{detailParts(link, now).join(" · ")}</p>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
