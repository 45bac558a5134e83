#pragma once
// The ONNX Runtime library, opened at run time from one explicit file so that
// a missing or mismatched runtime means no engine rather than a program that
// cannot start. One runtime environment serves the whole process.
#include <filesystem>

namespace lumora::face {

// Opens the library, readies the C++ API with the headers' API version and
// creates the environment "lumora-local" on first success; later calls with
// the same library reuse both. Throws LoaderError (OrtInit) when the file does
// not load, has no OrtGetApiBase, does not offer the API version, differs from
// the library already in use, or the environment cannot be created.
void load_onnx_runtime(const std::filesystem::path& library);

// The runtime library we ship reports usage to its maker's collector unless
// ORT_DISABLE_TELEMETRY is set, and its report code reads the whole command
// line recursively (a long one overflows the stack). Sets the variable; each
// program calls it first thing in main, before any thread starts, and
// load_onnx_runtime calls it again for programs that did not.
void disable_runtime_telemetry();

bool onnx_runtime_loaded();

} // namespace lumora::face
