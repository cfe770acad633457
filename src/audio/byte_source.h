// The bytes of a recording as libsndfile's virtual I/O and the tag reader take them: a file
// (also standard input redirected from one), a pipe or FIFO read once from the front, or bytes
// in memory. One struct for the three, so every reader serves them all alike.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct ByteSource {
    enum class Kind { file, pipe, memory };
    Kind kind = Kind::memory;
    int fd = -1;
    bool owns_fd = false;
    const uint8_t* memory = nullptr;
    int64_t origin = 0;  // file: the offset the recording starts at (standard input may be
                         // positioned inside a file)
    int64_t length = -1; // bytes from origin, -1 while unknown (a pipe)
    int64_t position = 0;
    // A pipe's first bytes, kept so that libsndfile may seek back into its header and the tag
    // reader may read what libsndfile's format sniffing consumed.
    std::vector<uint8_t> head;
    int64_t consumed = 0; // bytes taken from the pipe
    bool ended = false;   // the pipe's end seen
    int read_errno = 0;   // the first failed read's error

    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ~ByteSource();
};

// Opens path ("-": standard input) as a file or a pipe; false with the system's reason when
// it is missing, a directory or unreadable.
bool open_byte_source(const std::string& path, ByteSource& source, std::string& error);
void open_memory_source(const uint8_t* data, size_t size, ByteSource& source);

// Reads up to size bytes at the source's position; fewer at the end or on a read error.
int64_t read_bytes(ByteSource& source, void* data, int64_t size);
// Moves the position; -1 where the source cannot go (a pipe: forward of what it has read, or
// back before the part it has read that is not kept).
int64_t seek_bytes(ByteSource& source, int64_t offset, int whence);

// The bytes a pipe keeps at its front, for the readers that look at its first part.
constexpr int64_t PIPE_HEAD_BYTES = 1 << 20;

// Reads a pipe on into its head until the head holds PIPE_HEAD_BYTES or the pipe ends; false
// where bytes are lost already (read past the head).
bool fill_head(ByteSource& source);
// Whether the head holds the bytes.
bool head_holds(const ByteSource& source, const std::string& bytes);

// The most of a pipe that spool_pipe writes to the disk: a recording that libsndfile reads
// only from a file is longer than that only where it lasts for days; an endless stream
// stops there.
constexpr int64_t SPOOL_LIMIT_BYTES = int64_t{2048} << 20;
// The reason for a pipe longer than that (N_ marked in byte_source.cpp).
extern const char PIPE_TOO_LONG[];

// A pipe whose every consumed byte is still in its head becomes a file: the head and the rest
// of the pipe, up to limit bytes, are written to an unnamed temporary file in $TMPDIR (else
// /tmp), which then serves all reads. False when bytes are lost already, when the pipe goes
// on past limit (PIPE_TOO_LONG), or on a write error (with the reason).
bool spool_pipe(ByteSource& source, int64_t limit, std::string& error);
// Whether every byte has been read: a decoder failing then met the recording's cut end.
bool all_bytes_read(const ByteSource& source);

// Back to the first byte (for the next reader); false for a pipe that has lost bytes.
bool rewind_bytes(ByteSource& source);

// The callbacks of libsndfile's virtual I/O; the user data is the ByteSource.
SF_VIRTUAL_IO& byte_source_io();

// A stdio stream over the source from its position, for the tag reader; closing it leaves
// the source open.
FILE* open_byte_stream(ByteSource& source);
