/*
 * Builds, one after another, the paths that a command should turn down, and pairs each with a
 * piece of the error text expected for it. The folder must exist and hold none of these names yet,
 * since making a FIFO or a link fails on a name already taken.
 */
#include "odd_paths.hpp"

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::testing {

std::vector<OddPath> make_odd_paths(const std::filesystem::path& dir, const std::string& extension,
                                    bool with_huge) {
  namespace fs = std::filesystem;
  std::vector<OddPath> out;
  const fs::path fifo = dir / ("fifo" + extension);
  if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  out.push_back({"fifo", fifo, "is not a regular file"});
  // The system's own device is listed, so this path takes no extension.
  out.push_back({"character device", "/dev/zero", "is not a regular file"});
  const fs::path folder = dir / ("folder" + extension);
  fs::create_directories(folder);
  out.push_back({"folder", folder, "is a folder"});
  const fs::path device_link = dir / ("device-link" + extension);
  fs::create_symlink("/dev/zero", device_link);
  out.push_back({"link to a device", device_link, "is not a regular file"});
  const fs::path dangling = dir / ("dangling" + extension);
  fs::create_symlink(dir / "nothing-here", dangling);
  out.push_back({"dangling link", dangling, "No such file or directory"});
  if (with_huge) {
    const fs::path huge = dir / ("huge" + extension);
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ftruncate sets the length without writing data, so the 3221225472 bytes take almost no disk
    // space and read as zeros. off_t keeps the shift from overflowing an int.
    if (fd < 0 || ::ftruncate(fd, off_t{3} << 30) != 0) throw std::runtime_error("sparse file failed");
    ::close(fd);
    out.push_back({"huge line-less file", huge, "larger than"});
  }
  return out;
}

} // namespace lumora::testing
