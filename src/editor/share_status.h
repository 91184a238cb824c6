#pragma once
// The window's own model of where sign-in and sharing stand: the application state, the
// set of error kinds left by failed sign-in and prepare attempts, and what the Share
// button shows of them (status glyph with its hold, hint text). Plain data and rules, no
// widgets; main thread only.

#include "sharing/kx_types.h"

#include <cstdint>
#include <string>

namespace inkory {

// Indices of the Share button's 20 status glyphs.
enum ShareGlyph : int {
  kShareGlyphFinished = 10,
  kShareGlyphReady = 11,
  kShareGlyphPreparing = 13,
  kShareGlyphIdle = 14,
  kShareGlyphNoConnection = 15,
  kShareGlyphSignInNeeded = 16,
  kShareGlyphWaitingForBrowser = 17,
  kShareGlyphCheckingSignIn = 18,
  kShareGlyphStarting = 19,
};
inline constexpr int kShareGlyphCount = 20;

// A set of error kinds: bit n is kind n.
class KXErrorSet {
public:
  constexpr KXErrorSet() = default;
  constexpr explicit KXErrorSet(std::uint32_t bits) : bits_(bits) {}
  bool has(KXErrorKind kind) const { return kind >= 0 && kind < 32 && ((bits_ >> unsigned(kind)) & 1u); }
  KXErrorSet with(KXErrorKind kind) const;
  KXErrorSet without(KXErrorKind kind) const;
  bool empty() const { return bits_ == 0; }
  std::uint32_t bits() const { return bits_; }
  friend bool operator==(KXErrorSet a, KXErrorSet b) { return a.bits_ == b.bits_; }
  // Nothing, or kekNoConnection alone: what lets a sign-in or prepare complete.
  bool onlyNoConnection() const;
  // Short names of the kinds in ascending order, joined by ", ".
  std::string names() const;

private:
  std::uint32_t bits_ = 0;
};

struct GlyphChoice {
  int index;
  int holdMs;
};

class ShareStatus {
public:
  KXState state() const { return state_; }
  void setState(KXState value) { state_ = value; }
  KXErrorSet errors() const { return errors_; }
  void setErrors(KXErrorSet value) { errors_ = value; }
  void addError(KXErrorKind kind) { errors_ = errors_.with(kind); }
  void removeError(KXErrorKind kind) { errors_ = errors_.without(kind); }
  // After a successful sign-in check or prepare attempt: every kind of earlier failed
  // attempts goes, kekNoConnection stays when present.
  void clearFailedAttempts();

  // kxsReady, or KXException("Invalid Ready") with the state left as it was when
  // errors other than kekNoConnection remain.
  void becomeReady();
  // The consistency check of a completed sign-in: KXException("Invalid Authenticate").
  void checkSignedIn() const;

  // The state's short name, then "\r\nError: " and the error names when there are any.
  std::string hint() const;

  // The glyph for the current state: lastShareFailed when the last share request stopped
  // with an error; progress is that request's whole progress 0..1.
  GlyphChoice chooseGlyph(bool lastShareFailed, float progress) const;
  // The progress glyph: progress x 9 in single precision, rounded half to even.
  static int progressGlyph(float progress);

  // Shows a glyph unless the one on show is held: tick is the millisecond tick count.
  void showGlyph(GlyphChoice choice, std::uint64_t tick);
  // Sets a glyph at once (clamped to 0..19) and drops any hold.
  void setGlyph(int index);
  int glyph() const { return glyph_; }
  std::uint64_t holdUntil() const { return holdUntil_; }

private:
  KXState state_ = kxsNone;
  KXErrorSet errors_;
  int glyph_ = kShareGlyphIdle;
  std::uint64_t holdUntil_ = 0;
};

}  // namespace inkory
