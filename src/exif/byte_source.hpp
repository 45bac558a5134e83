#pragma once
// Random-access bytes for the metadata readers: a file read through a small
// buffer, or a block already in memory.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

namespace lumora::exif {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills all of out from offset, or answers false.
  virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemorySource : public ByteSource {
public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource : public ByteSource {
public:
  // Opens through the shared open: throws UserFileError for what is not a
  // regular file, std::system_error when it cannot be sized.
  explicit FileSource(const std::filesystem::path& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  // For a library that reads by descriptor (libheif through HeifFdReader).
  int fd() const { return fileno(file_); }

private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  char buffer_[8192];
};

} // namespace lumora::exif
