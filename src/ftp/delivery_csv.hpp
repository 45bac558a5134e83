#pragma once
// The delivery report: one CSV line per file of each send of the send log,
// for a client receipt.
#include <filesystem>
#include <string>
#include <vector>

#include "db/delivery.hpp"

namespace lumora::ftp {

// The header line's column names, in order.
extern const std::vector<std::string_view> kDeliveryCsvColumns;

// The report's text for these sends, header first.
std::string delivery_csv_text(const std::vector<db::FtpSend>& sends);

// Writes the report to a target the user chose: a temporary file beside it,
// renamed over it only when whole, so a failed export keeps the old file.
// Throws CommandError: "creating {path}: {system text}", or the system's text
// of a failed write.
void delivery_csv_write(const std::filesystem::path& path, const std::vector<db::FtpSend>& sends);

} // namespace lumora::ftp
