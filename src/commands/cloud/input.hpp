/*
 * Turns a JSON argument into the cloud client's own input structs. Each type derives from the
 * client's struct and adds only a static from_arg, so a parsed value can be passed wherever the
 * base is expected. A missing required member makes the read fail, while a missing optional one
 * stays empty in the struct.
 */
#pragma once
// The record arguments (`input`) of the gallery and folder commands, read by
// the house's record reader: unknown members are ignored, null is absent.
#include <string>

#include "cloud/galleries.hpp"
#include "core/record.hpp"

namespace lumora::cloud_commands {

struct CreateGalleryArg : cloud::CreateGalleryInput {
  static CreateGalleryArg from_arg(const json& v) {
    const records::Fields f(v, "CloudCreateGalleryInput");
    CreateGalleryArg in;
    in.title = f.required<std::string>("title");
    in.event_date = f.optional<std::string>("event_date");
    in.folder_id = f.optional<std::string>("folder_id");
    return in;
  }
};

struct UpdateGalleryArg : cloud::UpdateGalleryInput {
  static UpdateGalleryArg from_arg(const json& v) {
    const records::Fields f(v, "CloudUpdateGalleryInput");
    UpdateGalleryArg in;
    in.title = f.optional<std::string>("title");
    in.event_date = f.optional<std::string>("event_date");
    in.visibility = f.optional<std::string>("visibility");
    in.downloads_enabled = f.optional<bool>("downloads_enabled");
    in.folder_id = f.optional<std::string>("folder_id");
    // With null read as absent, a null folder_id and a missing one look the same here. set_folder
    // is the separate flag that travels with it, false when not sent.
    in.set_folder = f.optional<bool>("set_folder").value_or(false);
    return in;
  }
};

struct CreateFolderArg : cloud::CreateFolderInput {
  static CreateFolderArg from_arg(const json& v) {
    const records::Fields f(v, "CloudCreateFolderInput");
    CreateFolderArg in;
    in.name = f.required<std::string>("name");
    in.parent_folder_id = f.optional<std::string>("parent_folder_id");
    return in;
  }
};

} // namespace lumora::cloud_commands
