#pragma once
// STOR transfers of one upload channel: a file streamed from disk through one
// reusable buffer, or bytes already in memory, both in 8,192-byte chunks with
// the running byte count reported before each chunk is written.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "ftp/client/ftp_client.hpp"

namespace lumora::ftp {

inline constexpr std::size_t stor_chunk_size = 8'192;

// Called with the bytes of this transfer counted so far.
using StorProgress = std::function<void(std::uint64_t)>;

// Streams local_path to remote_name in the working folder. The file is opened
// as a user path (regular files only). Throws ChainedError "opening {}" (the
// local path) or "STOR {}" (the remote name) over the cause.
std::uint64_t ftp_stor_from_disk(FtpConnection& connection, std::string_view remote_name,
                                 const std::filesystem::path& local_path,
                                 const StorProgress& progress);

// As ftp_stor_from_disk with bytes in memory; no bytes make an empty file.
std::uint64_t ftp_stor_from_memory(FtpConnection& connection, std::string_view remote_name,
                                   std::span<const std::uint8_t> bytes,
                                   const StorProgress& progress);

} // namespace lumora::ftp
