#pragma once
// The phone server's door: a new connection waits here, off the workers, until
// its request's head has arrived whole. A peer that trickles its head, or
// sends none, holds a descriptor for at most the deadline and never a worker,
// so the paired phone's request is served however many slow peers wait.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "core/fd.hpp"

namespace lumora::catalog_sync {

// Connections accepted and not yet served; one past it is closed at once.
inline constexpr int kWaitingMax = 64;
// Of the connections still sending their head, the most one address holds.
inline constexpr int kWaitingPerAddress = 16;
// No phone's head comes near it; a longer one is closed unread.
inline constexpr std::size_t kHeadMax = 64 * 1024;

class ConnectionGate {
public:
  // Takes a connection whose head is complete: head holds every byte read from
  // it so far, the head and whatever followed it.
  using Ready = std::function<void(int fd, std::string head)>;
  // Runs the gate's loop on its thread, with whatever the thread keeps around it.
  using Runner = std::function<void(const std::function<void()>& loop)>;

  ~ConnectionGate() { shutdown(); }

  // Throws std::system_error when its thread or descriptors cannot be had.
  void start(std::chrono::milliseconds deadline, Ready ready, const Runner& runner);
  // Takes ownership of an accepted socket, or closes it when there is no room.
  void admit(int fd);
  // A connection handed on has left the workers' queue.
  void taken() { --queued_; }
  // Closes every connection still waiting and joins the thread. Idempotent.
  void shutdown();

private:
  struct Waiting {
    std::string address;
    std::chrono::steady_clock::time_point accepted;
    std::string head;
  };
  enum class Read { More, Complete, Closed };

  void run();
  Read read_head(int fd, Waiting& w);
  void wake();
  void drop(int fd);                    // under mutex_
  bool make_room_for(int from_address); // under mutex_

  std::mutex mutex_;
  std::map<int, Waiting> waiting_;
  std::atomic<int> queued_{0};
  UniqueFd epoll_;
  UniqueFd wake_;
  std::thread thread_;
  bool stopping_ = false;
  std::chrono::milliseconds deadline_{0};
  Ready ready_;
};

// A connection's bytes as the HTTP server reads them: the head the gate
// already took off the socket, then the socket itself.
class HeadFirstStream final : public httplib::Stream {
public:
  HeadFirstStream(int fd, std::string head, std::chrono::milliseconds read_timeout,
                  std::chrono::milliseconds write_timeout);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

private:
  bool ready(short events, std::chrono::milliseconds limit) const;

  int fd_;
  std::string head_;
  std::size_t read_ = 0;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
};

// The head's header fields, in their order ("name: value", the value trimmed).
httplib::Headers head_fields(std::string_view head);
// head without its Range fields.
std::string without_range(std::string_view head);

} // namespace lumora::catalog_sync
