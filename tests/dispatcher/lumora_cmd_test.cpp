/*
 * Launches the lumora-cmd binary as a child process and compares its exit status, stdout and
 * stderr with fixed texts. Each test creates a TempHome before the first launch, and the child
 * gets this process's environment, so its database and log turn up under that home. The first test
 * sends a table of commands through one helper and then looks at the files left behind. The second
 * opens the same database file itself between two launches, to see what a start-up changes in it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

// The default argument of run_cmd reads this at each call, so a child sees environment changes
// made since the previous one.
extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;

struct CmdRun {
  int status = -1; // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Runs lumora-cmd with args and env (nullptr: this process's environment).
CmdRun run_cmd(const std::vector<std::string>& args, char* const* env = environ) {
  // Output goes to files, not pipes: a child that prints a lot could fill a pipe and block while
  // this process sits in waitpid.
  testing::TempDir io;
  std::string out = (io / "out").string(), err = (io / "err").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{LUMORA_CMD_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must be complete by now; a later insertion could
  // move them and leave the pointers dangling.
  for (auto& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, LUMORA_CMD_PATH, &fa, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  CmdRun r;
  // With no child there is nothing to wait for, so the caller gets status -1 and two empty texts.
  if (rc != 0) return r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = testing::read_file(out);
  r.err = testing::read_file(err);
  return r;
}

struct CmdCase {
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

TEST(LumoraCmd, RunsOneCommandAsTheWindowWould) {
  testing::TempHome home;
  // dump() adds the quotes and escapes, so the path can be spliced into an argument text as a JSON
  // value.
  std::string path_json = json(home.path().string()).dump();
  // A success prints its JSON answer and a newline, a failure exits with 1 and writes to stderr
  // alone, and force_quit prints nothing. Leaving the arguments out answers like {}. The nested
  // payload is 120,012 bytes long, which still fits the 131,072 bytes Linux allows for one
  // argument; many more brackets would make the spawn itself fail.
  const CmdCase cases[] = {
      {{"get_pending_open", "{}"}, 0, "[]\n", ""},
      {{"get_pending_open"}, 0, "[]\n", ""},
      {{"set_tagwise_active", R"({"active":true})"}, 0, "null\n", ""},
      {{"set_tagwise_active", R"({"active":"yes"})"},
       1,
       "",
       "invalid args `active` for command `set_tagwise_active`: invalid type: string \"yes\", "
       "expected a boolean\n"},
      {{"Get_pending_open", "{}"}, 1, "", "Command Get_pending_open not found\n"},
      {{"", "{}"}, 1, "", "Command  not found\n"},
      {{"dir_watch_subscribe", "{\"path\":" + path_json + "}"}, 0, "null\n", ""},
      {{"dir_watch_unsubscribe", "{}"},
       1,
       "",
       "invalid args `path` for command `dir_watch_unsubscribe`: command dir_watch_unsubscribe "
       "missing required key path\n"},
      {{"templates_validate",
        "{\"payload\":" + std::string(60'000, '[') + std::string(60'000, ']') + "}"},
       1,
       "",
       "the arguments of templates_validate are nested deeper than 256 levels\n"},
      {{"force_quit", "{}"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    CmdRun r = run_cmd(c.args);
    std::string what = c.args[0];
    EXPECT_EQ(r.status, c.status) << what << " " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  // It ran the real start-up against that home.
  auto data = home.path() / "data" / "com.lumora.local";
  EXPECT_TRUE(fs::exists(data / "lumora-local.db"));
  std::string log = testing::read_file(home.path() / "state" / "com.lumora.local" / "desktop.log");
  EXPECT_NE(log.find("opening db at " + (data / "lumora-local.db").string()), std::string::npos)
      << log;
}

// It may run beside a window that is sending: a running send stays running.
TEST(LumoraCmd, LeavesARunningSendAlone) {
  testing::TempHome home;
  const fs::path db_file = home.path() / "data" / "com.lumora.local" / "lumora-local.db";
  // This first run creates the database and its tables, which the INSERT below needs.
  ASSERT_EQ(run_cmd({"get_pending_open", "{}"}).status, 0);
  {
    // The scope ends the writer and the pool before the next child starts, so the child does not
    // compete with them for the file.
    auto pool = db::DbPool::open(db_file);
    auto w = pool->writer();
    db::execute(w.conn(), "INSERT INTO ftp_sends (destination_name, destination_host, "
                          "file_count, status) VALUES ('Agency', 'ftp.example', 3, 'running')");
  }
  ASSERT_EQ(run_cmd({"get_pending_open", "{}"}).status, 0);
  auto pool = db::DbPool::open(db_file);
  auto w = pool->writer();
  EXPECT_EQ(db::query_scalar<std::string>(w.conn(), "SELECT status FROM ftp_sends"), "running");
}

} // namespace
} // namespace lumora
