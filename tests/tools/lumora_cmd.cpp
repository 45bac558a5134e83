// lumora-cmd: runs one command against LUMORA_HOME without a window.
//
//   LUMORA_HOME=<dir> lumora-cmd <command> ['<json args>']
//
// Prints the answer's JSON on stdout and exits 0, or the error text on stderr
// and exits 1. Events emitted meanwhile go to stderr as "event <name> <json>".
// Log lines go only to desktop.log, so stderr holds nothing else.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "commands/dispatcher.hpp"
#include "commands/register_all.hpp"
#include "face/local/runtime.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "processing/core_setup.hpp"

namespace {

class StderrSink final : public lumora::EventSink {
public:
  void emit(std::string_view name, const lumora::json& payload) override {
    std::string line =
        fmt::format("event {} {}\n", name,
                    payload.dump(-1, ' ', false, lumora::json::error_handler_t::replace));
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

private:
  std::mutex mutex_;
};

void init_file_log() {
  using namespace lumora::log;
  std::optional<std::string> filter_text;
  if (const char* v = std::getenv(kFilterVariable)) filter_text = v;
  auto sink = std::make_shared<LogSink>(lumora::platform::native_log_path(), -1);
  install(std::make_shared<Logger>(Filter::parse(filter_text, nullptr), false, sink));
}

} // namespace

int main(int argc, char** argv) {
  lumora::face::disable_runtime_telemetry();
  if (argc < 2 || argc > 3) {
    std::fputs("usage: lumora-cmd <command> ['<json args>']\n", stderr);
    return 2;
  }
  init_file_log();

  std::unique_ptr<lumora::AppState> app;
  try {
    app = lumora::setup_core(std::make_shared<StderrSink>());
  } catch (const lumora::SetupError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  lumora::CommandTable table;
  lumora::register_all_commands(table);
  lumora::Dispatcher dispatcher(*app, std::move(table));

  std::promise<lumora::Answer> answered;
  auto answer = answered.get_future();
  lumora::Call call{
      argv[1], lumora::ArgsBody::json_text(argc == 3 ? argv[2] : "{}"),
      lumora::Reply([&answered](lumora::Answer a) { answered.set_value(std::move(a)); })};
  dispatcher.handle(std::move(call));
  lumora::Answer result = answer.get();
  app.reset(); // lets running tasks and the watcher finish before the answer is printed

  if (result.ok) {
    std::cout << result.text << "\n";
    return 0;
  }
  std::cerr << result.text << "\n";
  return 1;
}
