// An index folder as one fuzz input, and the re-sealing that lets damaged
// bytes reach the decoders.
//
// Bundle layout: records back to back, each
//   u8 name length, name (a relative path, "/" between components),
//   fixed32 little-endian data length, data.
// A record cut short takes whatever bytes remain; a name that is not a safe
// relative path (empty, ".", "..", other than [A-Za-z0-9._-], more than two
// components) is dropped, so a mutated bundle never writes outside its
// folder.
//
// Re-sealing undoes what checksums would otherwise catch, the way a writer
// who knows the format would: segment components given loose
// ("seg_1/postings.dat") get their XXH3 footer recomputed and are packed into
// cf.dat and cfmeta.json; components already in cf.dat get their footers
// recomputed where cfmeta.json places them; deletion files get their footer
// recomputed; the newest snapshot gets the checksums of the files it lists
// and then its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zelse::fuzz {

// Relative path -> bytes.
using IndexFiles = std::map<std::string, std::string>;

IndexFiles parse_bundle(const std::uint8_t* data, std::size_t size);
std::string write_bundle(const IndexFiles& files);
bool is_safe_relative_path(const std::string& name);

// Re-seals in place as described above. Never throws on damaged input.
void reseal_index(IndexFiles& files);

// Splits every segment's cf.dat back into loose components (the form seeds
// are kept in, so that a mutation of one component leaves the others in
// place). Segments whose cfmeta.json does not parse stay packed.
void unpack_segments(IndexFiles& files);

// Writes the files below `root` (folders created as needed).
void write_index_files(const std::string& root, const IndexFiles& files);
// Reads every regular file below `root`.
IndexFiles read_index_files(const std::string& root);

}  // namespace zelse::fuzz
