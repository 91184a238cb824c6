/*
 * Picks out the first string value of chosen keys from the top level of a JSON object by streaming
 * the text through a SAX reader. firstStringMembers runs nlohmann's sax_parse over a FirstMembers
 * reader. The reader tracks nesting depth so that only members of the root object are matched,
 * marks a key seen at its first value of any type, and keeps the text only when that value is a
 * string. A parse error, a thrown parser exception or a root that is not an object yields
 * std::nullopt.
 */
#include "identity/crypto_json.h"

#include <nlohmann/json.hpp>

namespace inkory::detail {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
  // Different lengths can never match, and this also keeps the indexed loop inside both strings.
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A–Z are folded, by adding 32; every other byte, non-ASCII UTF-8 included, must match
    // exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

namespace {

// A SAX reader rather than a parsed object: the parsed form keeps the last of
// duplicate keys, we need the first.
class FirstMembers : public nlohmann::json_sax<nlohmann::json> {
public:
  // keys_ is held by reference, so the key list must outlive the reader; values_ starts as one
  // empty string per key, which is what an absent member returns.
  FirstMembers(const std::vector<std::string_view>& keys) : keys_(keys), values_(keys.size()), seen_(keys.size()) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& val) override { return scalar(&val); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override
  {
    // A second top-level object after the first makes the reader return false, which fails the
    // whole parse.
    if (depth_ == 0 && rootSeen_)
      return false;
    if (depth_ == 0)
      rootIsObject_ = true;
    rootSeen_ = true;
    valueStarts();
    ++depth_;
    return true;
  }
  bool end_object() override
  {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override
  {
    if (depth_ == 0)
      rootSeen_ = true;
    valueStarts();
    ++depth_;
    return true;
  }
  bool end_array() override
  {
    --depth_;
    return true;
  }
  bool key(string_t& val) override
  {
    // Reset first so a key that does not match cannot inherit the previous key's match.
    current_ = -1;
    // Depth 1 means a direct member of the root object; keys inside nested objects or arrays are
    // never matched.
    if (depth_ != 1)
      return true;
    // The !seen_ test makes a later duplicate, for example "iv" after "IV", find no slot, so the
    // first value stays.
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (!seen_[i] && equalsIgnoringAsciiCase(val, keys_[i])) {
        current_ = static_cast<int>(i);
        break;
      }
    return true;
  }
  // Returning false stops sax_parse, which then reports failure to firstStringMembers.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool isObject() const { return rootIsObject_; }
  std::vector<std::string> take() { return std::move(values_); }

private:
  bool scalar(const std::string* text)
  {
    if (depth_ == 0)
      rootSeen_ = true;
    // Any value type marks the key seen, so {"mac":1,"mac":"ab"} leaves mac as "" rather than
    // taking the later string.
    if (depth_ == 1 && current_ >= 0) {
      if (text)
        values_[current_] = *text;
      seen_[current_] = true;
    }
    current_ = -1;
    return true;
  }
  // A nested value under a wanted key still counts as that key's first occurrence.
  void valueStarts()
  {
    if (depth_ == 1 && current_ >= 0)
      seen_[current_] = true;
    current_ = -1;
  }

  const std::vector<std::string_view>& keys_;
  std::vector<std::string> values_;
  std::vector<bool> seen_;
  int depth_ = 0;
  int current_ = -1;
  bool rootSeen_ = false;
  bool rootIsObject_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> firstStringMembers(std::string_view json,
                                                           const std::vector<std::string_view>& keys)
{
  FirstMembers reader(keys);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  // The root check rejects texts that parse but are arrays, strings or numbers, such as "[]" or
  // "\"x\"".
  if (!ok || !reader.isObject())
    return std::nullopt;
  return reader.take();
}

}  // namespace inkory::detail
