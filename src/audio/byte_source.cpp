/*
 * Gives a file, a pipe or a block of memory one way to read and seek, and offers it to libsndfile
 * as virtual I/O or to stdio as a stream. Opening settles the kind, on which read_bytes and
 * seek_bytes branch; both adapters read through them and so share one position. A pipe keeps its
 * first bytes in head for seeks back, while consumed counts what has left the descriptor.
 * spool_pipe turns a pipe into a seekable file in place, which works only until more than the head
 * has been consumed.
 */
#include "audio/byte_source.h"

#include "platform/messages/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The 2048 is fixed text, while spool_pipe takes its limit as an argument: change the two
// together.
const char PIPE_TOO_LONG[] =
    N_("not a recording libsndfile reads from a pipe within 2048 MiB; give it as a file");

namespace {

// Loops because a pipe may hand over less than asked: of 4096 bytes, perhaps 1000 and then 3096. A
// short total therefore means the end or an error, which is what the callers take it for;
// read_errno keeps the first error and tells the two apart.
int64_t read_fd(ByteSource& source, uint8_t* data, int64_t size) {
    int64_t total = 0;
    while (total < size) {
        ssize_t count = ::read(source.fd, data + total, static_cast<size_t>(size - total));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && source.read_errno == 0) source.read_errno = errno;
        if (count <= 0) break;
        total += count;
    }
    return total;
}

// Seeks before each read, so the descriptor's own offset never matters, only position counted from
// origin.
int64_t read_file(ByteSource& source, uint8_t* data, int64_t size) {
    if (::lseek(source.fd, source.origin + source.position, SEEK_SET) < 0) {
        if (source.read_errno == 0) source.read_errno = errno;
        return 0;
    }
    int64_t count = read_fd(source, data, size);
    source.position += count;
    return count;
}

int64_t read_memory(ByteSource& source, uint8_t* data, int64_t size) {
    // A seek may have put the position past the end; the clamp makes that a read of 0 bytes.
    int64_t count = std::clamp<int64_t>(source.length - source.position, 0, size);
    if (count > 0) std::memcpy(data, source.memory + source.position, static_cast<size_t>(count));
    source.position += count;
    return count;
}

// From the head while the position is in it, then from the pipe, the first bytes also kept.
int64_t read_pipe(ByteSource& source, uint8_t* data, int64_t size) {
    int64_t total = 0;
    int64_t kept = static_cast<int64_t>(source.head.size());
    if (source.position < kept) {
        total = std::min(size, kept - source.position);
        std::memcpy(data, source.head.data() + source.position, static_cast<size_t>(total));
        source.position += total;
    }
    // Fresh bytes may follow only where the position has caught up with the pipe. With 100 bytes
    // in head, all that was consumed, a read of 30 at position 90 takes 10 from head and 20 from
    // the pipe.
    if (total == size || source.ended || source.position != source.consumed) return total;
    int64_t count = read_fd(source, data + total, size - total);
    if (count < size - total) source.ended = true;
    // Head grows only while it holds everything consumed so far; otherwise the bytes added would
    // not adjoin those already kept.
    if (source.consumed == kept && kept < static_cast<int64_t>(PIPE_HEAD_BYTES)) {
        int64_t keep = std::min<int64_t>(count, PIPE_HEAD_BYTES - kept);
        source.head.insert(source.head.end(), data + total, data + total + keep);
    }
    source.consumed += count;
    source.position += count;
    return total + count;
}

int64_t target_of(const ByteSource& source, int64_t offset, int whence) {
    switch (whence) {
    case SEEK_SET:
        return offset;
    case SEEK_CUR:
        return source.position + offset;
    default: // SEEK_END of a pipe's unknown end: nowhere it can go
        return source.length < 0 ? -1 : source.length + offset;
    }
}

sf_count_t io_filelen(void* user) {
    ByteSource& source = *static_cast<ByteSource*>(user);
    // A pipe's length is unknown; libsndfile then reads its header as far as it goes, and
    // the seeks past the samples that a file's length would allow fail.
    return source.length < 0 ? SF_COUNT_MAX : source.length;
}
sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
    return seek_bytes(*static_cast<ByteSource*>(user), offset, whence);
}
sf_count_t io_read(void* data, sf_count_t size, void* user) {
    return read_bytes(*static_cast<ByteSource*>(user), data, size);
}
sf_count_t io_tell(void* user) {
    return static_cast<ByteSource*>(user)->position;
}

// An error reaches stdio as a short count or an end of file, never as -1; read_errno has the
// reason.
ssize_t stream_read(void* user, char* data, size_t size) {
    return read_bytes(*static_cast<ByteSource*>(user), data, static_cast<int64_t>(size));
}

// An unnamed file in $TMPDIR, else /tmp: gone with its descriptor.
int open_unnamed_file(std::string& error) {
    const char* variable = std::getenv("TMPDIR");
    std::string dir = variable && *variable ? variable : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/spectrel-spool-XXXXXX"; // file systems without O_TMPFILE
    // mkostemp writes the name it chose over the X's, so the unlink that follows removes that very
    // file.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(name.c_str());
        return fd;
    }
    error = dir + ": " + std::strerror(errno);
    return -1;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    // A write may take only part of the data, so the rest is offered again; size 0 succeeds at
    // once, as for an empty pipe.
    while (size > 0) {
        ssize_t count = ::write(fd, data, size);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        data += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

} // namespace

ByteSource::~ByteSource() {
    if (owns_fd && fd >= 0) ::close(fd);
}

bool open_byte_source(const std::string& path, ByteSource& source, std::string& error) {
    int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Stored before the checks below, so that on their failure the destructor closes the
    // descriptor; standard input is not owned and stays open.
    source.fd = fd;
    source.owns_fd = path != "-";
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    // A regular file starts at its current offset, which for redirected standard input need not be
    // 0: with 100 of 1000 bytes already read, origin is 100 and length 900. Whatever is not a
    // regular file is treated as a pipe.
    off_t here = S_ISREG(status.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    if (here < 0) {
        source.kind = ByteSource::Kind::pipe;
        return true;
    }
    source.kind = ByteSource::Kind::file;
    source.origin = here;
    source.length = std::max<int64_t>(status.st_size - here, 0);
    return true;
}

// Keeps the pointer, not a copy: the data must outlive the source.
void open_memory_source(const uint8_t* data, size_t size, ByteSource& source) {
    source.kind = ByteSource::Kind::memory;
    source.memory = data;
    source.length = static_cast<int64_t>(size);
}

int64_t read_bytes(ByteSource& source, void* data, int64_t size) {
    if (size <= 0) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    switch (source.kind) {
    case ByteSource::Kind::file:
        return read_file(source, bytes, size);
    case ByteSource::Kind::pipe:
        return read_pipe(source, bytes, size);
    default:
        return read_memory(source, bytes, size);
    }
}

// Files and memory accept a target past the end, where reads then give 0 bytes; a refused seek
// leaves the position as it was.
int64_t seek_bytes(ByteSource& source, int64_t offset, int whence) {
    int64_t target = target_of(source, offset, whence);
    if (target < 0) return -1;
    if (source.kind == ByteSource::Kind::pipe) {
        // A pipe cannot skip forward without consuming what a later seek back would need, so
        // it does not: libsndfile's parsers then stop at the samples instead of looking for
        // chunks behind them.
        bool kept = target <= static_cast<int64_t>(source.head.size());
        if (target > source.consumed || (target < source.consumed && !kept)) return -1;
    }
    source.position = target;
    return target;
}

// Reads ahead without moving the position, so the start of a pipe can be examined with head_holds
// and still be read from the front. False means that bytes beyond the head are already gone.
bool fill_head(ByteSource& source) {
    if (source.kind != ByteSource::Kind::pipe) return true;
    int64_t kept = static_cast<int64_t>(source.head.size());
    if (source.consumed > kept) return false;
    if (source.ended || kept >= PIPE_HEAD_BYTES) return true;
    source.head.resize(static_cast<size_t>(PIPE_HEAD_BYTES));
    int64_t count = read_fd(source, source.head.data() + kept, PIPE_HEAD_BYTES - kept);
    if (count < PIPE_HEAD_BYTES - kept) source.ended = true;
    source.head.resize(static_cast<size_t>(kept + count));
    source.consumed += count;
    return true;
}

// Finds the bytes anywhere in the head, not just at its front.
bool head_holds(const ByteSource& source, const std::string& bytes) {
    return std::search(source.head.begin(), source.head.end(), bytes.begin(), bytes.end()) !=
           source.head.end();
}

// Spooled: libsndfile needs to seek in some formats, which a pipe read from the front cannot
// give.
bool spool_pipe(ByteSource& source, int64_t limit, std::string& error) {
    if (source.kind != ByteSource::Kind::pipe) return true;
    if (source.consumed > static_cast<int64_t>(source.head.size())) return false;
    int spool_fd = open_unnamed_file(error);
    if (spool_fd < 0) return false;
    // The bytes already taken from the pipe go into the file first, then the loop appends the rest
    // in pieces of 64 KiB.
    std::vector<uint8_t> buffer = std::move(source.head);
    source.head.clear();
    int64_t total = 0;
    for (;;) {
        // Checked before writing, so the file never exceeds the limit; a total of exactly limit
        // bytes still passes.
        if (total + static_cast<int64_t>(buffer.size()) > limit) {
            error = PIPE_TOO_LONG;
            ::close(spool_fd);
            return false;
        }
        if (!write_all(spool_fd, buffer.data(), buffer.size())) {
            error = std::strerror(errno);
            ::close(spool_fd);
            return false;
        }
        total += static_cast<int64_t>(buffer.size());
        if (source.ended) break;
        buffer.resize(1 << 16);
        int64_t count = read_fd(source, buffer.data(), static_cast<int64_t>(buffer.size()));
        // A read error ends the copy just as the end of the pipe does; only read_errno shows the
        // difference.
        if (count < static_cast<int64_t>(buffer.size())) source.ended = true;
        buffer.resize(static_cast<size_t>(count));
    }
    // From here on the source is an ordinary file read from its start, and the destructor closes
    // the spool instead of the pipe.
    if (source.owns_fd) ::close(source.fd);
    source.fd = spool_fd;
    source.owns_fd = true;
    source.kind = ByteSource::Kind::file;
    source.origin = 0;
    source.length = total;
    source.position = 0;
    return true;
}

// A pipe's end shows only when a read comes up short: after exactly 100 bytes of a 100-byte pipe
// this is still false, until the next read gets 0.
bool all_bytes_read(const ByteSource& source) {
    if (source.kind == ByteSource::Kind::pipe)
        return source.ended && source.position >= source.consumed;
    return source.position >= source.length;
}

// Moves the position alone: ended and read_errno keep what earlier reads found.
bool rewind_bytes(ByteSource& source) {
    return seek_bytes(source, 0, SEEK_SET) == 0;
}

SF_VIRTUAL_IO& byte_source_io() {
    // One table serves all sources, since each callback gets its source through the user pointer;
    // the null entry is the write callback, as sources are only read.
    static SF_VIRTUAL_IO io = {io_filelen, io_seek, io_read, nullptr, io_tell};
    return io;
}

// The stream has no close function, so fclose leaves the source open, and the source must outlive
// the stream. Stdio's buffering can carry the position beyond what the stream's reader has taken.
FILE* open_byte_stream(ByteSource& source) {
    cookie_io_functions_t functions = {stream_read, nullptr, nullptr, nullptr};
    return fopencookie(&source, "rb", functions);
}
