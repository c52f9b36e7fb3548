// Runs the local stand-in services (testing/standins, Python) as a child process for
// tests that need real HTTPS on loopback, and talks to their admin endpoint.
//
// Every service takes a free port, so test binaries run side by side. The child
// prints "ca <path>", "service <name> <url>", "moved <registry address> <address>",
// "admin <url>" and "ready"; trust() hands the library its CA through SSL_CERT_FILE
// and the moved addresses through QLM_STANDIN_ADDRESSES. The child exits when its
// standard input closes, so a crashing test binary takes it along.
//
// QLM_SOURCE_DIR overrides where the source tree is; QLM_PYTHON the interpreter.
// The child is a POSIX process: on Windows the stand-ins do not start, error()
// says so, and their suites stay on Linux (core/tests/linux_only.cmake).
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/net/http.hpp"
#include "test_support.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace dorv::testing {

class StandinProcess {
public:
    // Starts `python3 -m testing.standins` with the given services, each on a free
    // port: generic, proxy and admin on 127.77.0.9, the services the registry names on
    // its hosts. On failure, error() says why and how to fix it.
    explicit StandinProcess(const std::vector<std::string>& services) { start(services); }

    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    ~StandinProcess() {
#ifndef _WIN32
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        if (!stderr_path_.empty()) ::unlink(stderr_path_.c_str());
#endif
    }

    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] const std::string& ca_path() const { return ca_path_; }
    // Points SSL_CERT_FILE at this process's CA and QLM_STANDIN_ADDRESSES at its
    // services; agents built afterwards reach and trust them.
    void trust() const {
        set_environment("SSL_CERT_FILE", ca_path_.c_str());
        set_environment("QLM_STANDIN_ADDRESSES", moved_.c_str());
    }
    [[nodiscard]] std::string url(const std::string& service) const {
        auto found = urls_.find(service);
        return found == urls_.end() ? std::string() : found->second;
    }

    // --- admin endpoint ------------------------------------------------------------
    [[nodiscard]] nlohmann::json log(const std::string& service) const {
        return admin(HttpMethod::Get, "/log/" + service);
    }
    void reset() const { (void)admin(HttpMethod::Post, "/reset", nlohmann::json::object()); }
    void configure(const std::string& service, const nlohmann::json& settings) const {
        (void)admin(HttpMethod::Post, "/config/" + service, settings);
    }
    // Runs a command of `service` (e.g. keygen's seed_license, clock, fail, state) and
    // returns its result.
    [[nodiscard]] nlohmann::json control(const std::string& service, const std::string& command,
                                         const nlohmann::json& arguments = nlohmann::json::object()) const {
        return admin(HttpMethod::Post, "/control/" + service + "/" + command, arguments);
    }
    // Makes `path` of `service` answer with the scripted reply; null drops the route.
    void route(const std::string& service, const std::string& path, const nlohmann::json& reply) const {
        configure(service, {{"routes", {{path, reply}}}});
    }

private:
    static std::string source_dir() {
        if (const char* dir = std::getenv("QLM_SOURCE_DIR"); dir != nullptr && dir[0] != '\0') return dir;
        return DORV_SOURCE_DIR;
    }

    [[nodiscard]] nlohmann::json admin(HttpMethod method, const std::string& path,
                                       const nlohmann::json& body = nullptr) const {
        trust();
        auto agent = HttpAgent::create(std::chrono::seconds(30));
        if (!agent) return nullptr;
        HttpRequest request;
        request.method = method;
        request.url = admin_url_ + path;
        request.headers = {{"Content-Type", "application/json"}};
        if (!body.is_null()) request.body = body.dump();
        auto answer = agent->send(request);
        EXPECT_TRUE(answer.has_value()) << "admin request failed: " << (answer ? "" : answer.error().display());
        if (!answer) return nullptr;
        EXPECT_EQ(answer->status, 200) << answer->body;
        return nlohmann::json::parse(answer->body, nullptr, false);
    }

#ifdef _WIN32
    void start(const std::vector<std::string>& /*services*/) {
        error_ = "the stand-in services start as a POSIX child process, which this Windows test binary cannot run";
    }
#else
    void start(const std::vector<std::string>& services) {
        std::string joined;
        for (const auto& name : services) joined += (joined.empty() ? "" : ",") + name;
        const char* python_env = std::getenv("QLM_PYTHON");
        std::string python = python_env != nullptr && python_env[0] != '\0' ? python_env : "python3";
        std::vector<std::string> args{python, "-m", "testing.standins", "--watch-stdin", "--services", joined};
        std::string command;
        for (const auto& arg : args) command += (command.empty() ? "" : " ") + arg;

        char stderr_template[] = "/tmp/dorv-standins-stderr-XXXXXX";
        int stderr_fd = ::mkstemp(stderr_template);
        stderr_path_ = stderr_template;
        int in_pipe[2];
        int out_pipe[2];
        if (stderr_fd < 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
            error_ = "could not create pipes for the stand-in services";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
        std::string dir = source_dir();
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int spawned = ::posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        ::close(stderr_fd);
        stdin_fd_ = in_pipe[1];
        if (spawned != 0) {
            pid_ = -1;
            ::close(out_pipe[0]);
            error_ = "could not run `" + python + "` to start the stand-in services: " + std::strerror(spawned) +
                     ". Install python3 and the packages of python/tests/requirements.txt.";
            return;
        }
        read_banner(out_pipe[0], command);
        ::close(out_pipe[0]);
    }

    void read_banner(int fd, const std::string& command) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        std::string pending;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 250) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::istringstream line(pending.substr(0, end));
                pending.erase(0, end + 1);
                std::string word;
                line >> word;
                if (word == "ca") {
                    line >> ca_path_;
                } else if (word == "service") {
                    std::string name, url;
                    line >> name >> url;
                    urls_[name] = url;
                } else if (word == "moved") {
                    std::string registry_address, address;
                    line >> registry_address >> address;
                    if (!moved_.empty()) moved_ += ',';
                    moved_.append(registry_address).append("=").append(address);
                } else if (word == "admin") {
                    line >> admin_url_;
                } else if (word == "ready") {
                    return;
                }
            }
        }
        std::ifstream stderr_file(stderr_path_);
        std::stringstream stderr_text;
        stderr_text << stderr_file.rdbuf();
        error_ = "the stand-in services did not start (`" + command + "` in " + source_dir() +
                 "). They need python3 with the packages of python/tests/requirements.txt " +
                 "(cryptography). Their error output:\n" + stderr_text.str();
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
#endif
    std::string stderr_path_;
    std::string ca_path_;
    std::string admin_url_;
    std::map<std::string, std::string> urls_;
    // QLM_STANDIN_ADDRESSES for these services.
    std::string moved_;
    std::string error_;
};

// Environment changes undone when the scope ends, in reverse order.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : std::views::reverse(saved_)) {
            set_environment(name.c_str(), value ? value->c_str() : nullptr);
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        set_environment(name.c_str(), value.c_str());
    }
    void unset(const std::string& name) {
        save(name);
        set_environment(name.c_str(), nullptr);
    }
    // The machine's own proxy settings must not reach the stand-ins' exchanges.
    void unset_proxy_variables() {
        for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                 "NO_PROXY", "no_proxy"}) {
            unset(name);
        }
    }

private:
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One stand-in process per set of services for the whole test binary, started on
// first use.
inline StandinProcess& shared_standins(const std::vector<std::string>& services) {
    static std::map<std::vector<std::string>, std::unique_ptr<StandinProcess>> running;
    auto& slot = running[services];
    if (!slot) slot = std::make_unique<StandinProcess>(services);
    return *slot;
}

}  // namespace dorv::testing
