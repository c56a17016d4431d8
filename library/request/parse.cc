// Parsing and checking of the search request (contracts in parse.h).
#include "library/request/parse.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/analysis/analyzer.h"
#include "engine/util/json.h"
#include "library/message_language.h"
#include "library/message_schema.h"

namespace zelse {
namespace {

// The largest count of milliseconds that fits 13 digits. Every accepted bound therefore pads to
// exactly 13 characters, and text order matches time order.
constexpr std::int64_t kMaxDateMs = 9999999999999;

[[noreturn]] void invalid(const std::string& member, const std::string& problem) {
  // Every check fails in one shape: the member's name in quotes, then the problem, as in
  // "\"limit\": must be a whole number".
  throw RequestError(kRequestInvalid, "\"" + member + "\": " + problem);
}

// JSON's name for the type of `item`, for messages.
const char* type_name(const cJSON* item) {
  if (cJSON_IsString(item)) return "a string";
  if (cJSON_IsNumber(item)) return "a number";
  if (cJSON_IsBool(item)) return "a boolean";
  if (cJSON_IsArray(item)) return "an array";
  if (cJSON_IsObject(item)) return "an object";
  // Anything that is none of the above, cJSON null included, is reported as "null".
  return "null";
}

std::string string_of(const cJSON* item, const std::string& member) {
  if (!cJSON_IsString(item)) invalid(member, std::string("must be a string, not ") + type_name(item));
  const std::string_view s(item->valuestring);
  // cJSON turns a lone surrogate escape into bytes that are not UTF-8.
  if (!engine::valid_utf8(s)) throw RequestError(kRequestUnparsable, "\"" + member + "\": not UTF-8");
  return std::string(s);
}

// A string, or an array of strings (at least `min` of them).
std::vector<std::string> strings_of(const cJSON* item, const std::string& member, std::size_t min) {
  // A lone string counts as a list of one, so it passes a `min` of 1. An empty array fails with
  // `min` 1 and is accepted with 0 (filters, languages).
  if (cJSON_IsString(item)) return {string_of(item, member)};
  if (!cJSON_IsArray(item))
    invalid(member, std::string("must be a string or an array of strings, not ") + type_name(item));
  std::vector<std::string> out;
  for (const cJSON* e = item->child; e != nullptr; e = e->next) {
    if (!cJSON_IsString(e)) invalid(member, std::string("array holds ") + type_name(e) + ", not only strings");
    out.push_back(string_of(e, member));
  }
  if (out.size() < min) invalid(member, "must name at least one value");
  return out;
}

// One of `choices`, as its index.
int choice_of(const cJSON* item, const std::string& member, std::initializer_list<const char*> choices) {
  const std::string s = string_of(item, member);
  int i = 0;
  std::string listed;
  for (const char* c : choices) {
    if (s == c) return i;
    // Builds the list of choices for the error message as it goes. The index returned is the
    // position in `choices`, and callers cast it to an enum whose order must match ("none" gives
    // 2).
    listed += (i++ ? ", \"" : "\"") + std::string(c) + "\"";
  }
  invalid(member, "unknown value \"" + s + "\" (expected one of " + listed + ")");
}

// A whole number within [min, max].
std::int64_t integer_of(const cJSON* item, const std::string& member, std::int64_t min, std::int64_t max) {
  if (!cJSON_IsNumber(item)) invalid(member, std::string("must be a number, not ") + type_name(item));
  const double v = item->valuedouble;
  // Rejects fractions such as 2.5 before the range check.
  if (v != std::floor(v)) invalid(member, "must be a whole number");
  // Written as a negation, so that a value no comparison holds for is also rejected.
  if (!(v >= static_cast<double>(min) && v <= static_cast<double>(max)))
    invalid(member, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  // Exact: `v` is now a whole number within the range.
  return static_cast<std::int64_t>(v);
}

// Indexed fields of the schema, each once, in the order given.
std::vector<std::string> fields_of(const cJSON* item, const std::string& member, const engine::Schema& schema) {
  std::vector<std::string> out;
  for (std::string& name : strings_of(item, member, 1)) {
    const engine::FieldType* type = schema.Fetch_Type(name);
    // The library's own fields are searched through the words (emoji), never named.
    if (type == nullptr || !type->Indexed() || is_own_field(name))
      invalid(member, "unknown or unsearchable field \"" + name + "\"");
    // A name given twice is dropped silently; its first occurrence keeps its place.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

std::string digits13(std::int64_t ms) {
  std::string s = std::to_string(ms);
  // Left-pads with zeros to 13 characters: 42 becomes "0000000000042". Callers keep `ms` within
  // 0..kMaxDateMs, so the count of zeros is never negative.
  return std::string(13 - s.size(), '0') + s;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the end of the counted year.
  y -= m <= 2;
  // Floor division, so negative years also land in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The day of the year counted from 1 March. For January (m = 1) it is (153 * 10 + 2) / 5 + d -
  // 1, so day 1 is 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for the epoch day (1970, 1, 1): y = 1969, era 4, yoe 369, doy 306, doe 134685 + 92 - 3 +
  // 306 = 135080. 4 * 146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule: a year divisible by 100 is a leap year only when it is also divisible by
  // 400.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM[:SS[.fff...]](Z|+HH:MM|-HH:MM|+HHMM|-HHMM)";
// "t" or a space may stand for "T" and "z" for "Z".
bool iso_date_time(std::string_view s, std::int64_t* ms) {
  std::size_t i = 0;
  // Reads exactly `width` digits at `i` and advances only on success. On failure `*out` may be
  // left unset, but the whole parse fails then.
  auto number = [&](std::size_t width, int* out) {
    if (i + width > s.size() || !all_digits(s.substr(i, width))) return false;
    *out = 0;
    for (std::size_t k = 0; k < width; ++k) *out = *out * 10 + (s[i + k] - '0');
    i += width;
    return true;
  };
  // Consumes one character when it is any of `any_of`.
  auto literal = [&](std::string_view any_of) {
    if (i >= s.size() || any_of.find(s[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  };
  // Seconds and milliseconds default to 0 because both are optional.
  int year, month, day, hour, minute, second = 0, millis = 0;
  if (!number(4, &year) || !literal("-") || !number(2, &month) || !literal("-") || !number(2, &day) ||
      !literal("Tt ") || !number(2, &hour) || !literal(":") || !number(2, &minute))
    return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!number(2, &second)) return false;
    // A period or a comma may start the fraction, and it may have any number of digits, but at
    // least one.
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      const std::size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      if (i == start) return false;
      const std::string_view frac = s.substr(start, i - start);
      // Keeps the first three fraction digits, padding with zeros and ignoring the rest: ".5"
      // gives 500, ".1239" gives 123.
      for (std::size_t k = 0; k < 3; ++k) millis = millis * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    }
  }
  int offset_minutes = 0;
  if (literal("Zz")) {
    // UTC
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const int sign = s[i++] == '-' ? -1 : 1;
    int oh, om;
    if (!number(2, &oh)) return false;
    // The colon is optional: "+05:30" and "+0530" both give 330 minutes.
    if (i < s.size() && s[i] == ':') ++i;
    // The hour and minute of the offset are range-checked here; the clock's own are checked after
    // the parse.
    if (!number(2, &om) || oh > 23 || om > 59) return false;
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return false;  // a local time without an offset names no instant
  }
  // Any trailing character, a second offset for instance, makes the text unparsable.
  if (i != s.size()) return false;
  // Checked only after the whole text has parsed. The day must exist in its month, with leap
  // years, and a 60th second is rejected.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return false;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  *ms = ((days * 24 + hour) * 60 + minute - offset_minutes) * 60000 + second * 1000 + millis;
  return true;
}

std::string date_bound(const cJSON* item, const std::string& member) {
  // A number is milliseconds: it must be whole and within 0..kMaxDateMs, and is then padded to 13
  // digits.
  if (cJSON_IsNumber(item)) return digits13(integer_of(item, member, 0, kMaxDateMs));
  const std::string s = string_of(item, member);
  std::string out;
  if (!date_bound_from_text(s, &out))
    invalid(member, "unparsable date \"" + s +
                        "\" (expected milliseconds, 13 digits or an ISO 8601 date-time with an offset or Z)");
  return out;
}

void parse_highlight(const cJSON* item, const engine::Schema& schema, SearchRequest* r) {
  if (cJSON_IsBool(item)) {
    r->highlight = cJSON_IsTrue(item);
    return;
  }
  if (!cJSON_IsObject(item))
    invalid("highlight", std::string("must be true, false or an object, not ") + type_name(item));
  // An object turns highlighting on, even when it is empty or its members are all null.
  r->highlight = true;
  for (const cJSON* m = item->child; m != nullptr; m = m->next) {
    const std::string name = m->string;
    if (!engine::valid_utf8(name)) throw RequestError(kRequestUnparsable, "a member name is not UTF-8");
    // A null member counts as left out, just as at the top level.
    if (cJSON_IsNull(m)) continue;
    if (name == "fields") r->highlight_fields = fields_of(m, "highlight.fields", schema);
    else if (name == "offsets") r->utf16_offsets = choice_of(m, "highlight.offsets", {"utf8", "utf16"}) == 1;
    else if (name == "snippet")
      r->snippet = static_cast<std::uint32_t>(integer_of(m, "highlight.snippet", kMinSnippet, kMaxSnippet));
    else invalid("highlight", "unknown member \"" + name + "\"");
  }
}

// A field of kGroupFields.
std::string group_field_of(const cJSON* item, const std::string& member) {
  std::string name = string_of(item, member);
  // Returns the name only when it equals an entry of kGroupFields. The error message lists the
  // four names by hand.
  for (const char* f : kGroupFields)
    if (name == f) return name;
  invalid(member, "unknown field \"" + name + "\" (expected threadId, senderId, chatType or sendingApp)");
}

void parse_facets(const cJSON* item, SearchRequest* r) {
  if (!cJSON_IsArray(item)) invalid("facets", std::string("must be an array of field names, not ") + type_name(item));
  r->facets_asked = true;
  for (const cJSON* e = item->child; e != nullptr; e = e->next) {
    std::string name = group_field_of(e, "facets");
    // As a member given twice: a name asked twice is a slip, not a wish.
    if (std::find(r->facets.begin(), r->facets.end(), name) != r->facets.end())
      invalid("facets", "names \"" + name + "\" twice");
    r->facets.push_back(std::move(name));
  }
}

void parse_indexes(const cJSON* item, SearchRequest* r) {
  if (cJSON_IsString(item)) {
    // As a string, only "ram" is accepted, and index_paths stays empty.
    if (string_of(item, "indexes") != "ram")
      invalid("indexes", "must be \"ram\" or an array of one or two index paths");
    return;
  }
  if (!cJSON_IsArray(item)) invalid("indexes", std::string("must be \"ram\" or an array, not ") + type_name(item));
  r->index_paths = strings_of(item, "indexes", 1);
  // One or two paths; an empty array already failed in strings_of.
  if (r->index_paths.size() > 2) invalid("indexes", "names more than two index paths");
}

// BCP 47 tags, each kept as its primary subtag (message_language.h).
void parse_languages(const cJSON* item, SearchRequest* r) {
  // Giving this member narrows the languages, even with an empty array. languages_of then keeps
  // only the listed ones, so an empty list turns language stems off.
  r->all_languages = false;
  for (const std::string& tag : strings_of(item, "languages", 0)) {
    const std::string language = primary_language(tag);
    if (language.empty()) invalid("languages", "\"" + tag + "\" is not a language tag (BCP 47, like \"ru\" or \"pt-BR\")");
    // Tags are kept by primary subtag and only once: "pt-BR" and "pt" both add "pt".
    if (std::find(r->languages.begin(), r->languages.end(), language) == r->languages.end())
      r->languages.push_back(language);
  }
}

}  // namespace

bool date_bound_from_text(const std::string& text, std::string* out) {
  // Exactly 13 digits pass unchanged without a parse. Any other run of digits goes to the ISO
  // parser and fails there.
  if (text.size() == 13 && all_digits(text)) {
    *out = text;
    return true;
  }
  std::int64_t ms;
  // Rejects instants before the epoch and beyond 13 digits, so the padded result always has
  // exactly 13 characters.
  if (!iso_date_time(text, &ms) || ms < 0 || ms > kMaxDateMs) return false;
  *out = digits13(ms);
  return true;
}

SearchRequest parse_search_request(const char* json, const engine::Schema& schema) {
  if (json == nullptr) throw RequestError(kRequestUnparsable, "the request is NULL");
  if (!engine::valid_utf8(std::string_view(json, std::strlen(json))))
    throw RequestError(kRequestUnparsable, "the request is not UTF-8");
  // The last argument makes cJSON fail on anything after the JSON value, so trailing text is
  // unparsable rather than ignored.
  engine::JsonPtr root(cJSON_ParseWithOpts(json, nullptr, true));
  if (!root) {
    const char* at = cJSON_GetErrorPtr();
    throw RequestError(kRequestUnparsable,
                       at == nullptr ? std::string("the request is not JSON")
                                     : "the request is not JSON (error at byte " + std::to_string(at - json) + ")");
  }
  if (!cJSON_IsObject(root.get()))
    throw RequestError(kRequestInvalid, std::string("the request must be a JSON object, not ") + type_name(root.get()));

  SearchRequest r;
  // The defaults come first; each member given below overrides one of them.
  r.fields = {field::kText, field::kTags, field::kFilename, field::kFiletype};
  r.highlight_fields = {field::kText};
  r.after = "0000000000000";
  r.before = "9999999999999";
  // The filter members: each is kept with its list of values under the field's own name.
  static const char* const kFilters[] = {field::kSenderId,   field::kThreadId, field::kChatType, field::kSendingApp,
                                         field::kSenderType, field::kHasfiles, field::kIsPublic};
  std::vector<std::string> seen;
  for (const cJSON* m = root->child; m != nullptr; m = m->next) {
    const std::string name = m->string;
    if (!engine::valid_utf8(name)) throw RequestError(kRequestUnparsable, "a member name is not UTF-8");
    // The name is recorded before the null check, so a member given once as null and again with a
    // value is also "given twice".
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) invalid(name, "given twice");
    seen.push_back(name);
    if (cJSON_IsNull(m)) continue;  // null stands for a member left out
    if (name == "text") {
      r.text = string_of(m, name);
    } else if (name == "prefix") {
      r.prefix = static_cast<SearchRequest::Prefix>(choice_of(m, name, {"last", "all", "none"}));
    } else if (name == "match") {
      r.match = static_cast<SearchRequest::Match>(choice_of(m, name, {"words", "inside"}));
    } else if (name == "syntax") {
      r.syntax = static_cast<SearchRequest::Syntax>(choice_of(m, name, {"words", "query"}));
    } else if (name == "fields") {
      r.fields = fields_of(m, name, schema);
    } else if (std::find_if(std::begin(kFilters), std::end(kFilters), [&](const char* f) { return name == f; }) !=
               std::end(kFilters)) {
      // With `min` 0, an empty array is kept as a filter that has no values.
      r.filters.emplace_back(name, strings_of(m, name, 0));
    } else if (name == "after") {
      r.after = date_bound(m, name);
    } else if (name == "before") {
      r.before = date_bound(m, name);
    } else if (name == "sort") {
      // The sort orders of get_sort_spec: 0 relevance, 1 newest, 2 oldest.
      r.sort_order = choice_of(m, name, {"relevance", "newest", "oldest"});
    } else if (name == "offset") {
      // Capped at INT32_MAX even though it is stored as unsigned.
      r.offset = static_cast<std::uint32_t>(integer_of(m, name, 0, INT32_MAX));
    } else if (name == "limit") {
      // The limit is capped by kMaxLimit; 0 is accepted.
      r.limit = static_cast<std::uint32_t>(integer_of(m, name, 0, kMaxLimit));
    } else if (name == "highlight") {
      parse_highlight(m, schema, &r);
    } else if (name == "indexes") {
      parse_indexes(m, &r);
    } else if (name == "typos") {
      r.typos = choice_of(m, name, {"off", "auto"}) == 1;
    } else if (name == "languages") {
      parse_languages(m, &r);
    } else if (name == "group") {
      r.group = group_field_of(m, name);
    } else if (name == "facets") {
      parse_facets(m, &r);
    } else {
      // A misspelt member fails the whole request rather than being ignored.
      invalid(name, "unknown member");
    }
  }
  return r;
}

}  // namespace zelse
