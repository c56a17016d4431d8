// The engine's exception family. Every failure inside engine/ is thrown as
// one of these; the library's C face catches them at its boundary and turns
// them into result codes. Messages name the file or field concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or folder could not be read, written, created or renamed.
class IOError : public Error {
 public:
  using Error::Error;
};

// Stored bytes are damaged: bad checksum, truncated file, malformed metadata.
class CorruptionError : public Error {
 public:
  using Error::Error;
};

// Another indexer holds the write lock of the index.
class LockError : public Error {
 public:
  using Error::Error;
};

// A caller's argument is unusable: invalid UTF-8, unknown field, wrong type.
class InvalidArgument : public Error {
 public:
  using Error::Error;
};

// A folder is missing, or holds no committed index.
class NotFound : public Error {
 public:
  using Error::Error;
};

}  // namespace engine
