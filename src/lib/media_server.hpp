#pragma once
// Video and audio for the web view. Its media player plays nothing from a
// custom URI scheme, so the page plays local clips and recordings from a
// loopback HTTP origin of this run: 127.0.0.1 on a port the system picks,
// every path behind a random token of the run, GET and HEAD with byte ranges,
// video and audio files only, under the local-file scheme's scope and never
// inside the application's own folders.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lumora {

struct MediaRoute {
  std::string origin; // "http://127.0.0.1:PORT"
  std::string token;  // the first path segment of every URL
};

class MediaServer {
public:
  MediaServer();
  ~MediaServer(); // stops
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Starts the server on the first call (and again after stop). Throws
  // std::runtime_error with a text for a person when it cannot listen.
  MediaRoute route();
  // The origin when the server runs, else empty; never starts it.
  std::string origin_if_running() const;
  // Closes the listening socket and every connection, and waits for them.
  void stop();

  struct Running;

private:
  mutable std::mutex mutex_;
  std::unique_ptr<Running> running_;
};

// The path part of a file's URL: "/" + token + the path with every byte
// outside the unreserved set and "/" escaped.
std::string media_url_path(std::string_view token, const std::filesystem::path& file);

} // namespace lumora
