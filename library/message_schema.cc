/*
 * Builds the message schema and the view of it that the query language searches.
 * make_message_schema makes three analyser chains (text: standard tokenizer, normaliser, English
 * Snowball stemmer; whitespace and file name: normaliser, then a regex tokenizer). It declares the
 * eighteen message fields in the header's order, then the unstored emoji field and, when asked,
 * the unstored language field. is_own_field names those last two, and query_fields uses it to
 * strip them from a schema before a query parser sees it.
 */
#include "library/message_schema.h"

#include "engine/analysis/emoji_tokenizer.h"
#include "engine/analysis/normalizer.h"
#include "engine/analysis/poly_analyzer.h"
#include "engine/analysis/regex_tokenizer.h"
#include "engine/analysis/snowball_stemmer.h"
#include "engine/analysis/standard_tokenizer.h"

namespace zelse {

std::shared_ptr<engine::Schema> make_message_schema(bool with_own_fields) {
  using namespace engine;
  // A lambda, so that each chain gets a Normalizer of its own: every call makes a new instance.
  auto normalizer = [] { return std::make_shared<Normalizer>("", true, true); };
  AnalyzerPtr text = std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<StandardTokenizer>(), normalizer(), std::make_shared<SnowballStemmer>("en")});
  // Here the normaliser runs before the tokenizer, so the pattern splits already normalised text.
  // In `text` the tokenizer runs first.
  AnalyzerPtr whitespace = std::make_shared<PolyAnalyzer>(
      std::vector<AnalyzerPtr>{normalizer(), std::make_shared<RegexTokenizer>("\\S+")});
  AnalyzerPtr file_name = std::make_shared<PolyAnalyzer>(
      std::vector<AnalyzerPtr>{normalizer(), std::make_shared<RegexTokenizer>(kFileNamePattern)});

  // Sets both flags on a StringType and leaves storage at the type's default. Only the own fields
  // below turn storage off.
  auto string_type = [](bool indexed, bool sortable) {
    StringType t;
    t.Set_Indexed(indexed);
    t.Set_Sortable(sortable);
    return t;
  };
  auto schema = std::make_shared<Schema>();
  // Of these keyword fields, only ingestionDate is sortable: it is the field get_sort_spec sorts
  // on and get_query ranges over.
  schema->Spec_Field(field::kSenderId, string_type(true, false));
  schema->Spec_Field(field::kMessageId, string_type(true, false));
  schema->Spec_Field(field::kThreadId, string_type(true, false));
  schema->Spec_Field(field::kSendingApp, string_type(true, false));
  schema->Spec_Field(field::kIngestionDate, string_type(true, true));
  schema->Spec_Field(field::kChatType, string_type(true, false));
  schema->Spec_Field(field::kIsPublic, string_type(true, false));
  schema->Spec_Field(field::kText, FullTextType(text));
  schema->Spec_Field(field::kTags, FullTextType(whitespace));
  schema->Spec_Field(field::kEntities, string_type(false, false));
  schema->Spec_Field(field::kAttachments, string_type(false, false));
  schema->Spec_Field(field::kFilename, FullTextType(file_name));
  schema->Spec_Field(field::kFiletype, FullTextType(whitespace));
  schema->Spec_Field(field::kHasfiles, string_type(true, false));
  schema->Spec_Field(field::kSenderName, string_type(false, false));
  schema->Spec_Field(field::kSenderAvatar, string_type(false, false));
  schema->Spec_Field(field::kSenderType, string_type(true, false));
  schema->Spec_Field(field::kRenderingBlob, BlobType(true));

  // The library's own fields, none stored. The emoji field always: a text
  // that cannot hold an emoji costs ingestion one look at its bytes.
  FullTextType emoji(std::make_shared<EmojiTokenizer>());
  emoji.Set_Stored(false);
  schema->Spec_Field(field::kEmoji, emoji);
  // Without own fields, the schema ends at the emoji field, so the runtime's schema never holds
  // the language field.
  if (!with_own_fields) return schema;
  StringType language = string_type(true, false);
  language.Set_Stored(false);
  schema->Spec_Field(field::kLanguage, language);
  return schema;
}

bool is_own_field(std::string_view name) {
  return name == field::kLanguage || name == field::kEmoji;
}

// Returns the very object it was given when that object holds neither own field, so an index
// without them costs no copy.
std::shared_ptr<const engine::Schema> query_fields(const std::shared_ptr<const engine::Schema>& schema) {
  bool own = false;
  for (const std::string& name : schema->Field_Names()) own = own || is_own_field(name);
  if (!own) return schema;
  auto out = std::make_shared<engine::Schema>();
  // Copies every other field by position, with its type, keeping the relative order of the message
  // fields.
  for (std::size_t i = 0; i < schema->Num_Fields(); ++i) {
    const std::string& name = schema->Field_Names()[i];
    if (!is_own_field(name)) out->Spec_Field(name, schema->Type_At(static_cast<int>(i)));
  }
  return out;
}

}  // namespace zelse
