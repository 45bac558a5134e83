/*
 * Checks that secrets stay sealed on disk, survive restarts and failed writes, and stay under one
 * vault key wherever that key is kept. Many tests build an Install, whose start() opens a new
 * store over the same folders and the same fake keyring, so a second start() plays the part of a
 * restarted application. Faults come in through the fake keyring's state, through files planted
 * before a start, and through a write observer that throws in the middle of a write. The tests of
 * the process-wide functions reset that shared state before they use it and again when they
 * finish. The last tests use the real keyring client, partly against a session bus started for the
 * purpose.
 */
#include "secrets/secrets.hpp"

#include <cstdlib>
#include <functional>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fake_keyring.hpp"
#include "secrets/store.hpp"
#include "secrets/vault_key.hpp"
#include "temp_home.hpp"

namespace lumora::secrets {
namespace {

namespace fs = std::filesystem;
using lumora::testing::FakeKeyring;
using lumora::testing::read_file;
using lumora::testing::TempDir;
using lumora::testing::TempHome;
using lumora::testing::write_file;
using State = FakeKeyring::State;

// Turns a throw into comparable text. The marker returned when nothing is thrown makes a missing
// exception show up as a plain text mismatch. Only types derived from std::exception are caught;
// others pass through to the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Keeps the permission bits together with setuid, setgid and sticky, so a stray special bit also
// breaks a comparison with 0600. A failed stat is reported but does not stop the test.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Builds the text of a key whose bytes are all the same. The default 32 bytes encode to 44
// characters; another n gives a key of the wrong length, such as 16.
std::string key_b64(unsigned char fill, std::size_t n = 32) {
  return base64_encode(std::string(n, static_cast<char>(fill)));
}

// One start of the application over the same folders.
struct Install {
  // Must stay the first member: data and key_file are initialised from it, and members are
  // initialised in declaration order.
  TempHome home;
  fs::path data = home / "data";
  fs::path key_file = home / "config" / "secrets-vault-key";
  // Shared by every start(), so items and state set in one run are still there in the next.
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();

  // Nothing is cached here. Each call opens a separate store, which can know earlier values only
  // from the files and the keyring.
  std::unique_ptr<SecretsStore> start() { return SecretsStore::open(data, keyring, key_file); }
  std::string file() const { return read_file(data / "secrets.dat"); }
};

TEST(SecretsStore, NonAsciiSecretSurvivesRestartsSealedOnDisk) {
  Install in;
  const std::string secret = "pässwörd ✓ 日本語 🔑";
  {
    auto s = in.start();
    s->set("ftp/1", secret);
    EXPECT_EQ(s->get("ftp/1"), secret);
  }
  const std::string text = in.file();
  EXPECT_EQ(text.find("pässwörd"), std::string::npos);
  // Parsing the file text directly shows the stored form, which get() would hide by opening the
  // value.
  auto entries = parse_stored_secrets(text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries["ftp/1"].starts_with("v2:"));
  EXPECT_EQ(text.rfind("{\"entries\":{", 0), 0u) << text;

  auto again = in.start();
  EXPECT_EQ(again->get("ftp/1"), secret);
  // A fresh nonce for every seal.
  std::string first = again->stored_entries()["ftp/1"];
  // Setting the same value again must still change the stored text, so equal secrets cannot be
  // recognised by comparing entries.
  again->set("ftp/1", secret);
  EXPECT_NE(again->stored_entries()["ftp/1"], first);
}

TEST(SecretsStore, EmptyValueIsRefusedAndRemoveOfAbsentKeyStillWrites) {
  Install in;
  auto s = in.start();
  // The refusal comes before any write, which is why the file still does not exist on the next
  // line.
  EXPECT_EQ(error_of([&] { s->set("k", ""); }), "value is empty");
  EXPECT_FALSE(fs::exists(in.data / "secrets.dat"));
  // Removing an unknown key is not an error and still writes, so the file appears here for the
  // first time with no entries in it.
  s->remove("never-there");
  EXPECT_EQ(in.file(), R"({"entries":{}})");
}

// Each kind of damage must give an empty optional, not an exception, so that one bad entry cannot
// keep the others from being read.
TEST(SecretsStore, ValuesThatCannotBeOpenedReadAsAbsent) {
  const VaultKey key = [] {
    VaultKey k;
    k.fill(7);
    return k;
  }();
  VaultKey other = key;
  // A single differing bit is enough to make this another key.
  other[0] ^= 1;
  const std::string good = seal_v2(key, "secret");
  std::string tampered_tag = good;
  // The replacement must differ from the character already there: 'A' becomes 'B' and anything
  // else becomes 'A'. A fixed letter would now and then leave the value unaltered.
  tampered_tag[tampered_tag.size() - 3] = tampered_tag[tampered_tag.size() - 3] == 'A' ? 'B' : 'A';
  // Skips the three characters of "v2:" so that the raw sealed bytes can be altered and encoded
  // again.
  std::string raw = *base64_decode(std::string_view(good).substr(3));
  std::string flipped = raw;
  flipped[13] ^= 0x01; // one ciphertext bit

  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"altered tag", tampered_tag},
      {"altered ciphertext", "v2:" + base64_encode(flipped)},
      {"27 bytes", "v2:" + base64_encode(std::string(27, 'x'))},
      {"28 bytes of noise", "v2:" + base64_encode(std::string(28, 'x'))},
      {"empty after prefix", "v2:"},
      {"not base64", "v2:***"},
      {"sealed under another key", seal_v2(other, "secret")},
      {"plaintext not UTF-8", seal_v2(key, std::string("\xff\xfe", 2))},
      {"legacy odd length", "abc"},
      {"legacy not hex", "zz"},
  };
  // The control case: the key and the untouched value work together, so the empty results below
  // come from each case's own damage.
  EXPECT_EQ(open_v2(key, good), "secret");
  for (const auto& c : cases)
    EXPECT_EQ(open_v2(key, c.stored), std::nullopt) << c.name;

  // The same through the store, with values planted in the file.
  Install in;
  // The key has to be in the keyring before start(); otherwise the store would make its own and
  // "good" could not be opened.
  in.keyring->put("com.lumora.local", "secrets-vault-key",
                  base64_encode(std::string(reinterpret_cast<const char*>(key.data()), 32)));
  json entries = json::object();
  entries["good"] = good;
  // Picks the 27-byte case by its position, so reordering the table changes what is planted here.
  entries["short"] = cases[2].stored;
  entries["tampered"] = tampered_tag;
  fs::create_directories(in.data);
  write_file(in.data / "secrets.dat", json{{"entries", entries}}.dump());
  auto s = in.start();
  EXPECT_EQ(s->get("good"), "secret");
  EXPECT_EQ(s->get("short"), std::nullopt);
  EXPECT_EQ(s->get("tampered"), std::nullopt);
  EXPECT_EQ(s->get("missing"), std::nullopt);
}

// Opening the store is itself what converts old entries: no set() follows the second start(), yet
// the file read afterwards holds only sealed values.
TEST(SecretsStore, LegacyValuesAreResealedAndUnreadableOnesDropped) {
  Install in;
  {
    auto s = in.start(); // creates the key
    s->set("sealed", "already sealed");
  }
  auto entries = parse_stored_secrets(in.file());
  // Added by hand beside the sealed entry, so the next start meets a file with old, new and
  // unreadable values mixed.
  entries["legacy"] = scramble_legacy_for_tests("old pässword");
  entries["broken"] = "abc"; // odd number of hex digits
  write_file(in.data / "secrets.dat", json{{"entries", entries}}.dump());

  auto s = in.start();
  EXPECT_EQ(s->get("legacy"), "old pässword");
  EXPECT_EQ(s->get("sealed"), "already sealed");
  auto after = parse_stored_secrets(in.file());
  // Three entries went in and two remain: "broken" is dropped, while "legacy" and "sealed" are
  // kept.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after["legacy"].starts_with("v2:"));
  EXPECT_TRUE(after["sealed"].starts_with("v2:"));
  EXPECT_EQ(in.file().find(scramble_legacy_for_tests("old pässword")), std::string::npos);
}

TEST(SecretsStore, FileIsPrivateAtEveryMomentAndAnInterruptedWriteKeepsTheOldFile) {
  Install in;
  auto s = in.start();
  // With no umask, a mode of 0600 can come only from the store asking for it. The mask belongs to
  // the whole process, so it is put back at the end.
  const mode_t old_umask = ::umask(0);
  s->set("a", "first");
  EXPECT_EQ(mode_of(in.data / "secrets.dat"), 0600u);

  // An older file readable by others is replaced by a private one.
  ::chmod((in.data / "secrets.dat").c_str(), 0644);
  std::vector<unsigned> temp_modes;
  // The observer runs during the write with the new copy's open descriptor, so fstat sees the mode
  // before the copy takes the final name.
  s->set_write_observer([&](int fd, const fs::path&) {
    struct stat st {};
    ::fstat(fd, &st);
    temp_modes.push_back(st.st_mode & 07777);
  });
  s->set("b", "second");
  // A vector with one element: the set() made one write, and its temporary copy was already
  // private.
  EXPECT_EQ(temp_modes, std::vector<unsigned>{0600u});
  EXPECT_EQ(mode_of(in.data / "secrets.dat"), 0600u);

  // A crash between creating the new copy and renaming it leaves the old file.
  const std::string before = in.file();
  s->set_write_observer([](int, const fs::path&) { throw std::runtime_error("power cut"); });
  EXPECT_EQ(error_of([&] { s->set("c", "third"); }), "power cut");
  EXPECT_EQ(in.file(), before);
  // The directory may hold the data file and its lock file only, so a temporary copy left by the
  // failed write is caught here.
  for (const auto& entry : fs::directory_iterator(in.data))
    EXPECT_TRUE(entry.path().filename() == "secrets.dat" ||
                entry.path().filename() == "secrets.dat.lock")
        << "left behind: " << entry.path();
  ::umask(old_umask);
}

TEST(SecretsStore, AFailedWriteLeavesMemoryAsItWas) {
  Install in;
  auto s = in.start();
  s->set("a", "one");
  s->set("b", "two");
  const std::string before = in.file();
  // Stays installed for all the cases below, so each of their writes fails.
  s->set_write_observer([](int, const fs::path&) { throw std::runtime_error("disk full"); });
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"set", [&] { s->set("a", "changed"); }},
      {"set new", [&] { s->set("c", "three"); }},
      {"remove", [&] { s->remove("b"); }},
      {"update",
       [&] {
         // An empty optional asks for removal, so this one call would add "c" and delete "a".
         // Neither may show after the failure.
         s->update({{"c", "three"}, {"a", std::nullopt}});
       }},
  };
  // All cases run on the same store, so a change leaking from one would also fail the checks of
  // those after it.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.change), "disk full") << c.name;
    EXPECT_EQ(s->get("a"), "one") << c.name;
    EXPECT_EQ(s->get("b"), "two") << c.name;
    EXPECT_EQ(s->get("c"), std::nullopt) << c.name;
    EXPECT_EQ(in.file(), before) << c.name;
  }
}

TEST(SecretsStore, UpdateSetsAndRemovesInOneWrite) {
  Install in;
  auto s = in.start();
  s->set("session/access", "old access");
  s->set("session/refresh", "old refresh");
  s->set("session/expiry", "1");
  int writes = 0;
  // Counts writes: three changes handed over together must raise it by one, not by three.
  s->set_write_observer([&](int, const fs::path&) { ++writes; });
  s->update({{"session/access", "new access"},
             {"session/refresh", "new refresh"},
             {"session/expiry", std::nullopt}});
  EXPECT_EQ(writes, 1);
  // A second store reads the file afresh, which proves the changes reached the disk and not just
  // the memory of the first.
  auto again = in.start();
  EXPECT_EQ(again->get("session/access"), "new access");
  EXPECT_EQ(again->get("session/refresh"), "new refresh");
  EXPECT_EQ(again->get("session/expiry"), std::nullopt);

  // An empty secret among the changes refuses all of them before any write.
  EXPECT_EQ(error_of([&] {
              s->update({{"session/access", "x"}, {"session/refresh", ""}});
            }),
            "value is empty");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(s->get("session/access"), "new access");
}

// Several processes (windows, the command tool) open the store at once and
// each stores its own entries: every entry survives, under one vault key even
// when none existed before they started.
TEST(SecretsStore, ProcessesWritingAtOnceKeepEveryEntry) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 5;
  Install in;
  // The fake keyring lives in memory and each forked child gets its own copy, so a key put there
  // could not be shared. Without a keyring service the key goes to a file that all of them see.
  in.keyring->set_state(State::NoService);
  // Two pipes form a starting gate. Each child writes one byte to ready once its store is open,
  // then blocks reading go. Nothing is ever written to go: the parent closes its write end, and
  // end of file releases all the children together. Each child must close its own copy of that
  // write end, or the end of file would never come.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int status = 0;
      // Failures become an exit status, and the child leaves through _exit, so it neither returns
      // into the test runner nor runs the parent's exit handlers.
      try {
        auto s = in.start();
        // Every process has read the file before any of them writes.
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        // A result of 0 is the end of file that opens the gate; anything else means the gate did
        // not work as planned.
        if (::read(go[0], &byte, 1) != 0) ::_exit(4);
        // Names do not collide between children: child 3 in round 2 writes "ftp/302", as rounds
        // stay far below 100.
        for (int r = 0; r < kRounds; ++r)
          s->set(fmt::format("ftp/{}", p * 100 + r), fmt::format("password {} {}", p, r));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child %d: %s\n", p, e.what());
        status = 2;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte;
  // One byte is awaited per child. The parent has closed its own write end, so if the children
  // have gone without reporting, the read returns 0 rather than blocking for ever.
  for (int p = 0; p < kProcesses; ++p)
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "a process did not open the store";
  ::close(go[1]);
  ::close(ready[0]);
  // Waiting for every child makes sure that all writes are finished before the store is opened for
  // counting.
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  auto s = in.start();
  // 8 processes with 5 rounds each must leave 40 entries; a write based on an outdated copy of the
  // file would lose some.
  EXPECT_EQ(s->stored_entries().size(), std::size_t{kProcesses * kRounds});
  for (int p = 0; p < kProcesses; ++p)
    for (int r = 0; r < kRounds; ++r)
      EXPECT_EQ(s->get(fmt::format("ftp/{}", p * 100 + r)), fmt::format("password {} {}", p, r));
}

// A key that began in the file stays there: a keyring that turns up later neither replaces it nor
// receives a copy.
TEST(VaultKey, FileThenKeyringStartsFindTheSameKey) {
  Install in;
  in.keyring->set_state(State::NoService);
  // The store returned by start() is destroyed at the end of the statement, so each such line is a
  // complete run of its own.
  in.start()->set("ftp/3", "pw");
  EXPECT_EQ(mode_of(in.key_file), 0600u);
  EXPECT_TRUE(in.keyring->items().empty());

  // The keyring appears; the key in the file is still the key.
  in.keyring->set_state(State::Available);
  EXPECT_EQ(in.start()->get("ftp/3"), "pw");
  EXPECT_EQ(in.keyring->writes(), 0);
  in.keyring->set_state(State::NoService);
  EXPECT_EQ(in.start()->get("ftp/3"), "pw");
}

// A keyring that exists but does not give its answer must stop the start. Making a new key instead
// would leave the entries already sealed unreadable.
TEST(VaultKey, KeyringThenUnavailableThenKeyringStartsFindTheSameKey) {
  Install in;
  in.start()->set("ftp/3", "pw");
  EXPECT_EQ(in.keyring->items().size(), 1u);
  EXPECT_FALSE(fs::exists(in.key_file));
  const std::string file = in.file();

  // A start on which the keyring is locked or silent mints nothing.
  for (State s : {State::Locked, State::Timeout}) {
    in.keyring->set_state(s);
    EXPECT_NE(error_of([&] { in.start(); }).find("reading vault key from the system keyring: "),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(in.key_file));
  EXPECT_EQ(in.file(), file);

  in.keyring->set_state(State::Available);
  EXPECT_EQ(in.start()->get("ftp/3"), "pw");
  // The one write is from the first start; the failed and the later starts added none.
  EXPECT_EQ(in.keyring->writes(), 1);
}

TEST(VaultKey, RefusedLockedOrSilentKeyringCreatesNoKey) {
  struct Case {
    State state;
    const char* message;
  } cases[] = {
      {State::Refused, "reading vault key from the system keyring: access refused by the user"},
      {State::Locked, "reading vault key from the system keyring: the system keyring is locked"},
      {State::Timeout, "reading vault key from the system keyring: the system keyring did not "
                       "answer within 10000 ms"},
  };
  for (const auto& c : cases) {
    // A fresh Install for each case keeps items, write counts and files from carrying over to the
    // next.
    Install in;
    in.keyring->set_state(c.state);
    EXPECT_EQ(error_of([&] { in.start(); }), c.message);
    EXPECT_TRUE(in.keyring->items().empty());
    EXPECT_EQ(in.keyring->writes(), 0);
    EXPECT_FALSE(fs::exists(in.key_file));
    EXPECT_FALSE(fs::exists(in.data / "secrets.dat"));
  }
}

TEST(VaultKey, NewKeyIsA44CharacterItemAndNoFileIsWrittenUntilFirstSet) {
  Install in;
  // The store is dropped at once, since opening alone is what creates the key item.
  in.start();
  auto items = in.keyring->items();
  ASSERT_EQ(items.size(), 1u);
  const auto& [where, text] = *items.begin();
  EXPECT_EQ(where,
            std::make_pair(std::string("com.lumora.local"), std::string("secrets-vault-key")));
  // 32 key bytes make 11 groups of up to three, and each group becomes four characters: 44.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_FALSE(fs::exists(in.data / "secrets.dat"));
  // The key never lives in the data folder.
  EXPECT_FALSE(fs::exists(in.key_file));
}

TEST(VaultKey, BadKeyItemKeepsTheStoreClosedAndTheItemUnchanged) {
  // A null error marks an item that must be accepted.
  struct Case {
    std::string item;
    const char* error;
  } cases[] = {
      {"not base64 at all!", "vault key is not valid base64: invalid Base64 text"},
      {key_b64(1, 16), "vault key must be 32 bytes, got 16"},
      {"  " + key_b64(2) + "\n", nullptr}, // surrounding white space is fine
  };
  for (const auto& c : cases) {
    Install in;
    in.keyring->put("com.lumora.local", "secrets-vault-key", c.item);
    if (c.error)
      EXPECT_EQ(error_of([&] { in.start(); }), c.error);
    else
      EXPECT_NO_THROW(in.start());
    // Holds for the accepted item too: the white space around it is ignored when reading but not
    // tidied away in the keyring.
    EXPECT_EQ(in.keyring->items().begin()->second, c.item);
  }
}

TEST(VaultKey, DefaultKeyFileIsInTheConfigFolderNotTheDataFolder) {
  TempHome home;
  auto file = default_vault_key_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, home.path() / "config" / "com.lumora.local" / "secrets-vault-key");
}

TEST(FtpPasswords, OlderKeyringItemMovesIntoTheStoreOnFirstLoad) {
  Install in;
  auto s = in.start();
  // Added after the store is open, so it is the load, not the opening, that has to find and move
  // it.
  in.keyring->put("com.lumora.local", "ftp_7", "legacy pw");
  // The presence check looks at the store alone, so an older item does not count until a load has
  // moved it.
  EXPECT_FALSE(s->ftp_password_present(7));
  EXPECT_EQ(s->ftp_password_load(7), "legacy pw");
  EXPECT_TRUE(s->ftp_password_present(7));
  EXPECT_EQ(in.keyring->items().count({"com.lumora.local", "ftp_7"}), 0u);
  EXPECT_EQ(s->ftp_password_load(8), std::nullopt);

  // When the copy cannot be stored the older item is kept.
  in.keyring->put("com.lumora.local", "ftp_9", "keep me");
  s->set_write_observer([](int, const fs::path&) { throw std::runtime_error("disk full"); });
  // The caller still gets the password although storing it failed. The older item may go only
  // after the copy is written, or the sole copy would be lost.
  EXPECT_EQ(s->ftp_password_load(9), "keep me");
  EXPECT_EQ(in.keyring->items().count({"com.lumora.local", "ftp_9"}), 1u);
  // An empty observer lets writes succeed again, which the deletion below relies on.
  s->set_write_observer({});

  s->ftp_password_delete(7);
  EXPECT_FALSE(s->ftp_password_present(7));
}

TEST(SecretsGlobal, UseBeforeAnythingIsPreparedIsTheNotInitialisedError) {
  // The global store outlives a single test, so whatever an earlier test prepared is cleared
  // first.
  testing::reset();
  const std::string text = "secrets::store() called before secrets::init()";
  EXPECT_EQ(error_of([] { secret_get("k"); }), text);
  EXPECT_EQ(error_of([] { secret_set("k", "v"); }), text);
  EXPECT_EQ(error_of([] { ftp_password_present(1); }), text);

  TempHome home;
  auto ok = std::make_shared<FakeKeyring>();
  init(home / "data", ok, home / "key");
  ASSERT_TRUE(is_open());
  secret_set("k", "v");
  init(home / "elsewhere", ok, home / "key"); // a second call changes nothing
  prepare(home / "elsewhere", ok, home / "key");
  EXPECT_EQ(store().path(), home / "data" / "secrets.dat");
  EXPECT_EQ(secret_get("k"), "v");
  testing::reset();
}

// A start whose keyring has not answered yet: the opening runs on a thread of
// its own, as start-up runs it on the task pool.
struct SilentStart {
  TempHome home;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  std::thread opening;

  // The order matters: the keyring is held before the thread starts, and the constructor returns
  // only once a call is blocked in it. Tests therefore begin with an opening certainly under way.
  SilentStart() {
    testing::reset();
    keyring->hold();
    prepare(home / "data", keyring, home / "key");
    opening = std::thread([] {
      // An exception leaving a thread's function would end the whole process, so a failed opening
      // is swallowed here.
      try {
        open_prepared();
      } catch (const std::exception&) {
      }
    });
    EXPECT_TRUE(keyring->wait_for_held_call());
  }
  // The held call is released before the join, which would otherwise wait for ever. The reset
  // comes last because the thread works on the global state until it ends.
  ~SilentStart() {
    keyring->release();
    opening.join();
    testing::reset();
  }
};

TEST(SecretsGlobal, AUseWaitsABoundedTimeForAnOpeningThatHasNotAnswered) {
  SilentStart s;
  testing::set_open_wait(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([] { secret_set("api", "key"); }),
            "the system keyring is locked or not answering");
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the use really waited its 300 ms; the upper one is loose so that a
  // slow machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(is_open());

  // Once the keyring answers, the opening under way ends and a waiting use goes on.
  testing::set_open_wait(std::chrono::seconds(10));
  // Releases the keyring about 100 ms later, while secret_set below is expected to be waiting,
  // well within its limit of 10 seconds.
  std::thread answer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.keyring->release();
  });
  secret_set("api", "key");
  answer.join();
  EXPECT_TRUE(is_open());
  EXPECT_EQ(secret_get("api"), "key");
  EXPECT_EQ(s.keyring->reads(), 1); // one opening, not one per use
}

// A failure is not remembered: each use starts another opening, until one succeeds.
TEST(SecretsGlobal, AFailedOpeningIsTriedAgainByTheNextUse) {
  testing::reset();
  TempHome home;
  auto keyring = std::make_shared<FakeKeyring>(State::Refused);
  prepare(home / "data", keyring, home / "key");
  try {
    open_prepared();
    FAIL() << "opened";
  } catch (const Unavailable& e) {
    EXPECT_EQ(std::string(e.what()), "the system keyring is locked or not answering");
    // The message shown to callers is short; the chain text adds the nested cause after it.
    EXPECT_EQ(error_chain_text(e), "the system keyring is locked or not answering: reading vault "
                                   "key from the system keyring: access refused by the user");
  }
  for (State state : {State::Locked, State::Timeout}) {
    keyring->set_state(state);
    EXPECT_EQ(error_of([] { secret_get("k"); }), "the system keyring is locked or not answering");
  }
  // One read from open_prepared and one from each of the two uses in the loop.
  EXPECT_EQ(keyring->reads(), 3);

  // The person unlocks the keyring: the next use opens the store.
  keyring->set_state(State::Available);
  secret_set("k", "v");
  EXPECT_TRUE(is_open());
  EXPECT_EQ(secret_get("k"), "v");
  testing::reset();

  // A failure that is not the keyring's says what it is.
  prepare(home / "other", keyring, home / "key");
  // A directory under the data file's name makes reading fail although the keyring is available,
  // so the error must name the file.
  fs::create_directories(home / "other" / "secrets.dat");
  EXPECT_EQ(error_of([] { secret_get("k"); }),
            "the secrets store could not be opened: reading secrets file " +
                (home / "other" / "secrets.dat").string() + ": Is a directory");
  testing::reset();
}

TEST(Codec, StrictBase64) {
  // An empty optional means the text must be refused. "Zg==" is fine because the low four bits of
  // 'g' (32) are zero; "Zh==" is refused because 'h' (33) leaves a 1 among bits that carry no
  // data.
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},          {"Zg==", std::string("f")}, {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")}, {"Zg=", std::nullopt},      {"Zg", std::nullopt},
      {"Z===", std::nullopt},       {"Zh==", std::nullopt}, // non-zero trailing bits
      {"Zm9v\n", std::nullopt},     {"Zm=v", std::nullopt},     {"Zm9-", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  // Four bytes make one full group and one of a single byte, hence the two padding signs.
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
}

TEST(SystemKeyring, NoSessionBusMeansNoService) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string saved = old ? old : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-test-bus", 1);
  auto k = platform::system_keyring(std::chrono::milliseconds(3000));
  auto r = k->read("com.lumora.local", "secrets-vault-key");
  EXPECT_EQ(r.status, platform::KeyringStatus::NoService) << r.message;
  if (old)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Creating a TempHome is enough to make the default keyring report no service, so tests using one
// cannot touch real entries.
TEST(SystemKeyring, TestHomesNeverReachThePersonsKeyring) {
  TempHome home;
  auto r = platform::default_keyring()->read("com.lumora.local", "secrets-vault-key");
  EXPECT_EQ(r.status, platform::KeyringStatus::NoService);
}

} // namespace
} // namespace lumora::secrets

namespace lumora::secrets {
namespace {

// A private session bus of our own (no service files, so nothing is ever
// activated), run with dbus-daemon; skipped where the tools are missing.
class PrivateBus {
public:
  // Every early return leaves pid_ at 0, so up() is false and the test is skipped instead of
  // failing.
  PrivateBus() {
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) return;
    lumora::testing::write_file(
        dir_ / "bus.conf",
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
        "</policy></busconfig>");
    std::string cmd = "dbus-daemon --config-file=" + (dir_ / "bus.conf").string() +
                      " --fork --print-address=1 --print-pid=1 2>/dev/null";
    FILE* out = ::popen(cmd.c_str(), "r");
    if (out == nullptr) return;
    char line[512];
    // The daemon's output is read in order, address first and process id second; the address is
    // cut at its newline.
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    // The checks for a positive id matter: kill with 0 signals the caller's whole process group,
    // and with -1 every process it may signal.
    if (owner_ > 0) ::kill(owner_, SIGTERM);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (saved_)
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  bool up() const { return pid_ > 0 && !address_.empty(); }
  // Takes the Secret Service's name and never answers a call.
  bool start_silent_owner() {
    // Uses the same interpreter path as the exec below, so a passing check means the script can
    // import the module too.
    if (std::system("/usr/bin/python3 -c 'import dbus' >/dev/null 2>&1") != 0) return false;
    const fs::path ready = dir_ / "ready";
    owner_ = ::fork();
    if (owner_ == 0) {
      // The ready file is created after the name has been requested, so its presence tells the
      // parent that the service name is taken. The script then just sleeps, which leaves calls
      // unanswered.
      std::string script = "import dbus, time\nb = dbus.SessionBus()\n"
                           "b.request_name('org.freedesktop.secrets')\n"
                           "open('" +
                           ready.string() + "', 'w').close()\ntime.sleep(60)\n";
      ::execl("/usr/bin/python3", "python3", "-c", script.c_str(), nullptr);
      ::_exit(127);
    }
    // Polls up to 100 times at 50 ms, about 5 seconds, and gives up if the file has not appeared.
    for (int i = 0; i < 100 && !fs::exists(ready); ++i)
      ::usleep(50'000);
    return fs::exists(ready);
  }

private:
  TempDir dir_;
  std::string address_;
  int pid_ = 0;
  pid_t owner_ = 0;
  // Empty when the variable was not set, so that it is removed at the end rather than restored as
  // an empty string.
  std::optional<std::string> saved_;
};

// The two failures must stay apart: no service lets the key go to a file, while silence means that
// a key may exist and none may be made.
TEST(SystemKeyring, BusWithoutTheServiceIsNoServiceButASilentOneIsABoundedFailure) {
  PrivateBus bus;
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon is not available";
  auto k = platform::system_keyring(std::chrono::milliseconds(1500));
  auto none = k->read("com.lumora.local", "secrets-vault-key");
  EXPECT_EQ(none.status, platform::KeyringStatus::NoService) << none.message;
  EXPECT_EQ(none.message, "no Secret Service on the session bus");

  if (!bus.start_silent_owner()) GTEST_SKIP() << "python3-dbus is not available";
  const auto t0 = std::chrono::steady_clock::now();
  auto silent = k->read("com.lumora.local", "secrets-vault-key");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(silent.status, platform::KeyringStatus::Failed) << silent.message;
  EXPECT_EQ(silent.message, "the system keyring did not answer within 1500 ms");
  // Leaves 2.5 seconds of slack over the 1500 ms limit, yet far less than the script's 60 seconds
  // of sleep.
  EXPECT_LT(took, std::chrono::seconds(4));
}

} // namespace
} // namespace lumora::secrets
