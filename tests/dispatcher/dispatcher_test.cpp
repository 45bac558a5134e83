#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "command_harness.hpp"
#include "commands/dir_watch.hpp"
#include "commands/shell_state.hpp"
#include "core/error.hpp"
#include "lib/dir_watch.hpp"
#include "lib/shell_state.hpp"
#include "log_capture.hpp"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// The shell's inline commands as built, plus stand-ins under names of later
// subsystems that show how any task command is read and answered.
void fill(CommandTable& t) {
  register_shell_state(t);
  register_dir_watch(t);
  t.add("processing_detect_job", [](AppState&, const Args& a) {
    return json{{"jobId", a.required<std::int64_t>("jobId")}};
  });
  t.add("jobs_list", [](AppState&, const Args& a) {
    return json(a.optional<std::string>("orgName").value_or("absent"));
  });
  // Blocks its thread for the requested time; the tests on overlapping calls and on forced exit
  // use it as the long task.
  t.add("jobs_get", [](AppState&, const Args& a) {
    std::this_thread::sleep_for(std::chrono::milliseconds(a.required<std::int64_t>("ms")));
    return json("slept");
  });
  // The return type is written out in the bodies that only throw, as the lambda would otherwise be
  // deduced to return void.
  t.add("jobs_delete",
        [](AppState&, const Args&) -> json { throw std::runtime_error("disk on fire"); });
  t.add("jobs_create",
        [](AppState&, const Args&) -> json { throw CommandError("Job 5 not found"); });
  // \xFF is not valid UTF-8. The caller must still get an answer, in which the byte is replaced by
  // U+FFFD.
  t.add("jobs_update", [](AppState&, const Args&) -> json { throw CommandError("bad \xFF name"); });
  // Not derived from std::exception, so there is no text to pass on and the answer is a general
  // one that names the command.
  t.add("cloud_me", [](AppState&, const Args&) -> json { throw 42; });
  // The JSON library puts its own bracketed error id before the message; the expected answer is
  // the message without it.
  t.add("cloud_list_accounts", [](AppState&, const Args&) -> json {
    return json::object().at("token"); // a library failure, not a text for the user
  });
  // The body itself returns normally; the failure comes when its value is turned into text. The
  // bad byte is at index 7 because "/home/a" fills indexes 0 to 6.
  t.add("browse_home_dir", [](AppState&, const Args&) { return json{{"path", "/home/a\xFF"}}; });
  // The harness leaves engine unset, so state throws and the return is not reached.
  t.add("cloud_get_status", [](AppState& app, const Args& a) -> json {
    a.state(app.engine, "engine");
    return nullptr;
  });
}

// One call and its expected outcome; ok tells whether text is a value or an error.
struct EdgeCase {
  const char* name;
  const char* args;
  bool ok;
  std::string text; // JSON text of the value, or the error text
};

TEST(Dispatcher, AnswersTheEdgeCasesWithTheirTexts) {
  Harness h(fill);
  // Queued before the first call so that the last row can show that it is still there.
  h.app.pending_open.append({"/nonexistent-lumora"});
  // All rows share one harness, so their order matters: get_pending_open takes the queued path and
  // has to stay last. Its argument [1] is not an object, which does no harm to a command that
  // reads no key. An unknown name is repeated exactly as sent, hence the two spaces after the name
  // with a trailing space and after the empty one.
  const EdgeCase cases[] = {
      {"Get_pending_open", "{}", false, "Command Get_pending_open not found"},
      {"get_pending_open ", "{}", false, "Command get_pending_open  not found"},
      {"", "{}", false, "Command  not found"},
      {"jobs_list_all_of_them", "{}", false, "Command jobs_list_all_of_them not found"},
      {"jobs_get_by_org", "{}", false, "Command jobs_get_by_org not found"},
      {"subjects_count", "{}", false,
       "Command subjects_count not found"}, // in the table, not built
      {"processing_detect_job", "{}", false,
       "invalid args `jobId` for command `processing_detect_job`: command processing_detect_job "
       "missing required key jobId"},
      {"processing_detect_job", R"({"job_id":7})", false,
       "invalid args `jobId` for command `processing_detect_job`: command processing_detect_job "
       "missing required key jobId"},
      {"processing_detect_job", R"({"jobId":7,"extra":true})", true, R"({"jobId":7})"},
      {"jobs_list", R"({"orgName":null})", true, R"("absent")"},
      {"jobs_list", "{}", true, R"("absent")"},
      {"jobs_list", R"({"orgName":"Lions"})", true, R"("Lions")"},
      {"set_tagwise_active", R"({"active":"yes"})", false,
       "invalid args `active` for command `set_tagwise_active`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"dir_watch_subscribe", R"({"path":"/tmp"})", false,
       "no shared state is registered for parameter `state` of command `dir_watch_subscribe`"},
      {"dir_watch_unsubscribe", R"({"path":"/tmp"})", false,
       "no shared state is registered for parameter `state` of command `dir_watch_unsubscribe`"},
      {"cloud_get_status", "{}", false,
       "no shared state is registered for parameter `engine` of command `cloud_get_status`"},
      {"jobs_delete", "{}", false, "disk on fire"},
      {"jobs_create", "{}", false, "Job 5 not found"},
      {"jobs_update", "{}", false, "bad \xEF\xBF\xBD name"},
      {"cloud_me", "{}", false, "command cloud_me failed"},
      {"cloud_list_accounts", "{}", false, "key 'token' not found"},
      {"browse_home_dir", "{}", false, "invalid UTF-8 byte at index 7: 0xFF"},
      // Last: none of the calls above took the pending path.
      {"get_pending_open", "[1]", true, R"([{"path":"/nonexistent-lumora","is_dir":false}])"},
  };
  for (const auto& c : cases) {
    Answer a = h.call(c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << '"' << c.name << "\" " << c.args << ": " << a.text;
    EXPECT_EQ(a.text, c.text) << '"' << c.name << "\" " << c.args;
  }
}

// A failing call with the text its warning must contain.
struct LoggedFailure {
  const char* name;
  const char* args;
  std::string line;  // what the warning must hold
  const char* never; // what must stay out of the log, or nullptr
};

TEST(Dispatcher, LogsEveryErrorItAnswersWithItsCause) {
  // Declared before the harness, so it is destroyed after it and still exists while the harness
  // shuts down.
  testing::LogCapture capture;
  Harness h([](CommandTable& t) {
    fill(t);
    t.add("jobs_auto_threshold", [](AppState&, const Args&) -> json {
      throw ChainedError("Couldn't read the card", std::runtime_error("EIO: input/output error"));
    });
  });
  // The log may say more or less than the answer. For cloud_me it adds that the exception was
  // non-standard, for the chained error it appends the cause after a colon, and for
  // set_tagwise_active it replaces the string that was sent with (not logged), although the answer
  // quotes it.
  const LoggedFailure cases[] = {
      {"subjects_count", "{}",
       "WARN  lumora_local_lib::commands] subjects_count failed: Command subjects_count not "
       "found\n",
       nullptr},
      {"jobs_create", "{}", "] jobs_create failed: Job 5 not found\n", nullptr},
      {"jobs_delete", "{}", "] jobs_delete failed: disk on fire\n", nullptr},
      {"cloud_me", "{}", "] cloud_me failed: a non-standard exception\n", nullptr},
      {"jobs_auto_threshold", "{}",
       "] jobs_auto_threshold failed: Couldn't read the card: EIO: input/output error\n", nullptr},
      {"set_tagwise_active", R"({"active":"hunter2"})",
       "] set_tagwise_active failed: invalid args `active` for command `set_tagwise_active`: "
       "invalid type: string (not logged), expected a boolean\n",
       "hunter2"},
      {"cloud_get_status", "{}",
       "] cloud_get_status failed: no shared state is registered for parameter `engine`", nullptr},
  };
  for (const auto& c : cases) {
    Answer a = h.call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    // Searched as soon as the call has returned, so the warning must already be written by then.
    EXPECT_TRUE(capture.contains(c.line)) << c.name << "\n" << capture.text();
    if (c.never) {
      EXPECT_FALSE(capture.contains(c.never)) << capture.text();
    }
  }
  // The chained error still answers its context alone.
  EXPECT_EQ(h.call("jobs_auto_threshold", "{}").text, "Couldn't read the card");

  // The whole log is compared, so a line of any level written for the successful call would show
  // up.
  const std::string before = capture.text();
  EXPECT_TRUE(h.call("jobs_list", R"({"orgName":"Lions"})").ok);
  EXPECT_EQ(capture.text(), before) << "a call that succeeds logs nothing";
}

TEST(Dispatcher, AnErrorTheCommandLoggedItselfIsAnsweredButNotLoggedAgain) {
  testing::LogCapture capture;
  Harness h([](CommandTable& t) {
    t.add("jobs_create", [](AppState&, const Args&) -> json {
      // This type marks an error as already logged; the dispatcher answers with its text as usual
      // and leaves out its own warning.
      throw LoggedCommandError("IMG_1.CR2: unsupported file format");
    });
  });
  Answer a = h.call("jobs_create", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "IMG_1.CR2: unsupported file format");
  // Looks for the wording the dispatcher puts in its warnings, the command name followed by
  // failed.
  EXPECT_FALSE(capture.contains("jobs_create failed")) << capture.text();
}

TEST(LoggableErrorText, LeavesOutQuotedStringValues) {
  // The second row has an escaped quote and the words ", expected x" inside the value, so the cut
  // must run to the real closing quote and not stop at either. In the third, the word string has
  // no quoted value after it and nothing changes. In the last the quote is never closed, and
  // everything from it to the end is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"Job 5 not found", "Job 5 not found"},
      {"invalid args `a` for command `b`: invalid type: string \"s3cr\\\"et, expected x\", "
       "expected a boolean",
       "invalid args `a` for command `b`: invalid type: string (not logged), expected a boolean"},
      {"invalid args `a` for command `b`: invalid type: integer `5`, expected a string",
       "invalid args `a` for command `b`: invalid type: integer `5`, expected a string"},
      {"invalid type: string \"cut", "invalid type: string (not logged)"},
  };
  for (const auto& [text, logged] : cases)
    EXPECT_EQ(loggable_error_text(text), logged) << text;
}

TEST(Dispatcher, BytesPayloadIsRefusedByACommandWithArguments) {
  Harness h(fill);
  auto f = h.start("set_tagwise_active", ArgsBody::bytes("\x01"));
  // A wait of zero is enough because this command runs inline: its answer exists before start
  // returns, even when it is an error.
  ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(f.get().text, "invalid args `active` for command `set_tagwise_active`: command "
                          "set_tagwise_active expected a value for key active but the IPC call "
                          "used a bytes payload");
}

TEST(Dispatcher, TagwiseFlagFollowsTheLastValidCall) {
  Harness h(fill);
  EXPECT_EQ(h.call("set_tagwise_active", R"({"active":true})").text, "null");
  EXPECT_EQ(h.call("set_tagwise_active", R"({"active":true})").text, "null");
  EXPECT_TRUE(h.app.tagwise_active.load());
  // The string "false" is refused, not converted, so the flag keeps the value of the last valid
  // call.
  EXPECT_FALSE(h.call("set_tagwise_active", R"({"active":"false"})").ok);
  EXPECT_TRUE(h.app.tagwise_active.load()) << "a refused call leaves the flag";
  EXPECT_FALSE(h.call("set_tagwise_active", "{}").ok);
  EXPECT_TRUE(h.app.tagwise_active.load());
  EXPECT_EQ(h.call("set_tagwise_active", R"({"active":false})").text, "null");
  EXPECT_FALSE(h.app.tagwise_active.load());
}

TEST(Dispatcher, InlineCommandsAnswerBeforeDispatchReturnsAndTasksLater) {
  // Starts as the id of no thread, which also differs from this thread's id. The check at the end
  // therefore proves something only together with the one that the call succeeded, which shows
  // that the body ran.
  std::atomic<std::thread::id> task_thread{};
  Harness h(fill);
  auto inline_answer = h.start("get_pending_open", "{}");
  EXPECT_EQ(inline_answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(inline_answer.get().text, "[]");

  // A task does not run on the dispatching thread.
  Harness h2([&](CommandTable& t) {
    t.add("jobs_delete", [&](AppState&, const Args&) {
      task_thread = std::this_thread::get_id();
      return json(nullptr);
    });
  });
  EXPECT_TRUE(h2.call("jobs_delete", "{}").ok);
  EXPECT_NE(task_thread.load(), std::this_thread::get_id());
}

TEST(Dispatcher, ALongCommandDoesNotDelayTheNextCall) {
  Harness h(fill);
  std::mutex m;
  std::vector<std::string> order;
  // Builds a Reply that notes who answered. It copies the label, because the answer arrives after
  // record has returned, and takes the lock, because it may arrive on another thread.
  auto record = [&](std::string what) {
    return Reply([&, what](Answer a) {
      std::lock_guard lock(m);
      order.push_back(what + ":" + a.text);
    });
  };
  auto t0 = std::chrono::steady_clock::now();
  // Passed to handle directly, as the test needs its own Reply here instead of a future.
  h.dispatcher->handle(Call{"jobs_get", ArgsBody::json_text(R"({"ms":2000})"), record("slow")});
  auto fast = h.start("processing_detect_job", R"({"jobId":1})");
  // The slow body sleeps for 2000 ms, so an answer within 1500 ms is possible only if the second
  // call did not wait for the first.
  ASSERT_EQ(fast.wait_for(1500ms), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(order.empty()) << "the slow call answered first";
  }
  h.app.tasks.stop(); // waits for the slow one
  // Read without the lock: once stop has returned, the slow task is done and nothing else writes
  // to the list.
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], R"(slow:"slept")");
}

TEST(Dispatcher, ACallThatCannotStartIsStillAnswered) {
  Harness h(fill);
  // Stopped before the call, so the task can't be started; the caller must get an error instead of
  // waiting for an answer that would not come.
  h.app.tasks.stop();
  Answer a = h.call("jobs_list", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "command jobs_list could not be started: the task runtime is shutting down");
}

TEST(Reply, AnswersExactlyOnce) {
  std::vector<Answer> got;
  {
    Reply r([&](Answer a) { got.push_back(std::move(a)); });
    // The first answer wins. The error and the second value after it are ignored, and so is the
    // end of the scope, where the Reply is destroyed.
    r.value("1");
    r.error("late");
    r.value("2");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].text, "1");

  got.clear();
  {
    // Destroyed without an answer, which must send an error so that the caller is not left
    // waiting.
    Reply dropped([&](Answer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].text, "the command ended without an answer");

  got.clear();
  {
    Reply a([&](Answer x) { got.push_back(std::move(x)); });
    // Two objects are destroyed at the end of this scope but only one answer may arrive: b has
    // answered by then, and a must stay silent because it gave its channel away.
    Reply b = std::move(a); // moving hands the channel over, it does not answer
    EXPECT_TRUE(got.empty());
    b.value("null");
  }
  EXPECT_EQ(got.size(), 1u);
}

TEST(DispatcherDeathTest, ForceQuitEndsTheProcessWhileTasksRun) {
  // The threadsafe style starts the test program anew for the child process instead of only
  // forking, which matters as other threads may be running by now.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 with empty stderr is the proof. A reply, even one sent because its Reply was
  // destroyed, would print answered; a return from handle would print returned and exit with 3.
  // The first call sleeps for 60 seconds, so the exit must not wait for running tasks, and
  // force_quit must not read its arguments, which are a bytes payload here.
  EXPECT_EXIT(
      {
        Harness h(fill);
        h.dispatcher->handle(Call{"jobs_get", ArgsBody::json_text(R"({"ms":60000})"),
                                  Reply([](Answer) { std::fputs("answered\n", stderr); })});
        h.dispatcher->handle(Call{"force_quit", ArgsBody::bytes("not read"),
                                  Reply([](Answer) { std::fputs("answered\n", stderr); })});
        std::fputs("returned\n", stderr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^$");
}

} // namespace
} // namespace lumora
