#pragma once
// Where the application's own files are: the built front end, the models
// folder, the textsight helper and the ONNX Runtime library. Each is taken from
// its environment variable when set (tests), else from the installed tree
// around the program (<prefix>/bin/lumora-local) when it is there, else from
// the build and source trees named at configure time.
#include <filesystem>
#include <optional>

namespace lumora::platform {

enum class Resource {
  Ui,          // LUMORA_UI_DIR, <prefix>/share/lumora-local/ui, <source>/ui/dist
  Models,      // LUMORA_MODELS_DIR, <prefix>/share/lumora-local/models, <source>/models
  Textsight,   // LUMORA_TEXTSIGHT, <prefix>/libexec/lumora-local/textsight, the built one
  OnnxRuntime, // LUMORA_ONNXRUNTIME, <prefix>/lib/lumora-local/libonnxruntime.so.1,
               // <source>/third_party/onnxruntime/lib/libonnxruntime.so.1
};

// The running program (/proc/self/exe), or nothing when it cannot be read.
std::optional<std::filesystem::path> running_executable();

// The application's resources folder, <prefix>/share/lumora-local, when the
// program at `exe` runs from an installed tree; nothing otherwise.
std::optional<std::filesystem::path> resources_dir(const std::filesystem::path& exe);
std::optional<std::filesystem::path> resources_dir();

// Where `resource` is for the program at `exe` (none: no installed tree is
// looked for). The build-tree path is returned even when it does not exist:
// the caller says what is missing.
std::filesystem::path find_resource(Resource resource,
                                    const std::optional<std::filesystem::path>& exe);
std::filesystem::path find_resource(Resource resource);

} // namespace lumora::platform
