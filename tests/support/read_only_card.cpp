/*
 * Sets up the card inside a child process in a fixed order: own mount namespace, writable tmpfs,
 * files, read-only remount, then the test's body. The parent only checks the child's report.
 */
#include "read_only_card.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

namespace lumora::testing {

void with_read_only_card(const std::filesystem::path& card,
                         const std::map<std::string, std::string>& files,
                         const std::function<void(ChildReporter&)>& body) {
  auto report = run_in_child(
      [&](ChildReporter& r) {
        r.begin("mount");
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=4m") != 0) {
          r.problem(std::string("no private tmpfs: ") + std::strerror(errno));
          return;
        }
        // The files must fit together in the 4 MiB of the tmpfs.
        for (const auto& [name, bytes] : files) {
          const std::filesystem::path p = card / name;
          std::filesystem::create_directories(p.parent_path());
          // The temporary stream closes at the end of the statement; a file still open for writing
          // would make the remount fail as busy.
          std::ofstream(p, std::ios::binary) << bytes;
        }
        if (::mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
          r.problem(std::string("no read-only remount: ") + std::strerror(errno));
          return;
        }
        body(r);
      },
      std::chrono::seconds(60));
  expect_no_failures(report);
  EXPECT_TRUE(report.finished);
}

} // namespace lumora::testing
