import { describe, expect, it } from "vitest";
import type { CloudMe } from "./account";
import { folderRights, galleryRights, isAdministrator, mayCreateIn, offersNewFolder, offersNewGallery, UNRESTRICTED } from "./rights";
import type { CloudFolderAccess, CloudGallery } from "./types";

const me = (fields: Partial<CloudMe> = {}): CloudMe => ({
  user_id: "u-1",
  client_id: "c-1",
  email: "ann@example.org",
  display_name: null,
  role: "photographer",
  client_name: null,
  can_upload: false,
  can_manage_galleries: false,
  can_download_originals: false,
  ...fields,
});

const gallery = (fields: Partial<CloudGallery> = {}): CloudGallery => ({
  gallery_id: "g-1",
  gallery_title: "Spring Cup",
  event_date: null,
  status: null,
  visibility: null,
  downloads_enabled: null,
  photo_count: null,
  athlete_count: null,
  cover_url: null,
  folder_id: "f-1",
  created_at: null,
  photographer_id: "someone-else",
  ...fields,
});

const access = (lists: Partial<CloudFolderAccess>): CloudFolderAccess => ({
  folders: [],
  manageable_folder_ids: null,
  folder_admin_folder_ids: null,
  uploadable_folder_ids: null,
  managed_folder_ids: null,
  downloadable_folder_ids: null,
  ...lists,
});

describe("what an account may do with a gallery", () => {
  const none = access({ uploadable_folder_ids: [], managed_folder_ids: [], downloadable_folder_ids: [] });
  const inF1 = access({ uploadable_folder_ids: ["f-1"], managed_folder_ids: ["f-1"], downloadable_folder_ids: ["f-1"] });
  const cases: [string, Partial<CloudMe>, Partial<CloudGallery>, CloudFolderAccess | null, [boolean, boolean, boolean]][] = [
    ["a site administrator, whatever the lists", { role: "site_admin" }, {}, none, [true, true, true]],
    ["a client administrator", { role: "client_admin" }, {}, none, [true, true, true]],
    ["an account that manages galleries", { can_manage_galleries: true }, {}, none, [true, true, true]],
    ["the gallery's photographer", {}, { photographer_id: "u-1" }, none, [true, true, true]],
    ["a role merely named admin is no administrator", { role: "admin" }, {}, none, [false, false, false]],
    ["unsent lists: no restriction", { can_upload: true, can_download_originals: null }, {}, null, [true, true, true]],
    ["unsent lists, a gallery without a folder", { can_upload: true, can_download_originals: null }, { folder_id: null }, null, [true, true, true]],
    ["empty lists: the right holds nowhere", { can_upload: true, can_download_originals: true }, {}, none, [false, false, false]],
    ["the gallery's folder is listed", { can_upload: true, can_download_originals: true }, {}, inF1, [true, true, true]],
    ["listed folders, a gallery without a folder", { can_upload: true, can_download_originals: true }, { folder_id: null }, inF1, [false, false, false]],
    ["listed, but no upload right and originals refused", { can_upload: false, can_download_originals: false }, {}, inF1, [false, true, false]],
    ["someone's gallery is not owned by an empty id", { user_id: "" }, { photographer_id: "" }, none, [false, false, false]],
  ];
  it.each(cases)("%s", (_, account, g, lists, [upload, manage, download]) => {
    expect(galleryRights(me(account), gallery(g), folderRights(lists))).toEqual({ upload, manage, download });
  });
});

describe("creating galleries and folders", () => {
  const cases: [string, Partial<CloudMe>, CloudFolderAccess | null, boolean, boolean][] = [
    ["an administrator with empty lists", { role: "client_admin" }, access({ manageable_folder_ids: [], folder_admin_folder_ids: [] }), true, true],
    ["unsent lists", {}, null, true, true],
    ["empty lists", {}, access({ manageable_folder_ids: [], folder_admin_folder_ids: [] }), false, false],
    ["one folder each", {}, access({ manageable_folder_ids: ["f-1"], folder_admin_folder_ids: ["f-2"] }), true, true],
  ];
  it.each(cases)("%s", (_, account, lists, gallery, folder) => {
    const r = folderRights(lists);
    expect(offersNewGallery(me(account), r)).toBe(gallery);
    expect(offersNewFolder(me(account), r)).toBe(folder);
  });

  it("puts a non-administrator's gallery only into a manageable folder, never at the top", () => {
    const r = folderRights(access({ manageable_folder_ids: ["f-1"] }));
    expect([mayCreateIn(me(), r, null), mayCreateIn(me(), r, "f-1"), mayCreateIn(me(), r, "f-2")]).toEqual([false, true, false]);
    expect(mayCreateIn(me(), UNRESTRICTED, "f-2")).toBe(true);
    expect(mayCreateIn(me({ role: "site_admin" }), r, null)).toBe(true);
    expect(isAdministrator(me({ role: "site_admin" }))).toBe(true);
  });
});
