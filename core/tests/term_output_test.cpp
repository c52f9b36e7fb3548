// Whether a descriptor is a terminal, writes that reach it whole, and a prompt's
// terminal refused on anything else.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include "term_pty.hpp"
#endif

#include <string>

#include "dorv/term/output.hpp"
#include "dorv/term/terminal.hpp"

namespace dorv::term {
namespace {

// Both ends of a pipe, closed at the end of the scope.
struct PipeEnds {
    int ends[2] = {-1, -1};
    PipeEnds() {
#ifdef _WIN32
        EXPECT_EQ(::_pipe(ends, 1 << 16, _O_BINARY), 0);
#else
        EXPECT_EQ(::pipe(ends), 0);
#endif
    }
    ~PipeEnds() {
        for (int fd : ends) {
            if (fd >= 0) ::close(fd);
        }
    }
    PipeEnds(const PipeEnds&) = delete;
    PipeEnds& operator=(const PipeEnds&) = delete;
};

// The null device is a character device: the C runtime's isatty takes it for
// a console on Windows.
int open_null_device() {
#ifdef _WIN32
    return ::_open("NUL", _O_RDWR);
#else
    return ::open("/dev/null", O_RDWR);
#endif
}

TEST(TermOutput, only_a_terminal_is_one) {
    PipeEnds pipe;
    EXPECT_FALSE(is_terminal(pipe.ends[0]));
    EXPECT_FALSE(is_terminal(pipe.ends[1]));
    EXPECT_FALSE(is_terminal(-1));
    const int null_device = open_null_device();
    ASSERT_GE(null_device, 0);
    EXPECT_FALSE(is_terminal(null_device));
    ::close(null_device);
#ifndef _WIN32
    dorv::testing::PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    EXPECT_TRUE(is_terminal(pty.fds().input));
#endif
}

TEST(TermOutput, write_all_sends_the_bytes_as_given_or_says_why_not) {
    PipeEnds pipe;
    const std::string text = "caf\xc3\xa9\n\x1b[2K\r\n";
    ASSERT_TRUE(write_all(pipe.ends[1], text));
    std::string got(text.size(), '\0');
    ASSERT_EQ(::read(pipe.ends[0], got.data(), static_cast<unsigned>(got.size())), static_cast<int>(text.size()));
    EXPECT_EQ(got, text);

    // A descriptor that names nothing: the system's words and code.
    auto refused = write_all(-1, text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Bad file descriptor (os error 9)");
}

TEST(TerminalOpen, refuses_an_input_that_is_no_terminal_before_writing_anything) {
    PipeEnds output;
    PipeEnds input;
    const int null_device = open_null_device();
    ASSERT_GE(null_device, 0);
    for (const int fd : {input.ends[0], null_device}) {
        SCOPED_TRACE(fd);
        auto terminal = Terminal::open(TerminalFds{fd, output.ends[1]});
        ASSERT_FALSE(terminal.has_value());
        EXPECT_EQ(terminal.error().failure, PromptFailure::NotATerminal);
    }
    ::close(null_device);
    // Nothing reached the output: a write end closed now leaves the read at its end.
    ::close(output.ends[1]);
    output.ends[1] = -1;
    char byte = 0;
    EXPECT_EQ(::read(output.ends[0], &byte, 1), 0);
}

}  // namespace
}  // namespace dorv::term
