// How well a finished word finds the messages that hold a form of its stem
// in their own language, on a corpus of real text whose languages are known
// (bench/make_text_corpus.py: languages.tsv names each message's):
//   stem_match_bench <text corpus dir> [words per language] [seed]
// The truth, per language L that Snowball stems: for a word drawn from a
// message of L (as written, case folded), the messages of L holding a word
// whose stem in L (on the word as written, case folded) equals the word's.
// Per word, the share of those a way finds (recall) and the share of what it
// finds that holds such a form or the word itself (precision: the messages
// the `text` field's own term finds), averaged over the words. The ways:
//   text      the `text` field's term alone (English stemming)
//   fields    a field of stems per language: the message's words case
//             folded, stemmed in L, then stripped of accents
//   lexicon   no stems at ingestion: the surface words of the `text` field
//             (case folded, accents stripped, unstemmed; the index's word
//             list) whose stem in L equals the typed word's, found among
//             the words beginning with the stem (lexicon_stem.h), matched
//             through their `text` terms in the messages of L; each
//             together with the `text` way
//   naive     as lexicon, the stripped words stemmed as they are
// Messages are each counted in their file's language (the truth's); the
// words drawn are distinct, with a letter, from a fixed random seed.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <cjson/cJSON.h>

#include "bench/bench_util.h"
#include "engine/analysis/normalizer.h"
#include "engine/analysis/snowball_stemmer.h"
#include "engine/util/json.h"
#include "library/lexicon_stem.h"
#include "library/message_language.h"
#include "library/message_schema.h"

namespace {

using Ids = std::vector<std::uint32_t>;  // message numbers, ascending

struct Word {
  std::string folded;  // case folded as written
  std::string surface;  // the `text` field's surface word
  std::string term;  // the `text` field's term
};

struct Message {
  std::string language;
  std::vector<Word> words;
};

void add(std::unordered_map<std::string, Ids>& index, const std::string& key, std::uint32_t m) {
  Ids& ids = index[key];
  if (ids.empty() || ids.back() != m) ids.push_back(m);
}

const Ids& lookup(const std::unordered_map<std::string, Ids>& index, const std::string& key) {
  static const Ids none;
  auto it = index.find(key);
  return it == index.end() ? none : it->second;
}

Ids unite(const Ids& a, const Ids& b) {
  Ids out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::size_t common(const Ids& a, const Ids& b) {
  std::size_t n = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) ++i;
    else if (b[j] < a[i]) ++j;
    else ++n, ++i, ++j;
  }
  return n;
}

struct Score {
  double recall = 0, precision = 0;
  std::size_t words = 0;
  void add(const Ids& found, const Ids& truth, const Ids& itself) {
    ++words;
    recall += truth.empty() ? 1.0 : static_cast<double>(common(found, truth)) / truth.size();
    precision += found.empty() ? 1.0 : static_cast<double>(common(found, unite(truth, itself))) / found.size();
  }
  void print(const char* name) const {
    const double n = static_cast<double>(std::max<std::size_t>(words, 1));
    std::printf("  %-8s recall %6.2f%%  precision %6.2f%%\n", name, 100.0 * recall / n, 100.0 * precision / n);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <text corpus dir> [words per language] [seed]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t per_language = argc > 2 ? std::stoul(argv[2]) : 2000;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 40;

  std::unordered_map<std::string, std::string> languages;
  for (const std::string& line : bench::lines_of(dir + "/languages.tsv")) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) languages[line.substr(0, tab)] = zelse::primary_language(line.substr(tab + 1));
  }
  const auto schema = zelse::make_message_schema();
  const engine::FieldType& text_type = *schema->Fetch_Type(zelse::field::kText);
  const engine::Normalizer case_fold("", true, false);

  std::vector<Message> messages;
  for (const std::string& line : bench::lines_of(dir + "/messages.jsonl")) {
    engine::JsonPtr root(cJSON_Parse(line.c_str()));
    for (const cJSON* m = root ? root->child : nullptr; m != nullptr; m = m->next) {
      const cJSON* id = cJSON_GetObjectItemCaseSensitive(m, "messageId");
      const cJSON* text = cJSON_GetObjectItemCaseSensitive(m, "text");
      if (!cJSON_IsString(id) || !cJSON_IsString(text)) continue;
      Message msg;
      auto l = languages.find(id->valuestring);
      if (l != languages.end()) msg.language = l->second;
      const std::string_view value = text->valuestring;
      for (engine::AnalyzedToken& t : text_type.Get_Analyzer()->Analyze_With_Surface(value))
        msg.words.push_back(Word{case_fold.Normalize(value.substr(t.start, t.end - t.start)), std::move(t.surface),
                                 std::move(t.term)});
      messages.push_back(std::move(msg));
    }
  }
  std::printf("%zu messages\n", messages.size());

  // The index's sorted surface words with their terms (the whole corpus).
  std::map<std::string, std::string> surfaces;
  for (const Message& m : messages)
    for (const Word& w : m.words) surfaces.emplace(w.surface, w.term);

  std::mt19937 random(seed);
  for (const zelse::LanguageStemmer* s = zelse::kLanguageStemmers; s->language != nullptr; ++s) {
    const std::string language = s->language;
    // Messages of the language, and its words.
    std::vector<std::uint32_t> of_language;
    for (std::uint32_t i = 0; i < messages.size(); ++i)
      if (messages[i].language == language) of_language.push_back(i);
    if (of_language.empty()) continue;
    const engine::SnowballStemmer stemmer(s->algorithm);
    const zelse::LexiconStemmer lexicon_stemmer(language);
    auto stem = [&](std::string w) {
      stemmer.Stem(w);
      return w;
    };
    const engine::Normalizer strip("", false, true);
    std::unordered_map<std::string, Ids> truth, by_term, by_field_term;
    std::vector<std::string> drawn_from;
    for (std::uint32_t m : of_language)
      for (const Word& w : messages[m].words) {
        add(truth, stem(w.folded), m);
        add(by_term, w.term, m);
        add(by_field_term, strip.Normalize(stem(w.folded)), m);
        drawn_from.push_back(w.folded);
      }
    // Distinct words with a letter, drawn at random.
    std::shuffle(drawn_from.begin(), drawn_from.end(), random);
    std::unordered_set<std::string> taken;
    std::vector<const Word*> words;
    std::unordered_map<std::string, const Word*> word_of;
    for (std::uint32_t m : of_language)
      for (const Word& w : messages[m].words) word_of.emplace(w.folded, &w);
    for (const std::string& w : drawn_from) {
      if (words.size() == per_language) break;
      if (!std::any_of(w.begin(), w.end(), [](char c) { return (c & 0x80) || std::isalpha(static_cast<unsigned char>(c)); }))
        continue;
      if (taken.insert(w).second) words.push_back(word_of.at(w));
    }

    Score text, fields, lexicon, naive;
    std::size_t scanned = 0, scanned_max = 0, beyond = 0;
    std::vector<double> lexicon_ms;  // CPU per word of the lexicon way, its unions of messages included
    for (const Word* w : words) {
      const Ids& want = lookup(truth, stem(w->folded));
      const Ids& itself = lookup(by_term, w->term);
      text.add(itself, want, itself);
      fields.add(unite(itself, lookup(by_field_term, strip.Normalize(stem(w->folded)))), want, itself);

      double range_ms = 0;
      // The lexicon ways: the surface words whose stem matches, by their terms.
      auto lexicon_way = [&](bool repaired, std::size_t* words_scanned) {
        const std::string key = lexicon_stemmer.Key(w->surface, repaired);
        const std::string from = lexicon_stemmer.Range_Prefix(w->surface, key);
        std::set<std::string> terms;
        std::size_t n = 0;
        const double start = bench::thread_cpu_ms();
        for (auto it = surfaces.lower_bound(from); it != surfaces.end() && it->first.compare(0, from.size(), from) == 0;
             ++it, ++n)
          if (lexicon_stemmer.Key(it->first, repaired) == key) terms.insert(it->second);
        range_ms = bench::thread_cpu_ms() - start;
        if (words_scanned != nullptr) *words_scanned = n;
        // A range beyond the bound a search stems is left to the `text` way.
        if (n > zelse::kMaxStemRange) terms.clear();
        Ids found = itself;
        for (const std::string& t : terms) found = unite(found, lookup(by_term, t));
        return found;
      };
      std::size_t n = 0;
      lexicon.add(lexicon_way(true, &n), want, itself);
      lexicon_ms.push_back(range_ms);
      naive.add(lexicon_way(false, nullptr), want, itself);
      scanned += n;
      scanned_max = std::max(scanned_max, n);
      beyond += n > zelse::kMaxStemRange;
    }
    std::printf("%s (%s): %zu messages, %zu words; lexicon words in range per word %.0f (at most %zu; beyond %zu: %zu)\n",
                language.c_str(), s->algorithm, of_language.size(), words.size(),
                static_cast<double>(scanned) / std::max<std::size_t>(words.size(), 1), scanned_max,
                zelse::kMaxStemRange, beyond);
    std::sort(lexicon_ms.begin(), lexicon_ms.end());
    if (!lexicon_ms.empty())
      std::printf("  lexicon way per word, ms CPU (the range stemmed, as a search does): median %.3f, p99 %.3f, worst %.3f\n",
                  lexicon_ms[lexicon_ms.size() / 2], lexicon_ms[lexicon_ms.size() * 99 / 100], lexicon_ms.back());
    text.print("text");
    fields.print("fields");
    naive.print("naive");
    lexicon.print("lexicon");
  }
  return 0;
}
