// The Share button's model: glyph rules and their hold, the hint text, the error
// bookkeeping of sign-in and prepare attempts.
#include "editor/share_status.h"

#include <gtest/gtest.h>

namespace inkory {
namespace {

TEST(ShareStatusGlyph, RulesInOrder)
{
  struct Case {
    KXState state;
    std::uint32_t errors;
    bool failed;
    float progress;
    GlyphChoice expected;
  } cases[] = {
      {kxsNone, 0, false, 0, {14, 0}},
      {kxsPreparing, 0, false, 0, {13, 0}},
      {kxsNeedAuthentication, 0, false, 0, {16, 0}},
      {kxsWaitingForAuthenticationResponse, 0, false, 0, {17, 0}},
      {kxsAuthenticating, 0, false, 0, {18, 0}},
      {kxsReady, 0, false, 0, {11, 0}},
      {kxsInitializingUpload, 0, false, 0, {19, 0}},
      {kxsUploadChecked, 0, false, 0, {19, 0}},
      {kxsPreparingUpload, 0, false, 0.5f, {4, 0}},
      {kxsUploading, 0, false, 0.95f, {9, 0}},
      {kxsUploading, 0, false, 0.05f, {0, 0}},
      {kxsUploading, 0, false, 1.0f, {9, 0}},
      {kxsUploadError, 0, false, 0, {14, 0}},
      {kxsUploadFinished, 0, false, 0, {10, 2000}},
      {kxsCanNotAddUpload, 0, false, 0, {14, 2000}},
      // No connection wins over the state, a failed last share over everything.
      {kxsPreparing, 1u << kekNoConnection, false, 0, {15, 0}},
      {kxsUploadFinished, 1u << kekNoConnection, false, 0, {10, 2000}},
      {kxsReady, 1u << kekNoConnection, true, 0, {14, 0}},
      {kxsUploading, 0, true, 0.5f, {14, 0}},
  };
  for (const Case &c : cases) {
    ShareStatus status;
    status.setState(c.state);
    status.setErrors(KXErrorSet(c.errors));
    const GlyphChoice got = status.chooseGlyph(c.failed, c.progress);
    EXPECT_EQ(got.index, c.expected.index) << valueName(c.state) << " " << c.progress;
    EXPECT_EQ(got.holdMs, c.expected.holdMs) << valueName(c.state);
  }
}

TEST(ShareStatusGlyph, HoldAndClamp)
{
  ShareStatus status;
  status.showGlyph({10, 2000}, 1000);
  EXPECT_EQ(status.glyph(), 10);
  status.showGlyph({11, 0}, 2999);  // still held
  EXPECT_EQ(status.glyph(), 10);
  status.showGlyph({11, 0}, 3000);
  EXPECT_EQ(status.glyph(), 11);
  status.showGlyph({10, 2000}, 4000);
  status.setGlyph(25);  // a direct set drops the hold and clamps
  EXPECT_EQ(status.glyph(), 19);
  EXPECT_EQ(status.holdUntil(), 0u);
  status.setGlyph(-3);
  EXPECT_EQ(status.glyph(), 0);
}

TEST(ShareStatusHint, StateNameThenErrorsInKindOrder)
{
  ShareStatus status;
  status.setState(kxsPreparing);
  EXPECT_EQ(status.hint(), "Preparing");
  status.addError(kekFailedAuthentication);
  status.addError(kekNeedAuthentication);
  EXPECT_EQ(status.hint(), "Preparing\r\nError: NeedAuthentication, FailedAuthentication");
}

TEST(ShareStatusErrors, ReadinessAndTheBookkeepingOfAttempts)
{
  ShareStatus status;
  status.setState(kxsPreparing);
  status.addError(kekNoConnection);
  status.becomeReady();  // no connection alone never blocks
  EXPECT_EQ(status.state(), kxsReady);

  status.setState(kxsAuthenticating);
  status.addError(kekInvalidSignature);
  status.addError(kekInvalidAddress);
  EXPECT_THROW(status.checkSignedIn(), KXException);
  EXPECT_THROW(status.becomeReady(), KXException);
  EXPECT_EQ(status.state(), kxsAuthenticating);
  try {
    status.becomeReady();
  } catch (const KXException &e) {
    EXPECT_STREQ(e.what(), "Invalid Ready");
    EXPECT_EQ(e.kind(), kekNone);
  }
  // Two failed checks of different kinds, then a success: only "no connection" stays,
  // so the sign-in completes.
  status.clearFailedAttempts();
  EXPECT_EQ(status.errors(), KXErrorSet(1u << kekNoConnection));
  EXPECT_NO_THROW(status.checkSignedIn());
  status.removeError(kekUnknown);  // not in the set: nothing changes
  EXPECT_EQ(status.errors(), KXErrorSet(1u << kekNoConnection));
}

}  // namespace
}  // namespace inkory
