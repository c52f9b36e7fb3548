// A plain-TCP HTTP server on 127.0.0.1 for answers no real server would give:
// it answers the requests it receives, in order, with the exact bytes it was
// handed, keeps each connection open for the next request, and closes it after
// the last answer. It notes which connection each request came on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorv::testing {

class RawHttpServer {
public:
    explicit RawHttpServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    ~RawHttpServer() {
        (void)finish();
        if (listener_ >= 0) ::close(listener_);
    }

    [[nodiscard]] bool ready() const { return thread_.joinable(); }
    [[nodiscard]] std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // Stops serving and gives, for each request received, the number of the
    // connection it came on (0 for the first connection, and so on).
    std::vector<int> finish() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
            if (active_ >= 0) ::shutdown(active_, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
        return request_connections_;
    }

private:
    // Reads up to the end of the next request head (requests here carry no body).
    static bool read_request(int fd, std::string& pending) {
        for (;;) {
            if (auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
                pending.erase(0, end + 4);
                return true;
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void serve() {
        std::size_t next_answer = 0;
        for (int connection = 0; next_answer < answers_.size(); ++connection) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    ::close(fd);
                    return;
                }
                active_ = fd;
            }
            std::string pending;
            while (next_answer < answers_.size() && read_request(fd, pending)) {
                request_connections_.push_back(connection);
                send_all(fd, answers_[next_answer++]);
            }
            std::lock_guard lock(mutex_);
            active_ = -1;
            ::close(fd);
        }
    }

    std::vector<std::string> answers_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    int active_ = -1;
    std::vector<int> request_connections_;
    std::thread thread_;
};

}  // namespace dorv::testing
