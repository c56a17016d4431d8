// Getting written bytes onto stable storage. Every place that syncs goes
// through these two calls, so that the one platform difference lives here:
// on macOS fsync only hands the data to the drive, whose cache may still lose
// it in a power cut; F_FULLFSYNC asks the drive to flush. Where the file
// system refuses F_FULLFSYNC (some network and FUSE mounts), fsync is the
// best there is. Elsewhere fsync reaches the disk; a file's contents need
// only fdatasync (its size included), a directory's entries fsync.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Makes the contents of the file open as `fd` durable. False with errno set
// when the system reports a failure (the data may then be lost).
bool sync_file_data(int fd);

// Makes the entries of the directory open as `fd` durable: files created,
// renamed or removed in it survive a power cut once this returns true.
bool sync_directory(int fd);

// As above for the directory at `path`, opened and closed here.
bool sync_directory(const std::string& path);

// Asks the system to start writing bytes [offset, offset + length) of the
// file open as `fd` to the disk now, without waiting: a large file written
// in one go then reaches the disk while the rest is still being produced,
// and the sync that ends it has less left to wait for. Durability still
// comes only from sync_file_data. Does nothing where the system has no such
// request; failures are ignored (the sync reports what matters).
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace engine
