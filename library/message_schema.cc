#include "library/message_schema.h"

#include "engine/analysis/normalizer.h"
#include "engine/analysis/poly_analyzer.h"
#include "engine/analysis/regex_tokenizer.h"
#include "engine/analysis/snowball_stemmer.h"
#include "engine/analysis/standard_tokenizer.h"

namespace zelse {

std::shared_ptr<engine::Schema> make_message_schema() {
  using namespace engine;
  auto normalizer = [] { return std::make_shared<Normalizer>("", true, true); };
  AnalyzerPtr text = std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<StandardTokenizer>(), normalizer(), std::make_shared<SnowballStemmer>("en")});
  AnalyzerPtr whitespace = std::make_shared<PolyAnalyzer>(
      std::vector<AnalyzerPtr>{normalizer(), std::make_shared<RegexTokenizer>("\\S+")});
  AnalyzerPtr file_name = std::make_shared<PolyAnalyzer>(
      std::vector<AnalyzerPtr>{normalizer(), std::make_shared<RegexTokenizer>(kFileNamePattern)});

  auto string_type = [](bool indexed, bool sortable) {
    StringType t;
    t.Set_Indexed(indexed);
    t.Set_Sortable(sortable);
    return t;
  };
  auto schema = std::make_shared<Schema>();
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
  return schema;
}

}  // namespace zelse
