#pragma once
// A loopback TCP port that takes connections into its backlog and never says
// a word: a client there waits for whatever time-out it has (or an abort).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace snipdock::testing {

class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() {
        for (int fd : accepted_)
            if (fd >= 0) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    // Waits, at most `limit`, for a client to connect; the connection is held open.
    bool wait_for_client(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        if (held_ < kHeld) accepted_[held_++] = fd;
        else ::close(fd);
        return true;
    }

private:
    static constexpr int kHeld = 8;
    int fd_ = -1;
    int port_ = 0;
    int accepted_[kHeld] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int held_ = 0;
};

}  // namespace snipdock::testing
