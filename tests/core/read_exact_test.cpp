// read_exact over a pipe, which hands bytes over in whatever pieces the
// writer sent: the count is met across short reads, and an early end is an error.
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/fd.hpp"

namespace lumora {
namespace {

TEST(ReadExact, ReadsAcrossShortReadsAndRefusesAnEarlyEnd) {
  struct Case {
    std::string sent;
    std::size_t asked;
    bool ok;
  };
  const Case cases[] = {{"SQLite format 3", 15, true},
                        {"0123456789", 4, true},
                        {"0123456789", 16, false},
                        {"", 1, false},
                        {"", 0, true}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd in(fds[0]);
    std::thread writer([fd = fds[1], sent = c.sent] {
      for (char ch : sent) {
        write_all(fd, std::string_view(&ch, 1));
        std::this_thread::yield();
      }
      ::close(fd);
    });
    std::string got(c.asked, '\0');
    const std::error_code ec = read_exact(in.get(), std::as_writable_bytes(std::span(got)));
    writer.join();
    EXPECT_EQ(!ec, c.ok) << c.sent << " / " << c.asked;
    if (c.ok) {
      EXPECT_EQ(got, c.sent.substr(0, c.asked));
    } else {
      EXPECT_EQ(ec, unexpected_eof());
      EXPECT_EQ(ec.message(), "unexpected end of file");
    }
  }
  EXPECT_EQ(read_exact(-1, {}), std::error_code()) << "nothing asked, nothing read";
  std::byte one[1];
  EXPECT_EQ(read_exact(-1, one), std::error_code(EBADF, std::generic_category()));
}

} // namespace
} // namespace lumora
