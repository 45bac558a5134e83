/*
 * Sends one file's bytes as an FTP upload, from disk or from memory, and returns how many were
 * sent. Both functions open the upload with store, report and write chunk by chunk, then call
 * finish; an error in any of these steps is rethrown under a STOR heading. The upload lives only
 * for the call, while the connection stays the caller's.
 */
#include "ftp/send/ftp_store.hpp"

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "logging/log.hpp"

namespace lumora::ftp {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::ftp::send";

// Callers depend on this not returning: after a failed store, the code that follows would use an
// empty upload.
[[noreturn]] void stor_failed(std::string_view remote_name, const std::exception& cause) {
  throw ChainedError(fmt::format("STOR {}", remote_name), cause);
}

// Progress is optional; calling an empty std::function would throw.
void report(const StorProgress& progress, std::uint64_t count) {
  if (progress) progress(count);
}

} // namespace

std::uint64_t ftp_stor_from_disk(FtpConnection& connection, std::string_view remote_name,
                                 const std::filesystem::path& local_path,
                                 const StorProgress& progress) {
  UniqueFd fd;
  try {
    // Opened before store, so an unreadable photo fails without an upload being started.
    fd = open_user_file(local_path);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("opening {}", path_text(local_path)), e);
  }
  std::optional<FtpUpload> upload;
  try {
    upload.emplace(connection.store(remote_name));
  } catch (const std::exception& e) {
    stor_failed(remote_name, e);
  }
  std::vector<std::uint8_t> buffer(stor_chunk_size);
  std::uint64_t count = 0;
  try {
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0) {
        // A signal interrupted the read before any byte arrived, so it is simply tried again.
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("reading {}", path_text(local_path)));
      }
      if (n == 0) break;
      count += static_cast<std::uint64_t>(n);
      // The count includes a chunk not yet written, so the full size can be reported before finish
      // succeeds. An exception from the callback ends the transfer as a STOR error.
      report(progress, count);
      upload->write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    upload->finish();
  } catch (const std::exception& e) {
    upload.reset(); // drops the data connection before the error travels on
    stor_failed(remote_name, e);
  }
  log::info(kTarget, "FTP STOR {}: {} bytes sent", remote_name, count);
  return count;
}

std::uint64_t ftp_stor_from_memory(FtpConnection& connection, std::string_view remote_name,
                                   std::span<const std::uint8_t> bytes,
                                   const StorProgress& progress) {
  std::optional<FtpUpload> upload;
  try {
    upload.emplace(connection.store(remote_name));
  } catch (const std::exception& e) {
    stor_failed(remote_name, e);
  }
  std::uint64_t count = 0;
  try {
    // 20,000 bytes go out as 8,192, 8,192 and 3,616. With no bytes the loop is skipped, but store
    // and finish still run.
    while (count < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(stor_chunk_size, bytes.size() - count);
      const auto chunk = bytes.subspan(static_cast<std::size_t>(count), n);
      count += n;
      report(progress, count);
      upload->write(chunk);
    }
    upload->finish();
  } catch (const std::exception& e) {
    upload.reset();
    stor_failed(remote_name, e);
  }
  log::info(kTarget, "FTP STOR {}: {} bytes sent", remote_name, count);
  return count;
}

} // namespace lumora::ftp
