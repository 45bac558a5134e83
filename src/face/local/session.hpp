#pragma once
// One model session and its lock. The lock is held for exactly one model run,
// so different sessions run at the same time and one session runs one call at
// a time. Code that runs sessions includes face/local/ort.hpp.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Ort {
struct Session;
}

namespace lumora::face {

enum class GraphOptimization { Disabled, Basic, Extended, All };

struct SessionSettings {
  GraphOptimization optimization = GraphOptimization::All;
  int intra_op_threads = 2;
};

class ModelSession {
public:
  ModelSession(std::string name, std::unique_ptr<Ort::Session> session);
  ~ModelSession();
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;

  // The session while its lock is held.
  class Lease {
  public:
    Ort::Session& session() const { return *owner_->session_; }
    const std::string& name() const { return owner_->name_; }

  private:
    friend class ModelSession;
    Lease(ModelSession& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)) {}
    ModelSession* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  Lease lease() { return Lease(*this, std::unique_lock(mutex_)); }
  std::optional<Lease> try_lease() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Lease(*this, std::move(lock));
  }

  // Runs f(Ort::Session&) under the lock: one model run.
  template <class F> decltype(auto) run(F&& f) {
    Lease held = lease();
    return f(held.session());
  }

  const std::string& name() const { return name_; }

private:
  std::string name_;
  std::unique_ptr<Ort::Session> session_;
  std::mutex mutex_;
};

// The model file whole. Throws LoaderError (SessionCreation) naming the
// session, with "reading {path}: {cause}", when it cannot be read.
std::vector<std::byte> read_model_bytes(const std::filesystem::path& model, std::string_view name);

// A session on the CPU provider from a model's bytes (the runtime must be
// loaded). Throws LoaderError (SessionCreation) naming the session.
std::unique_ptr<ModelSession> build_session_from_bytes(std::span<const std::byte> model,
                                                       std::string_view name,
                                                       const SessionSettings& settings = {});

// Reads the model file whole, then builds as above with the default settings
// (highest optimisation, 2 intra-op threads). An unreadable file is a
// SessionCreation error too.
std::unique_ptr<ModelSession> build_cpu_session(const std::filesystem::path& model,
                                                std::string_view name);

// Sessions meant for an accelerator. This platform has none that the runtime
// offers here (no CoreML), so they are CPU sessions.
std::unique_ptr<ModelSession> build_accelerated_session(const std::filesystem::path& model,
                                                        std::string_view name);

} // namespace lumora::face
