// What every fuzz target shares: a private scratch folder for the process,
// the library initialised once with a known dictionary, the fixed key, the
// sample messages, and the checks a target applies to what the library
// answers. A failed check aborts, which the fuzzer and the replay driver
// both report as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ZSTD_CDict_s;
namespace engine {
class Folder;
}
struct ZSTD_DDict_s;

namespace zelse::fuzz {

// Base64 text of the 32-byte key every encrypted seed is made with (the
// bytes 0x00 .. 0x1f).
inline constexpr const char* kKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The scratch folder of this process (absolute, created on first use,
// removed with everything in it when the process exits normally).
const std::string& workspace();
// `workspace()/name`, emptied: removed if present, then created afresh.
std::string fresh_dir(const std::string& name);

// The content of the compression dictionary: renderings look like it.
std::string dictionary_text();
// Writes the dictionary into the workspace and initialises the library once;
// aborts when that fails. Returns the dictionary's path.
const std::string& init_library();
// Dictionaries made from the same file, owned by this module.
const ZSTD_CDict_s* compression_dictionary();
const ZSTD_DDict_s* decompression_dictionary();

// Empties both RAM indexes. Targets end every input with it, so that each
// input starts from the same state and leaves nothing allocated that the
// next one does not free again (libFuzzer runs its costly leak check after
// any input that does).
void reset_ram_indexes();

// Batches of sample messages (JSON arrays): dates ascending across batches,
// several languages, attachments, entities, renderings, one message without
// an id. `batch` in [0, kSampleBatches).
inline constexpr int kSampleBatches = 3;
std::string sample_messages(int batch);

// Aborts with `what` on stderr when `ok` is false.
void expect(bool ok, const char* what);

// Checks a result document of the search entry points: a JSON object whose
// "total", "returned", "more" and "messages" agree with each other and with
// the page asked for. Returns "total". `document` stays the caller's.
long check_result_document(const char* document, std::int32_t offset, std::int32_t num_wanted);

// Runs a few prefix queries on the "text" field of the index at `folder`
// (the engine's own searcher, since they read the segments' word lists);
// damage may be reported as an engine error, anything else is a finding.
void search_prefixes(const std::shared_ptr<engine::Folder>& folder);

// The file's bytes, or empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// Input bytes as a NUL-terminated text, cut at the first NUL.
std::string text_of(const std::uint8_t* data, std::size_t size);

}  // namespace zelse::fuzz
