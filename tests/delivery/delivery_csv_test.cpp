/*
 * Writes rows into the send log, exports them through the delivery CSV commands and compares the
 * resulting text exactly. The fixture inserts the rows straight into the database, so unfinished
 * sends and malformed JSON can be tried without a server. Most of the cases go through the
 * commands. The failed-write case calls the CSV writer itself in a child process, since it lowers
 * a process-wide limit, and the white-space case hands the export to Python's csv reader to see
 * what another program gets back.
 */
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "child_run.hpp"
#include "command_test.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"
#include "ftp/delivery_csv.hpp"
#include "odd_paths.hpp"
#include "platform/child_process.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::testing;

namespace {

// Eleven columns, ended by a bare line feed. The rows expected below follow this order, so a new
// or moved column changes nearly every test here.
constexpr std::string_view kHeader = "send_id,started_at,finished_at,destination_name,"
                                     "destination_host,send_status,source_path,filename,bytes,"
                                     "file_status,error\n";

// Registers only the FTP commands. The tests of this class share its helpers, but each starts with
// its own fixture object.
class DeliveryCsvTest : public CommandDbTest {
protected:
  DeliveryCsvTest() : CommandDbTest(register_ftp) {}

  // Inserts one send and returns its id for the expected rows. Paths and outcomes are taken as raw
  // text, so a test can store JSON that does not parse. The comma in the destination name forces
  // quotes in each row. An absent error or finish time is stored as NULL and must come out as an
  // empty field.
  std::int64_t send(const std::string& started, const std::string& status, const std::string& paths,
                    const std::string& outcomes, std::optional<std::string> error = std::nullopt,
                    std::optional<std::string> finished = std::nullopt) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_sends (destination_name, destination_host, status, started_at, "
                "finished_at, file_paths_json, outcomes_json, error, file_count) "
                "VALUES ('Wire, Desk', 'ftp.example', ?1, ?2, ?3, ?4, ?5, ?6, 1)",
                {status, started, finished, paths, outcomes, error});
    return w->last_insert_rowid();
  }
  // Exports to a fixed path in a subfolder this helper does not create, checks that the command
  // answers with that path, and returns the file's text. Empty bounds select the whole log.
  std::string range(const json& bounds) {
    json args = bounds;
    args["outputPath"] = (dir / "out" / "range.csv").string();
    EXPECT_EQ(ok("delivery_csv_export_for_range", args), json({{"path", args["outputPath"]}}));
    return read_file(dir / "out" / "range.csv");
  }
};

TEST_F(DeliveryCsvTest, RangeWithNoSendsWritesTheHeaderOnly) {
  EXPECT_EQ(range(json::object()), kHeader);
}

TEST_F(DeliveryCsvTest, OneLinePerFileWithTheFallbacks) {
  // The send has an outcome for each file, so the rows come from those. The second outcome has
  // neither "ok" nor "bytes" and must read as failed with 0 bytes. Its error keeps the line feed
  // inside quotes, with the inner quotes doubled.
  const auto ok_send = send("2026-03-14 09:00:00", "partial", R"(["/a.jpg","/b.jpg"])",
                            R"([{"source_path":"/Lions, Tigers/a.jpg","ok":true,"bytes":2048,)"
                            R"("local_path":"/c/a.jpg"},)"
                            R"({"source_path":"/b.jpg","error":"STOR b.jpg\n550 \"no\""}])",
                            std::string("1 of 2 failed"), std::string("2026-03-14 09:00:05"));
  // With no outcomes the rows come from the listed paths, and each file takes the send's own
  // error. Only its first line is used: the text from "\r\n" on is gone from the expected rows.
  const auto engine_failed = send("2026-03-14 10:00:00", "failed", R"(["/c.jpg","/d.jpg"])", "[]",
                                  std::string("Couldn't connect to h:21\r\nno answer in 15 s"));
  // A file of a send still running is not delivered yet, so it is reported as failed, with no
  // error text.
  const auto running = send("2026-03-14 11:00:00", "running", R"(["/e.jpg"])", "[]");
  // Paths that do not parse leave no file to name. The send still gets one row, with path,
  // filename and file status empty, so it does not vanish from the report.
  const auto nothing = send("2026-03-14 12:00:00", "failed", "not json", "[]");
  // Values starting with =, @, - or + could be run as formulas by a spreadsheet, so each gets a
  // leading apostrophe. The filename is what follows the last slash, even within the formula's
  // address: it becomes x","open"), which starts with a plain letter and needs quotes but no
  // apostrophe.
  const auto hostile =
      send("2026-03-14 13:00:00", "failed", "[]",
           R"j([{"source_path":"=HYPERLINK(\"http://x\",\"open\")","ok":false,)j"
           R"j("error":"@SUM(1)"},{"source_path":"-rm","ok":false,"error":"+1"}])j");
  EXPECT_EQ(
      range(json::object()),
      std::string(kHeader) +
          fmt::format("{},2026-03-14 09:00:00,2026-03-14 09:00:05,\"Wire, Desk\",ftp.example,"
                      "partial,\"/Lions, Tigers/a.jpg\",a.jpg,2048,ok,\n",
                      ok_send) +
          fmt::format("{},2026-03-14 09:00:00,2026-03-14 09:00:05,\"Wire, Desk\",ftp.example,"
                      "partial,/b.jpg,b.jpg,0,failed,\"STOR b.jpg\n550 \"\"no\"\"\"\n",
                      ok_send) +
          fmt::format("{0},2026-03-14 10:00:00,,\"Wire, Desk\",ftp.example,failed,/c.jpg,c.jpg,0,"
                      "failed,Couldn't connect to h:21\n"
                      "{0},2026-03-14 10:00:00,,\"Wire, Desk\",ftp.example,failed,/d.jpg,d.jpg,0,"
                      "failed,Couldn't connect to h:21\n",
                      engine_failed) +
          fmt::format("{},2026-03-14 11:00:00,,\"Wire, Desk\",ftp.example,running,/e.jpg,e.jpg,0,"
                      "failed,\n",
                      running) +
          fmt::format("{},2026-03-14 12:00:00,,\"Wire, Desk\",ftp.example,failed,,,0,,\n",
                      nothing) +
          fmt::format("{0},2026-03-14 13:00:00,,\"Wire, Desk\",ftp.example,failed,"
                      "\"'=HYPERLINK(\"\"http://x\"\",\"\"open\"\")\","
                      "\"x\"\",\"\"open\"\")\",0,failed,'@SUM(1)\n"
                      "{0},2026-03-14 13:00:00,,\"Wire, Desk\",ftp.example,failed,'-rm,'-rm,0,"
                      "failed,'+1\n",
                      hostile));
}

// Bounds and start times share one fixed-width format, so comparing them as text orders them by
// time. The send at exactly 09:00:00 is kept, the one a second earlier is not, and midnight of the
// 15th sorts after 23:59:59 on the 14th.
TEST_F(DeliveryCsvTest, RangeBoundsAreInclusiveTextComparisons) {
  send("2026-03-14 08:59:59", "success", R"(["/early.jpg"])", "[]");
  send("2026-03-14 09:00:00", "success", R"(["/on.jpg"])", "[]");
  send("2026-03-15 00:00:00", "success", R"(["/late.jpg"])", "[]");
  const std::string text =
      range({{"fromIso", "2026-03-14 09:00:00"}, {"toIso", "2026-03-14 23:59:59"}});
  EXPECT_EQ(text.find("early"), std::string::npos);
  // A successful send without outcomes counts its listed files as ok, with 0 bytes because no size
  // was recorded.
  EXPECT_NE(text.find("/on.jpg,on.jpg,0,ok,\n"), std::string::npos);
  EXPECT_EQ(text.find("late"), std::string::npos);
}

TEST_F(DeliveryCsvTest, OneSendAndItsErrors) {
  const auto id = send("2026-03-14 09:00:00", "success", R"(["/a.jpg"])", "[]");
  const auto out = dir / "one.csv";
  EXPECT_EQ(ok("delivery_csv_export_for_send", {{"sendId", id}, {"outputPath", out.string()}}),
            json({{"path", out.string()}}));
  // The single-send export has the same header and row form as the range export.
  EXPECT_EQ(read_file(out),
            std::string(kHeader) + fmt::format("{},2026-03-14 09:00:00,,\"Wire, Desk\",ftp.example,"
                                               "success,/a.jpg,a.jpg,0,ok,\n",
                                               id));
  // The database holds one send, so id 99 matches nothing and the command must say so.
  EXPECT_EQ(err("delivery_csv_export_for_send", {{"sendId", 99}, {"outputPath", out.string()}}),
            "send 99 not found");
  // A folder at the output path cannot be opened as a file. The error names the path and carries
  // the system's own reason.
  const auto folder = dir / "a folder";
  fs::create_directory(folder);
  EXPECT_EQ(err("delivery_csv_export_for_send", {{"sendId", id}, {"outputPath", folder.string()}}),
            "creating " + folder.string() + ": Is a directory");
}

TEST_F(DeliveryCsvTest, AFailedWriteLeavesTheEarlierFileIntact) {
  const auto out = dir / "report.csv";
  write_file(out, "the earlier report\n");
  // The send is built in memory because the writer takes the rows directly. Its 2000 paths of 23
  // characters come to 46,000 bytes before any other column, far past the 4096-byte limit below.
  std::vector<db::FtpSend> sends(1);
  sends[0].id = 1;
  sends[0].status = "success";
  sends[0].file_paths_json = "[";
  for (int i = 0; i < 2000; ++i)
    sends[0].file_paths_json += fmt::format("{}\"/photos/frame_{:05}.jpg\"", i ? "," : "", i);
  sends[0].file_paths_json += "]";

  // The file-size limit makes the write fail part-way, as a full disk would.
  auto report = run_in_child([&](ChildReporter& reporter) {
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error that the exporter can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered too, and an ordinary process cannot raise it again. That is why
    // this runs in a child: the later tests keep their own limit.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    reporter.begin("export");
    try {
      ftp::delivery_csv_write(out, sends);
      reporter.problem("the export succeeded past the file-size limit");
    } catch (const std::exception& e) {
      // The system's text for a write past the size limit. Any other failure would mean the export
      // stopped for a different reason than the one under test.
      if (std::string(e.what()) != "File too large") reporter.problem(e.what());
    }
  });
  expect_no_failures(report);
  // The old report must survive whole, and no file with .tmp in its name may stay beside it.
  EXPECT_EQ(read_file(out), "the earlier report\n");
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// White space at either end of a value survives a reader that trims unquoted
// fields (here Python's csv with skipinitialspace).
TEST_F(DeliveryCsvTest, ValuesWithWhiteSpaceAtAnEndReadBackWhole) {
  // The last name has a space before the equals sign. It must read back unchanged, so no
  // apostrophe may be added to it.
  const std::vector<std::string> names = {" Venue", "Venue ", "  Both ends  ", "Plain", " =SUM(1)"};
  for (const std::string& name : names) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_sends (destination_name, destination_host, status, started_at, "
                "file_paths_json, outcomes_json, file_count) "
                "VALUES (?1, 'ftp.example', 'success', '2026-03-14 09:00:00', ?2, '[]', 1)",
                {name, json::array({" " + name + ".jpg"}).dump()});
  }
  const std::string text = range(json::object());
  // Quotes are what keep the space from being trimmed, and a value without outer spaces stays
  // unquoted.
  EXPECT_NE(text.find(",\" Venue\",ftp.example,"), std::string::npos) << text;
  EXPECT_NE(text.find(",Plain,ftp.example,"), std::string::npos) << text;

  write_file(dir / "read.py", R"(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.DictReader(f, skipinitialspace=True))
print(json.dumps([[r["destination_name"], r["source_path"]] for r in rows]))
)");
  // Python parses the file independently and prints the two columns as JSON, so the check does not
  // rest on this project's own reading of CSV.
  auto r = platform::run_child("/usr/bin/python3",
                               {(dir / "read.py").string(), (dir / "out" / "range.csv").string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The sends share one start time and the arrays are compared in order, so ties must come out in
  // the order they were inserted.
  json expected = json::array();
  for (const std::string& name : names)
    expected.push_back({name, " " + name + ".jpg"});
  EXPECT_EQ(json::parse(r.out), expected);
}

} // namespace
