// A plain-TCP HTTP server on 127.0.0.1 for answers no real server would give:
// it answers the requests it receives, in order, with the exact bytes it was
// handed, keeps each connection open for the next request, and closes it after
// the last answer. It notes which connection each request came on.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorv::testing {

// The few socket calls the test servers make, on POSIX sockets or Winsock.
#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket no_socket = INVALID_SOCKET;
inline NativeSocket open_tcp_socket() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
}
inline NativeSocket accept_connection(NativeSocket listener) { return ::accept(listener, nullptr, nullptr); }
inline void close_socket(NativeSocket socket) { ::closesocket(socket); }
inline void shut_down(NativeSocket socket) { ::shutdown(socket, SD_BOTH); }
// Winsock has no shutdown for a listening socket; closing it ends a pending accept.
inline void stop_listening(NativeSocket& listener) {
    ::closesocket(listener);
    listener = INVALID_SOCKET;
}
inline int receive(NativeSocket socket, char* buffer, std::size_t size) {
    return ::recv(socket, buffer, static_cast<int>(size), 0);
}
inline int send_some(NativeSocket socket, std::string_view bytes) {
    return ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
}
#else
using NativeSocket = int;
inline constexpr NativeSocket no_socket = -1;
inline NativeSocket open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline NativeSocket accept_connection(NativeSocket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
inline void close_socket(NativeSocket socket) { ::close(socket); }
inline void shut_down(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }
inline void stop_listening(NativeSocket& listener) { ::shutdown(listener, SHUT_RDWR); }
inline ssize_t receive(NativeSocket socket, char* buffer, std::size_t size) { return ::recv(socket, buffer, size, 0); }
inline ssize_t send_some(NativeSocket socket, std::string_view bytes) {
    return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}
#endif

// A listening TCP socket on 127.0.0.1 and a free port; no_socket when none could be made.
inline NativeSocket listen_on_loopback(int& port) {
    NativeSocket listener = open_tcp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener == no_socket || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener != no_socket) close_socket(listener);
        return no_socket;
    }
    port = ntohs(address.sin_port);
    return listener;
}

class RawHttpServer {
public:
    explicit RawHttpServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = listen_on_loopback(port_);
        if (listener_ == no_socket) return;
        thread_ = std::thread([this] { serve(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    ~RawHttpServer() {
        (void)finish();
        if (listener_ != no_socket) close_socket(listener_);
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
            if (listener_ != no_socket) stop_listening(listener_);
            if (active_ != no_socket) shut_down(active_);
        }
        if (thread_.joinable()) thread_.join();
        return request_connections_;
    }

private:
    // Reads up to the end of the next request head (requests here carry no body).
    static bool read_request(NativeSocket fd, std::string& pending) {
        for (;;) {
            if (auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
                pending.erase(0, end + 4);
                return true;
            }
            char buffer[4096];
            const auto got = receive(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    static void send_all(NativeSocket fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = send_some(fd, bytes);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void serve() {
        std::size_t next_answer = 0;
        for (int connection = 0; next_answer < answers_.size(); ++connection) {
            const NativeSocket fd = accept_connection(listener_);
            if (fd == no_socket) return;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    close_socket(fd);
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
            active_ = no_socket;
            close_socket(fd);
        }
    }

    std::vector<std::string> answers_;
    NativeSocket listener_ = no_socket;
    int port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    NativeSocket active_ = no_socket;
    std::vector<int> request_connections_;
    std::thread thread_;
};

}  // namespace dorv::testing
