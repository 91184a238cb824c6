/*
 * Implements the bit set of sign-in and share error kinds and the share status model built on it.
 * ShareStatus keeps the state and the error set. becomeReady and checkSignedIn throw KXException
 * while any kind other than kekNoConnection is present, and clearFailedAttempts drops every kind
 * but that one. chooseGlyph maps state, errors and progress to a glyph with an optional hold,
 * which showGlyph honours against a millisecond tick.
 */
#include "editor/share_status.h"

#include <algorithm>
#include <cmath>

namespace inkory {

KXErrorSet KXErrorSet::with(KXErrorKind kind) const
{
  // Kinds outside 0..31 have no bit, so the set comes back unchanged.
  if (kind < 0 || kind >= 32)
    return *this;
  return KXErrorSet(bits_ | (1u << unsigned(kind)));
}

KXErrorSet KXErrorSet::without(KXErrorKind kind) const
{
  if (kind < 0 || kind >= 32)
    return *this;
  return KXErrorSet(bits_ & ~(1u << unsigned(kind)));
}

bool KXErrorSet::onlyNoConnection() const
{
  // Masks off the kekNoConnection bit; any bit left means another kind is present.
  return (bits_ & ~(1u << unsigned(kekNoConnection))) == 0;
}

std::string KXErrorSet::names() const
{
  std::string text;
  for (int kind = 0; kind < 32; ++kind) {
    if (!has(KXErrorKind(kind)))
      continue;
    if (!text.empty())
      text += ", ";
    text += std::string(shortName(KXErrorKind(kind)));
  }
  return text;
}

void ShareStatus::clearFailedAttempts()
{
  // Keeps only the kekNoConnection bit, so a set holding kind 2 and kekNoConnection keeps just
  // kekNoConnection.
  errors_ = KXErrorSet(errors_.bits() & (1u << unsigned(kekNoConnection)));
}

void ShareStatus::becomeReady()
{
  // The state is set only after the check passes, so a throw leaves it unchanged.
  if (!errors_.onlyNoConnection())
    throw KXException(std::string("Invalid Ready"));
  state_ = kxsReady;
}

void ShareStatus::checkSignedIn() const
{
  if (!errors_.onlyNoConnection())
    throw KXException(std::string("Invalid Authenticate"));
}

std::string ShareStatus::hint() const
{
  std::string text(shortName(state_));
  if (!errors_.empty())
    text += "\r\nError: " + errors_.names();
  return text;
}

int ShareStatus::progressGlyph(float progress)
{
  // Progress 0.5 gives 4.5, which rounds half to even to 4, and 1.0 gives 9, so uploads show
  // glyphs 0..9.
  const float steps = progress * 9.0f;
  return int(std::nearbyintf(steps));
}

GlyphChoice ShareStatus::chooseGlyph(bool lastShareFailed, float progress) const
{
  // Order matters: a failed share and the finished and can-not-add states win over a missing
  // connection.
  if (lastShareFailed)
    return {kShareGlyphIdle, 0};
  if (state_ == kxsUploadFinished)
    return {kShareGlyphFinished, 2000};
  if (state_ == kxsCanNotAddUpload)
    return {kShareGlyphIdle, 2000};
  if (errors_.has(kekNoConnection))
    return {kShareGlyphNoConnection, 0};
  switch (state_) {
  case kxsPreparing:
    return {kShareGlyphPreparing, 0};
  case kxsNeedAuthentication:
    return {kShareGlyphSignInNeeded, 0};
  case kxsWaitingForAuthenticationResponse:
    return {kShareGlyphWaitingForBrowser, 0};
  case kxsAuthenticating:
    return {kShareGlyphCheckingSignIn, 0};
  case kxsReady:
    return {kShareGlyphReady, 0};
  case kxsInitializingUpload:
  case kxsUploadChecked:
    return {kShareGlyphStarting, 0};
  case kxsPreparingUpload:
  case kxsUploading:
    return {progressGlyph(progress), 0};
  default:
    return {kShareGlyphIdle, 0};
  }
}

void ShareStatus::showGlyph(GlyphChoice choice, std::uint64_t tick)
{
  // While an earlier choice is held, later ones are dropped until the tick reaches holdUntil_.
  if (tick < holdUntil_)
    return;
  // setGlyph clears the hold, so the new hold is set after it; a negative hold counts as none.
  setGlyph(choice.index);
  holdUntil_ = tick + std::uint64_t(std::max(choice.holdMs, 0));
}

void ShareStatus::setGlyph(int index)
{
  holdUntil_ = 0;
  glyph_ = std::clamp(index, 0, kShareGlyphCount - 1);
}

}  // namespace inkory
