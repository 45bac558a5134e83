#pragma once
// Names a pool thread for as long as it does one job (what `top -H`
// and a debugger show), then gives the thread its old name back. Linux keeps
// at most 15 bytes of a name; longer names are cut there.
#include <pthread.h>

#include <cstring>

namespace lumora::runtime {

class ThreadName {
public:
  explicit ThreadName(const char* name) {
    had_ = pthread_getname_np(pthread_self(), old_, sizeof old_) == 0;
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
  }
  ~ThreadName() {
    if (had_) pthread_setname_np(pthread_self(), old_);
  }
  ThreadName(const ThreadName&) = delete;
  ThreadName& operator=(const ThreadName&) = delete;

private:
  char old_[16] = {};
  bool had_ = false;
};

} // namespace lumora::runtime
