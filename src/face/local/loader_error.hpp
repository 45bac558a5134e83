#pragma once
// The failure of loading the engine or building one of its sessions.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace lumora::face {

class LoaderError : public std::runtime_error {
public:
  enum class Kind { ModelsNotFound, OrtInit, SessionCreation };

  static LoaderError models_not_found(const std::filesystem::path& models_dir);
  static LoaderError ort_init(const std::string& runtime_error);
  static LoaderError session_creation(const std::string& session_name,
                                      const std::string& runtime_error);

  Kind kind() const noexcept { return kind_; }
  // The models folder of ModelsNotFound; empty otherwise.
  const std::filesystem::path& models_dir() const noexcept { return models_dir_; }
  // The session of SessionCreation; empty otherwise.
  const std::string& session_name() const noexcept { return session_name_; }
  // The runtime's text of OrtInit and SessionCreation; empty otherwise.
  const std::string& runtime_error() const noexcept { return runtime_error_; }

private:
  LoaderError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

  Kind kind_;
  std::filesystem::path models_dir_;
  std::string session_name_;
  std::string runtime_error_;
};

} // namespace lumora::face
