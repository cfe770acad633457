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
    std::unique_ptr<FILE, int (*)(FILE*)> spool{nullptr, std::fclose};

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

// A pipe whose every consumed byte is still in its head becomes a file: the head and the rest
// of the pipe are written to an unnamed temporary file, which then serves all reads. False
// when bytes are lost already, or on a write error (with the reason).
bool spool_pipe(ByteSource& source, std::string& error);
// Back to the first byte (for the next reader); false for a pipe that has lost bytes.
bool rewind_bytes(ByteSource& source);

// The callbacks of libsndfile's virtual I/O; the user data is the ByteSource.
SF_VIRTUAL_IO& byte_source_io();

// A stdio stream over the source from its position, for the tag reader; closing it leaves
// the source open.
FILE* open_byte_stream(ByteSource& source);
