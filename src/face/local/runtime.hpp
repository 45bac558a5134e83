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

bool onnx_runtime_loaded();

} // namespace lumora::face
