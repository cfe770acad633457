// A pipe's bytes: its head, and its spool to a file within a bound, in $TMPDIR.
#include "audio/byte_source.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A pipe holding size bytes of value, written by a child process, read as a ByteSource.
struct FedPipe {
    pid_t writer = -1;
    ByteSource source;
    // A child does the writing because a pipe holds far less than the megabytes some tests feed
    // it: a write from the test's own process would block with nobody reading.
    FedPipe(size_t size, uint8_t value) {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        writer = fork();
        if (writer == 0) {
            // With this copy of the read end open, the child would never see its reader go away
            // and could block in write for good.
            close(ends[0]);
            std::vector<uint8_t> chunk(1 << 16, value);
            for (size_t left = size; left > 0;) {
                size_t count = std::min(left, chunk.size());
                if (write(ends[1], chunk.data(), count) != static_cast<ssize_t>(count)) _exit(1);
                left -= count;
            }
            // _exit skips the exit handlers and stdio buffers inherited from the test process.
            _exit(0);
        }
        // The reader meets end of file only once every write end is closed, this one included.
        close(ends[1]);
        source.kind = ByteSource::Kind::pipe;
        source.fd = ends[0];
        source.owns_fd = true;
    }
    ~FedPipe() {
        // Closing comes before the wait: a writer still blocked on unread bytes is then ended by
        // the broken pipe, where waiting first would hang.
        if (source.fd >= 0) close(source.fd);
        source.fd = -1;
        waitpid(writer, nullptr, 0);
    }
};

TEST(SpoolPipe, UpToItsBoundAFileBeyondItTheReason) {
    constexpr int64_t LIMIT = 3 << 20;
    struct SpoolCase {
        const char* what;
        size_t bytes;
        bool spooled;
    } cases[] = {
        {"shorter than its head", 1000, true},
        {"longer than its head, within the bound", 2 << 20, true},
        {"exactly the bound", LIMIT, true},
        {"one byte more", LIMIT + 1, false},
    };
    for (const SpoolCase& c : cases) {
        SCOPED_TRACE(c.what);
        FedPipe pipe(c.bytes, 0x5A);
        // The head is taken out of the pipe first, so the length checked below shows that the
        // spooled file includes those bytes too.
        ASSERT_TRUE(fill_head(pipe.source));
        std::string error;
        EXPECT_EQ(spool_pipe(pipe.source, LIMIT, error), c.spooled) << error;
        if (!c.spooled) {
            EXPECT_EQ(error, PIPE_TOO_LONG);
            continue;
        }
        EXPECT_EQ(pipe.source.kind, ByteSource::Kind::file);
        EXPECT_EQ(pipe.source.length, static_cast<int64_t>(c.bytes));
        std::vector<uint8_t> last(1);
        // One byte before the end: for 1000 bytes, offset 999.
        ASSERT_EQ(seek_bytes(pipe.source, -1, SEEK_END), static_cast<int64_t>(c.bytes) - 1);
        EXPECT_EQ(read_bytes(pipe.source, last.data(), 1), 1);
        EXPECT_EQ(last[0], 0x5A);
    }
}

TEST(SpoolPipe, InTmpdirElseTmp) {
    std::string missing = testing::TempDir() + "no_such_folder_for_the_spool";
    const char* saved = std::getenv("TMPDIR");
    // Copied, since setenv may invalidate the pointer from getenv.
    std::string kept = saved ? saved : "";
    setenv("TMPDIR", missing.c_str(), 1);
    FedPipe pipe(1000, 1);
    std::string error;
    EXPECT_FALSE(spool_pipe(pipe.source, SPOOL_LIMIT_BYTES, error));
    EXPECT_EQ(error, missing + ": No such file or directory");
    // An unset TMPDIR is unset again, not left empty.
    if (saved) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(FillHead, KeepsTheFirstMegabyteToLookAt) {
    FedPipe pipe(3 << 20, 7);
    ASSERT_TRUE(fill_head(pipe.source));
    EXPECT_EQ(pipe.source.head.size(), static_cast<size_t>(PIPE_HEAD_BYTES));
    EXPECT_FALSE(pipe.source.ended);
    EXPECT_FALSE(head_holds(pipe.source, "data"));
    // Every byte fed is 7, so four in a row match.
    EXPECT_TRUE(head_holds(pipe.source, std::string(4, '\7')));
    EXPECT_TRUE(rewind_bytes(pipe.source));
}

} // namespace
