// The one exception type of storage/. Its operations answer the failures a
// caller can act on with result codes (container codes, folder codes); what
// is left, a path past the 511-byte limit or a loaded tree that cannot be
// mounted, is thrown as a StorageError. Messages name the path or file
// concerned and never hold key material. Errors of the engine's folders that
// storage writes through (engine::Error) pass up unchanged.
#pragma once

#include <stdexcept>

namespace zelse {

class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelse
