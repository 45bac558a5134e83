// SFTP upload throughput: 200 files of 8 MB over one connection to a loopback
// sshd, against OpenSSH's sftp -b putting the same files to the same server,
// in the same run. Bytes per second of both, then both in alternating order
// with the share of sftp -b's throughput beside the goal (0.8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ftp/sftp/sftp_client.hpp"
#include "sshd_server.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::testing;

constexpr std::size_t kFiles = 200;
constexpr std::size_t kFileSize = 8'000'000;

// Shared by the three benchmarks. Members are destroyed in reverse order, so the server goes
// before the folder that holds its host key and the client key.
struct Setup {
  TempHome home;
  TempDir work;
  std::vector<fs::path> files;
  std::unique_ptr<Sshd> server;
  fs::path client_key;

  Setup() {
    const fs::path host_key = make_host_key(work.path(), "host");
    client_key = make_host_key(work.path(), "client");
    // The public half of the client key is handed over because the sftp tool logs in with that
    // key, while upload_ours logs in with the password.
    server = std::make_unique<Sshd>(
        Sshd::Options{host_key, 0, "internal-sftp", read_file(client_key.string() + ".pub")});
    fs::create_directories(work / "files");
    // A fixed seed gives the same bytes in every run, and the generator runs on from file to file,
    // so the files differ from one another.
    std::mt19937_64 random(7);
    std::string data(kFileSize, '\0');
    for (std::size_t i = 0; i < kFiles; ++i) {
      // 8,000,000 is a multiple of 8, so one million draws fill the buffer exactly; another size
      // could leave zero bytes at its end.
      for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
        const std::uint64_t v = random();
        std::memcpy(data.data() + j, &v, 8);
      }
      files.push_back(work / "files" / fmt::format("IMG_{:04}.jpg", i));
      write_file(files.back(), data);
    }
  }

  // Takes a name relative to the server's root. The old folder is removed first, so that a put
  // never meets the same file from an earlier round.
  fs::path fresh_target(const std::string& name) {
    const fs::path target = server->root() / name;
    fs::remove_all(target);
    fs::create_directories(target);
    return target;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void upload_ours(Setup& s, const fs::path& target) {
  // Connecting and closing stay inside the timed part, because the sftp process pays for its own
  // connection too.
  auto conn = ftp::sftp_connect("127.0.0.1", s.server->port(), Sshd::kUser, Sshd::kPassword);
  ftp::sftp_ensure_dir(conn, target.string());
  for (const auto& file : s.files)
    ftp::sftp_upload_file_streamed(conn, file.filename().string(), file, {});
  ftp::sftp_close(std::move(conn));
}

std::string openssh_command(Setup& s, const fs::path& target) {
  const fs::path batch = s.work / "batch";
  // The batch names only local files and the target stands in the command's remote path, so one
  // batch serves every round.
  if (!fs::exists(batch)) {
    std::string commands;
    for (const auto& file : s.files)
      commands += fmt::format("put \"{}\"\n", file.string());
    write_file(batch, commands);
  }
  // The user's ssh configuration and known hosts are kept out, and BatchMode turns a failed key
  // login into an error instead of a prompt that would wait forever.
  return fmt::format(
      "cd '{}' && sftp -q -F /dev/null -i '{}' -o StrictHostKeyChecking=no "
      "-o UserKnownHostsFile='{}' -o BatchMode=yes -P {} -b '{}' root@127.0.0.1:'{}' "
      ">/dev/null",
      s.work.path().string(), s.client_key.string(), (s.work / "known_hosts").string(),
      s.server->port(), batch.string(), target.string());
}

void BM_SftpUpload(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = s.fresh_target("ours");
    state.ResumeTiming();
    upload_ours(s, target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}
BENCHMARK(BM_SftpUpload)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OpenSshSftpBatch(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string command = openssh_command(s, s.fresh_target("openssh"));
    state.ResumeTiming();
    // With -b, sftp stops at the first failed put and exits non-zero, so a partial upload shows as
    // an error.
    if (std::system(command.c_str()) != 0) state.SkipWithError("sftp -b failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}
BENCHMARK(BM_OpenSshSftpBatch)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// Both uploads once per round, the first of them alternating, so neither
// always meets the other's leftovers (page cache, server writeback).
void BM_SftpAgainstOpenSsh(benchmark::State& state) {
  auto& s = setup();
  double ours = 0, tool = 0;
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs ours and then sftp, round 1 sftp and then ours; over four rounds each goes
      // first twice.
      const bool ours_now = (round + k) % 2 == 0;
      const fs::path target = s.fresh_target(ours_now ? "ours" : "openssh");
      const std::string command = openssh_command(s, target);
      const auto t0 = std::chrono::steady_clock::now();
      if (ours_now)
        upload_ours(s, target);
      else if (std::system(command.c_str()) != 0)
        state.SkipWithError("sftp -b failed");
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (ours_now ? ours : tool) += secs;
    }
    ++round;
  }
  // Both sides move the same bytes, so the share of throughput is the inverse ratio of the times:
  // 8 s for sftp against 10 s for ours gives 0.8.
  state.counters["share_of_sftp_b"] = ours > 0 ? tool / ours : 0;
  state.counters["goal"] = 0.8;
}
BENCHMARK(BM_SftpAgainstOpenSsh)->Iterations(4)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
