#pragma once
// The two records of a share: KXShare (state, error kind, recipe URL, key, short link,
// link payload) and KXFile (the recipe: name, size, steps, part size, part names), the
// JSON forms stored for them and the JSON string escaping those forms use.
//
// Threads: the share thread writes both records; upload threads write their own entry
// of KXFile's parts; the main thread reads state, error, part counts and, from the
// running notification on, the texts. State and error are atomic; texts and the part
// list are guarded inside, so every reader sees each value either old or new, whole.

#include "sharing/kx_types.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace inkory {

// A JSON string literal (quotes included): quote and backslash escaped with a backslash;
// 8, 9, 10, 12, 13 as \b \t \n \f \r; other bytes below 32 as \u00XX (upper-case hex);
// every other byte unchanged ("/" and invalid UTF-8 included).
std::string kxJsonString(std::string_view text);

class KXShare {
public:
  KXErrorKind error() const { return error_.load(); }
  // A kind that differs from the current one also stops the share (state kssStoped).
  void setError(KXErrorKind value);
  KXShareState state() const { return state_.load(); }
  void setState(KXShareState value) { state_.store(value); }

  std::string fileName() const;
  std::string key() const;
  std::string password() const;
  std::string shortURL() const;
  // A text that differs from the current one (byte for byte) empties the link cache.
  void setFileName(const std::string &value);
  void setKey(const std::string &value);
  void setPassword(const std::string &value);
  // Written directly by the short-link step; no cache effect.
  void setShortURL(const std::string &value);

  // The link payload: raw DEFLATE (level 1) of the payload JSON, base64url without
  // padding; the password-wrapped JSON when a password is set. Empty while an error is
  // recorded. Cached until fileName, key or password change.
  std::string getLinkPayload();
  // The JSON the payload carries (exposed for tests): {"KXV":8,"FN":...,"KY":...}.
  std::string plainPayloadJSON() const;

  ~KXShare();

private:
  void changeText(std::string &field, const std::string &value);

  mutable std::mutex mutex_;
  std::atomic<KXErrorKind> error_{kekNone};
  std::string fileName_;
  std::string key_;
  std::string password_;
  std::string shortURL_;
  std::atomic<KXShareState> state_{kssPending};
  std::string linkCache_;
};

class KXFile {
public:
  std::string name() const;
  void setName(const std::string &value);
  std::int64_t size() const { return size_.load(); }
  void setSize(std::int64_t value) { size_.store(value); }
  std::vector<std::string> recipe() const;
  void setRecipe(const std::vector<std::string> &value);
  std::int64_t partSize() const { return partSize_.load(); }
  void setPartSize(std::int64_t value) { partSize_.store(value); }

  // count empty names.
  void resetParts(std::size_t count);
  // Records part index's object name; an index outside the list is ignored.
  void setPart(std::size_t index, const std::string &name);
  std::vector<std::string> parts() const;

  // Non-empty entries of the part list.
  int getUploadedCount() const;
  int getPartCount() const;

  // {"Name":...,"Size":n[,"Recipe":[...]],"PartSize":n,"Parts":[...]} without blanks.
  std::string toJSON() const;

private:
  mutable std::mutex mutex_;
  std::string name_;
  std::vector<std::string> parts_;
  std::atomic<std::int64_t> partSize_{0};
  std::vector<std::string> recipe_;
  std::atomic<std::int64_t> size_{0};
};

// {"KXV":8,"PK":...,"FN":...,"KY":...,"SHPK":...,"SHPA":...} without blanks.
std::string historyRecordJSON(const std::string &pk, const std::string &fn, const std::string &ky,
                              const std::string &shpk, const std::string &shpa);

}  // namespace inkory
