#pragma once
// libssh2's global start, once per process before the first session.
namespace lumora::ftp {
void ensure_ssh_library();
} // namespace lumora::ftp
