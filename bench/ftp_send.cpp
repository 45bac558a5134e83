// Send throughput to a loopback vsftpd over plain FTP: 200 photos of 2 MB
// sent unchanged by the send engine (one channel and four), against curl -T
// storing the same files over one connection, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ftp/send/send_engine.hpp"
#include "ftp_servers.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::testing;

// Both benchmarks share one lazily built fixture: a local FTP server and a set of files with
// random content. Each iteration clears its own remote folder while the timer is paused, then
// sends the full set, once through ftp_send_batch and once through a curl child process. Both
// report the same byte count per iteration, so their rates compare directly.
constexpr std::size_t kFiles = 200;
constexpr std::size_t kFileSize = 2'000'000;

// Members are destroyed in reverse order, so the server goes before the certificates and folders
// declared above it.
struct Setup {
  TempHome home;
  TempDir work;
  TestCertificates certs;
  std::unique_ptr<Vsftpd> server;
  std::vector<std::string> files;

  Setup() {
    server = std::make_unique<Vsftpd>(certs, "");
    fs::create_directories(work / "files");
    // The fixed seed gives the same file contents on every run.
    std::mt19937_64 random(11);
    std::string data(kFileSize, '\0');
    for (std::size_t i = 0; i < kFiles; ++i) {
      // Fills eight bytes per step; 2,000,000 divides evenly by 8, so 250,000 steps leave no zero
      // bytes at the end.
      for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
        const std::uint64_t v = random();
        std::memcpy(data.data() + j, &v, 8);
      }
      const fs::path p = work / "files" / fmt::format("IMG_{:04}.jpg", i);
      write_file(p, data);
      files.push_back(p.string());
    }
  }

  // A clean folder in the server's writable "incoming", by its remote name.
  std::string fresh_target(const std::string& name) {
    // The same folder has two names: a path on disk for deleting it and one relative to the FTP
    // login for the sender. It is only removed here, not created again.
    const fs::path local = server->root() / "incoming" / name;
    fs::remove_all(local);
    return "incoming/" + name;
  }
};

// Built on the first call, which each benchmark makes before its timed loop.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_SendEngine(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    ftp::SendSettings settings;
    settings.host = "127.0.0.1";
    settings.port = s.server->port();
    settings.username = Vsftpd::kUser;
    settings.password = Vsftpd::kPassword;
    settings.transport = "ftp";
    settings.parallel_uploads = static_cast<std::uint64_t>(state.range(0));
    // The channel count is part of the name, so the runs with one and four channels use separate
    // folders.
    settings.remote_path = s.fresh_target(fmt::format("engine{}", state.range(0)));
    state.ResumeTiming();
    const ftp::SendResult r =
        ftp::ftp_send_batch(settings, {}, {}, s.files, std::nullopt, std::nullopt, {});
    if (r.status != "success") state.SkipWithError("the send did not succeed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}
BENCHMARK(BM_SendEngine)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CurlUpload(benchmark::State& state) {
  auto& s = setup();
  std::string list;
  for (const std::string& f : s.files)
    list += (list.empty() ? "" : ",") + f;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = s.fresh_target("curl");
    // The tripled braces print one literal pair around the list, giving -T '{a.jpg,b.jpg}'. The
    // single quotes keep the shell from expanding it, so curl does the expansion itself and sends
    // all files in one run.
    const std::string command = fmt::format(
        "curl -s --ftp-create-dirs --user '{}:{}' -T '{{{}}}' 'ftp://127.0.0.1:{}/{}/' >/dev/null",
        Vsftpd::kUser, Vsftpd::kPassword, list, s.server->port(), target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl -T failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}
// Wall time is needed because the work happens in a child process, whose CPU time is not counted
// for this one.
BENCHMARK(BM_CurlUpload)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
