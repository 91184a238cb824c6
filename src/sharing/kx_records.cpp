/*
 * Builds the JSON texts of a share: kxJsonString escapes one value, compactObject joins ready-made
 * values into an object sized in advance, and the payload, password-wrapped payload and history
 * record are assembled from them. KXShare keeps its texts behind one mutex and caches the link
 * payload until a text changes or an error stops the share. KXFile keeps the recipe and the
 * per-part object names behind its own mutex. Temporary copies of key text are wiped as each
 * function leaves.
 */
#include "sharing/kx_records.h"

#include "identity/codec.h"
#include "identity/crypto.h"
#include "identity/secure_memory.h"
#include "sharing/kx_link_shortener.h"

#include <initializer_list>
#include <utility>

namespace inkory {
namespace {

// The escape of one byte, or empty text when the byte goes out unchanged.
std::string_view shortEscape(unsigned char c)
{
  switch (c) {
  case '"':
    return "\\\"";
  case '\\':
    return "\\\\";
  case 8:
    return "\\b";
  case 9:
    return "\\t";
  case 10:
    return "\\n";
  case 12:
    return "\\f";
  case 13:
    return "\\r";
  default:
    return {};
  }
}

// The exact length kxJsonString produces, quotes included, so its buffer never grows. Example:
// "a", a newline and byte 1 give 2 + 1 + 2 + 6 = 11.
std::size_t escapedLength(std::string_view text)
{
  std::size_t n = 2;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!shortEscape(c).empty())
      n += 2;
    else if (c < 32)
      n += 6;
    else
      n += 1;
  }
  return n;
}

// A JSON object of members already written as JSON values, built in one buffer of its
// final size: the records carry key text, and a buffer that grew would leave copies of
// it behind in freed memory.
std::string compactObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members)
{
  // One byte is left spare because the last member has no comma. Example: the single member KXV
  // with value 8 gives 2 + 3 + 1 + 4 = 10 for the nine characters of {"KXV":8}.
  std::size_t size = 2;
  for (const auto &[name, value] : members)
    size += name.size() + value.size() + 4;  // quotes, colon, comma
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto &[name, value] : members) {
    if (!first)
      out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
    out += value;
  }
  out += '}';
  return out;
}

std::string jsonStringArray(const std::vector<std::string> &items)
{
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += ',';
    out += kxJsonString(items[i]);
  }
  out += ']';
  return out;
}

std::string plainPayload(const std::string &fileName, const std::string &key)
{
  const std::string version = std::to_string(KXShareVersion);
  std::string fn = kxJsonString(fileName);
  std::string ky = kxJsonString(key);
  // ky holds the key as JSON text. It is wiped on return, after compactObject has copied it into
  // the result.
  WipeOnExit wipeKey(ky);
  return compactObject({{"KXV", version}, {"FN", fn}, {"KY", ky}});
}

// The payload JSON enclosed under a key made from the link password: only who knows the
// password can read where the share lies and its key.
std::string passwordWrappedPayload(const std::string &plainJSON, const std::string &password)
{
  const std::string version = std::to_string(KXShareVersion);
  // A fresh salt on each call, so the same password and payload give a different cipher each time.
  const std::string salt = Crypto::fillRandomHex(16);
  const std::string cipher =
      codec::base64urlEncode(Crypto::encryptAESWithPassword(password, salt, KXShortLinkRounds, plainJSON));
  return compactObject({{"KXV", version}, {"SL", kxJsonString(salt)}, {"CN", kxJsonString(cipher)}});
}

}  // namespace

std::string kxJsonString(std::string_view text)
{
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // escapedLength counts the same cases in the same order, so this reserve is the final size.
  out.reserve(escapedLength(text));
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const std::string_view escape = shortEscape(c);
    if (!escape.empty()) {
      out += escape;
    } else if (c < 32) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// ---- KXShare ----

KXShare::~KXShare()
{
  secureWipe(key_);
  secureWipe(password_);
  secureWipe(linkCache_);
}

void KXShare::setError(KXErrorKind value)
{
  std::lock_guard lock(mutex_);
  // Repeating the current kind changes nothing and leaves the state as it is; only a new kind
  // stops the share.
  if (error_.load() == value)
    return;
  error_.store(value);
  state_.store(kssStoped);
}

std::string KXShare::fileName() const
{
  std::lock_guard lock(mutex_);
  return fileName_;
}

std::string KXShare::key() const
{
  std::lock_guard lock(mutex_);
  return key_;
}

std::string KXShare::password() const
{
  std::lock_guard lock(mutex_);
  return password_;
}

std::string KXShare::shortURL() const
{
  std::lock_guard lock(mutex_);
  return shortURL_;
}

void KXShare::changeText(std::string &field, const std::string &value)
{
  std::lock_guard lock(mutex_);
  // An equal value leaves the cached link payload in place.
  if (field == value)
    return;
  secureWipe(field);
  field = value;
  // The old payload was built from the previous text. Emptying the cache makes getLinkPayload
  // build it again on the next call.
  secureWipe(linkCache_);
  linkCache_.clear();
}

void KXShare::setFileName(const std::string &value)
{
  changeText(fileName_, value);
}
void KXShare::setKey(const std::string &value)
{
  changeText(key_, value);
}
void KXShare::setPassword(const std::string &value)
{
  changeText(password_, value);
}

void KXShare::setShortURL(const std::string &value)
{
  std::lock_guard lock(mutex_);
  shortURL_ = value;
}

std::string KXShare::plainPayloadJSON() const
{
  std::lock_guard lock(mutex_);
  return plainPayload(fileName_, key_);
}

std::string KXShare::getLinkPayload()
{
  std::lock_guard lock(mutex_);
  // A stopped share gives out nothing, whatever was computed before.
  if (error_.load() != kekNone)
    return {};
  // An empty cache is taken as not yet built.
  if (!linkCache_.empty())
    return linkCache_;

  std::string json = plainPayload(fileName_, key_);
  WipeOnExit wipeJson(json);
  // With a password, the plain JSON is enclosed and wiped, and only the wrapped object goes on to
  // be deflated.
  if (!password_.empty()) {
    std::string wrapped = passwordWrappedPayload(json, password_);
    secureWipe(json);
    json = std::move(wrapped);
  }
  std::string deflated = codec::rawDeflate(json, 1);
  WipeOnExit wipeDeflated(deflated);
  // The deflated bytes are wiped on return. The encoded result stays in the cache until a setter
  // or the destructor wipes it.
  linkCache_ = codec::base64urlEncode(deflated);
  return linkCache_;
}

// ---- KXFile ----

std::string KXFile::name() const
{
  std::lock_guard lock(mutex_);
  return name_;
}

void KXFile::setName(const std::string &value)
{
  std::lock_guard lock(mutex_);
  name_ = value;
}

std::vector<std::string> KXFile::recipe() const
{
  std::lock_guard lock(mutex_);
  return recipe_;
}

void KXFile::setRecipe(const std::vector<std::string> &value)
{
  std::lock_guard lock(mutex_);
  recipe_ = value;
}

void KXFile::resetParts(std::size_t count)
{
  std::lock_guard lock(mutex_);
  // Every part starts with an empty name, which getUploadedCount counts as not yet stored.
  parts_.assign(count, std::string());
}

void KXFile::setPart(std::size_t index, const std::string &name)
{
  std::lock_guard lock(mutex_);
  if (index < parts_.size())
    parts_[index] = name;
}

std::vector<std::string> KXFile::parts() const
{
  std::lock_guard lock(mutex_);
  return parts_;
}

int KXFile::getUploadedCount() const
{
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const std::string &part : parts_)
    if (!part.empty())
      ++count;
  return count;
}

int KXFile::getPartCount() const
{
  std::lock_guard lock(mutex_);
  return int(parts_.size());
}

std::string KXFile::toJSON() const
{
  std::lock_guard lock(mutex_);
  std::string out = "{\"Name\":" + kxJsonString(name_);
  out += ",\"Size\":" + std::to_string(size_.load());
  // With no recipe steps the member is left out entirely rather than written as an empty array.
  if (!recipe_.empty())
    out += ",\"Recipe\":" + jsonStringArray(recipe_);
  out += ",\"PartSize\":" + std::to_string(partSize_.load());
  // Parts go out in index order, with empty names for parts not yet stored.
  out += ",\"Parts\":" + jsonStringArray(parts_);
  out += '}';
  return out;
}

// ---- share history record ----

std::string historyRecordJSON(const std::string &pk, const std::string &fn, const std::string &ky,
                              const std::string &shpk, const std::string &shpa)
{
  const std::string version = std::to_string(KXShareVersion);
  std::string pkText = kxJsonString(pk);
  std::string fnText = kxJsonString(fn);
  std::string kyText = kxJsonString(ky);
  std::string shpkText = kxJsonString(shpk);
  std::string shpaText = kxJsonString(shpa);
  WipeOnExit w1(pkText), w2(kyText), w3(shpkText), w4(shpaText);
  // The members go out in this order, each value already escaped. The wiping guards run only after
  // the result has been built from them.
  return compactObject(
      {{"KXV", version}, {"PK", pkText}, {"FN", fnText}, {"KY", kyText}, {"SHPK", shpkText}, {"SHPA", shpaText}});
}

}  // namespace inkory
