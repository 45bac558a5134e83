/*
 * Builds the test models once by running a Python script in a child process and keeps either the
 * folder or the error text. Later calls reuse that result, a failure included.
 */
#include "test_models.hpp"

#include <mutex>
#include <stdexcept>

#include "face/local/loader.hpp"
#include "platform/child_process.hpp"

namespace lumora::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

struct Generated {
  std::unique_ptr<TempDir> dir;
  std::string error;
};

Generated make_models() {
  Generated g;
  const std::string hint = std::string(kPython) +
                           " with python3-onnx and python3-numpy builds the engine's test models "
                           "(scripts/install-deps installs them)";
  // Tried first, so that missing modules give the install hint and not a failure of the script.
  auto probe = platform::run_child(kPython, {"-c", "import onnx, numpy"});
  if (probe.exit_status != 0) {
    g.error = hint + "; importing them failed:\n" + probe.err;
    return g;
  }
  g.dir = std::make_unique<TempDir>();
  auto made = platform::run_child(kPython, {LUMORA_MAKE_TEST_MODELS, g.dir->path().string()});
  if (made.exit_status != 0) {
    g.error = std::string(LUMORA_MAKE_TEST_MODELS) + " failed (exit status " +
              std::to_string(made.exit_status) + "):\n" + made.err;
    // An empty dir is how test_models_dir() recognises a failure; the reset also removes what the
    // script had already written.
    g.dir.reset();
  }
  return g;
}

Generated generate() {
  try {
    // An exception leaving the initialiser of the static in test_models_dir() would make the next
    // call start over, so it becomes a stored error.
    return make_models();
  } catch (const std::exception& e) {
    Generated g;
    g.error = std::string("cannot run ") + kPython +
              " to build the engine's test models: " + e.what() +
              " (scripts/install-deps installs python3-onnx and python3-numpy)";
    return g;
  }
}

} // namespace

const std::filesystem::path& test_models_dir() {
  static const Generated generated = generate();
  if (!generated.dir) throw std::runtime_error(generated.error);
  return generated.dir->path();
}

std::filesystem::path test_runtime_library() { return LUMORA_TEST_RUNTIME_LIBRARY; }

void ModelsFolder::add(const std::string& name, const std::string& generated) {
  // overwrite_existing lets a second add under the same name replace the first copy.
  std::filesystem::copy_file(test_models_dir() / (generated.empty() ? name : generated),
                             path() / name, std::filesystem::copy_options::overwrite_existing);
}

std::unique_ptr<face::LocalEngine> load_test_engine() {
  return face::load_local_engine({test_models_dir(), test_runtime_library()});
}

} // namespace lumora::testing
