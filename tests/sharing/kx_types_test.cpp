/*
 * Checks the common sharing types: the tables that turn hub and sign-in result codes into error
 * kinds, the full and prefix-free names of every enumeration, the exception that carries a kind,
 * the fixed limits and extension lists, the option bit set, and two helpers that turn a file name
 * into a short type label or a display name cut in the middle. Name tables are checked in full and
 * just past both ends. The name helpers are checked byte by byte, so that no cut splits a UTF-8
 * character.
 */
#include "sharing/kx_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace inkory;

namespace {

TEST(KXResultMaps, EveryHubCodeAndEverySignInCodeHasItsKind)
{
  // Network::statusToResult codes: 0 = 200/202, 1 = other, 2 = 404, 3 = 403, 4 = 500 or
  // unreachable, 5 = 401, 6 = 503.
  const std::vector<KXErrorKind> provider = {kekNone,
                                             kekUnknown,
                                             kekFileNotFound,
                                             kekRequestEntityTooLarge,
                                             kekTemporarilyUnavailable,
                                             kekFailedAuthentication,
                                             kekTemporarilyUnavailable};
  // Each index goes through the map and is compared with the kind at that position, so a shifted
  // table entry fails at its own code.
  for (int code = 0; code < int(provider.size()); ++code)
    EXPECT_EQ(providerResultToErrorKind(code), provider[std::size_t(code)]) << code;

  // Index is the sign-in result code, 0 to 8.
  const std::vector<KXErrorKind> auth = {kekNone,
                                         kekUnknown,
                                         kekInvalidInputPrivateKey,
                                         kekInvalidResponse,
                                         kekMultiPublicKeys,
                                         kekInvalidSignature,
                                         kekInvalidAddress,
                                         kekInvalidUserName,
                                         kekInvalidPrivateKey};
  for (int code = 0; code < int(auth.size()); ++code)
    EXPECT_EQ(authResultToErrorKind(code), auth[std::size_t(code)]) << code;

  // Codes the tables do not hold read as unknown, never past the end.
  for (int code : {-1, 7, 9, 100, -2147483647 - 1, 2147483647})
    EXPECT_EQ(providerResultToErrorKind(code), kekUnknown) << code;
  // The sign-in table has nine entries, so 9 is its first code out of range. For the provider
  // table that code is 7.
  for (int code : {-1, 9, 10, 2147483647})
    EXPECT_EQ(authResultToErrorKind(code), kekUnknown) << code;
}

// Every enumeration's names in order, checked whole: a missing or swapped entry shifts
// every later name.
template <class E>
void expectNames(const std::vector<std::string> &names, const std::vector<std::string> &shortNames)
{
  ASSERT_EQ(names.size(), shortNames.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The cast from the index relies on each enumeration running from 0 with no gaps, which is
    // what lets one list cover all of them.
    const E value = static_cast<E>(i);
    EXPECT_EQ(valueName(value), names[i]) << i;
    EXPECT_EQ(shortName(value), shortNames[i]) << i;
  }
  // One past the last value, and -1, must give an empty name rather than a read outside the name
  // table.
  EXPECT_EQ(valueName(static_cast<E>(names.size())), "");
  EXPECT_EQ(valueName(static_cast<E>(-1)), "");
  EXPECT_EQ(shortName(static_cast<E>(names.size())), "");
}

TEST(KXValueNames, AllFiveEnumerationsWithAndWithoutPrefix)
{
  // Twenty-five error kinds, listed in the order of their numeric values.
  expectNames<KXErrorKind>({"kekNone",
                            "kekUnknown",
                            "kekEncryptError",
                            "kekExceedSizeLimit",
                            "kekFileNotFound",
                            "kekRequestEntityTooLarge",
                            "kekInvalidFile",
                            "kekSSLError",
                            "kekEmptyFile",
                            "kekInvalidName",
                            "kekInvalidProvider",
                            "kekUnavailableProvider",
                            "kekNeedAuthentication",
                            "kekFailedAuthentication",
                            "kekTemporarilyUnavailable",
                            "kekInvalidInputPrivateKey",
                            "kekInvalidResponse",
                            "kekMultiPublicKeys",
                            "kekInvalidSignature",
                            "kekInvalidAddress",
                            "kekInvalidUserName",
                            "kekInvalidPrivateKey",
                            "kekNoConnection",
                            "kekCanNotMakeStorageFile",
                            "kekUnavailableShortenerProvider"},
                           {"None",
                            "Unknown",
                            "EncryptError",
                            "ExceedSizeLimit",
                            "FileNotFound",
                            "RequestEntityTooLarge",
                            "InvalidFile",
                            "SSLError",
                            "EmptyFile",
                            "InvalidName",
                            "InvalidProvider",
                            "UnavailableProvider",
                            "NeedAuthentication",
                            "FailedAuthentication",
                            "TemporarilyUnavailable",
                            "InvalidInputPrivateKey",
                            "InvalidResponse",
                            "MultiPublicKeys",
                            "InvalidSignature",
                            "InvalidAddress",
                            "InvalidUserName",
                            "InvalidPrivateKey",
                            "NoConnection",
                            "CanNotMakeStorageFile",
                            "UnavailableShortenerProvider"});
  expectNames<KXShareState>(
      {"kssPending", "kssInitializing", "kssChecking", "kssChecked", "kssPreparing", "kssRunning", "kssPaused",
       "kssStoped", "kssFinished", "kssDeleting", "kssDeletingFailed", "kssDeletingFinished"},
      {"Pending", "Initializing", "Checking", "Checked", "Preparing", "Running", "Paused", "Stoped", "Finished",
       "Deleting", "DeletingFailed", "DeletingFinished"});
  expectNames<KXManagerStatus>(
      {"kxmsNone", "kxmsConnectionProblem", "kxmsNeedAuthentication", "kxmsReady", "kxmsStartingUpload",
       "kxmsUploading", "kxmsUploadError"},
      {"None", "ConnectionProblem", "NeedAuthentication", "Ready", "StartingUpload", "Uploading", "UploadError"});
  expectNames<KXManagerOption>({"kmoLocalStorage", "kmoTestHub", "kmoNoEncryption", "kmoNoFileCompression"},
                               {"LocalStorage", "TestHub", "NoEncryption", "NoFileCompression"});
  expectNames<KXState>(
      {"kxsNone", "kxsPreparing", "kxsNeedAuthentication", "kxsWaitingForAuthenticationResponse", "kxsAuthenticating",
       "kxsReady", "kxsInitializingUpload", "kxsPreparingUpload", "kxsUploadChecked", "kxsUploading",
       "kxsUploadFinished", "kxsUploadError", "kxsCanNotAddUpload"},
      {"None", "Preparing", "NeedAuthentication", "WaitingForAuthenticationResponse", "Authenticating", "Ready",
       "InitializingUpload", "PreparingUpload", "UploadChecked", "Uploading", "UploadFinished", "UploadError",
       "CanNotAddUpload"});
}

TEST(KXValueNames, OnlyTheLeadingLowerCaseRunIsDropped)
{
  // The leading run of lower-case letters is dropped. A name that is all lower case becomes empty,
  // one starting in upper case is unchanged, and the run stops at a digit, so "x1y" gives "1y".
  EXPECT_EQ(withoutPrefix("kekFileNotFound"), "FileNotFound");
  EXPECT_EQ(withoutPrefix("abc"), "");
  EXPECT_EQ(withoutPrefix(""), "");
  EXPECT_EQ(withoutPrefix("Ready"), "Ready");
  EXPECT_EQ(withoutPrefix("x1y"), "1y");
}

TEST(KXExceptionTest, KindGivesItsShortNameAndATextGivesNoKind)
{
  // An exception built from a kind uses the kind's short name as its message. 4 is
  // kekFileNotFound's position in the error list.
  const KXException withKind(kekFileNotFound);
  EXPECT_STREQ(withKind.what(), "FileNotFound");
  EXPECT_EQ(withKind.kind(), kekFileNotFound);
  EXPECT_EQ(int(withKind.kind()), 4);

  // An exception built from a text keeps that text as its message and reports kekNone.
  const KXException check("Invalid Ready");
  EXPECT_STREQ(check.what(), "Invalid Ready");
  EXPECT_EQ(check.kind(), kekNone);

  // Caught as what the share thread catches.
  try {
    // The message must still come through when the exception is caught by its std::exception base.
    throw KXException(kekTemporarilyUnavailable);
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "TemporarilyUnavailable");
  }
}

TEST(KXLimits, ExtensionListsAndConstants)
{
  // The lists are compared in order and in lower case. The nested loop below then checks that no
  // extension appears in both lists.
  EXPECT_EQ(std::vector<std::string_view>(KXCompressibleExtensions.begin(), KXCompressibleExtensions.end()),
            (std::vector<std::string_view>{"bmp", "tif", "tiff", "avi", "txt", "json", "xml"}));
  EXPECT_EQ(std::vector<std::string_view>(KXCompressedExtensions.begin(), KXCompressedExtensions.end()),
            (std::vector<std::string_view>{"jpg", "png", "gif", "mp3", "flac", "wma", "ogg", "mp4", "mov", "wmv",
                                           "webp", "mkv", "zip", "rar", "gz", "tar", "cab"}));
  for (auto ext : KXCompressibleExtensions)
    for (auto other : KXCompressedExtensions)
      EXPECT_NE(ext, other);
  // 8 is the KXV value written into the history records and link payloads checked in the records
  // tests.
  EXPECT_EQ(KXShareVersion, 8);
  EXPECT_EQ(KXMaxTries, 180);
  EXPECT_EQ(KXUploadThreads, 4);
  // 512 MiB, that is 536870912 bytes.
  EXPECT_EQ(KXMaxFileSize, 512 * 1024 * 1024);

  const KXManagerOptions none;
  const KXManagerOptions some{kmoTestHub, kmoNoFileCompression};
  EXPECT_EQ(none.bits(), 0u);
  // Bits follow the option positions: kmoTestHub is 1 and kmoNoFileCompression is 3, so 2 + 8 =
  // 0b1010. An empty set is 0.
  EXPECT_EQ(some.bits(), 0b1010u);
  EXPECT_TRUE(some.has(kmoTestHub));
  EXPECT_FALSE(some.has(kmoLocalStorage));
}

TEST(KXProjectNames, VendorAndApplication)
{
  EXPECT_EQ(getProjectVendorName(), "Ostrel");
  EXPECT_EQ(getProjectApplicationName(), "Inkory");
}

TEST(FileTypeLabel, ExtensionOfTheLastElementUpperCasedAndCut)
{
  // The label is the text after the last dot of the last path element, split on / or \. Only a to
  // z are upper-cased, and the label is cut to at most 4 bytes without splitting a UTF-8
  // character. No extension, a leading dot or a bare trailing dot gives "?".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.png", "PNG"},
      {"scan.jpeg", "JPEG"},
      {"archive.tar.gz", "GZ"},
      {"notes.markdown", "MARK"},
      {"README", "?"},
      {".profile", "?"},
      {"dir/.profile", "?"},
      {"dir.d/file", "?"},  // the dot belongs to the folder
      {"C:\\shots.v2\\raw", "?"},
      {"name.", "?"},                        // a bare dot leaves nothing
      {"a.Jp9", "JP9"},                      // only a to z change
      {"x.\xC3\xA9t", "\xC3\xA9T"},          // other letters stay as they are
      {"x.\xC3\xA9t\xC3\xA9", "\xC3\xA9T"},  // 5 bytes: a cut at 4 would split the last letter
      {"x.ab\xE2\x82\xAC", "AB"},            // the euro sign would be cut in two at 4 bytes
  };
  for (const auto &[name, label] : cases)
    EXPECT_EQ(getFileTypeLabel(name), label) << name;
}

// Lengths are counted in bytes, not characters, which the UTF-8 test below depends on.
TEST(ShortenFileName, CutsTheMiddleByBytes)
{
  struct Case {
    std::string name;
    int max;
    std::string result;
  };
  // In the first case, a head of 25 - 3 - 10 = 12 bytes ("holiday-phot"), then "...", then the
  // last 10 bytes ("-beach.png") make exactly 25.
  const std::vector<Case> cases = {
      {"holiday-photos-from-the-beach.png", 25, "holiday-phot...-beach.png"},
      {"screenshot-2019-06-23-final.jpeg", 25, "screenshot-...final.jpeg"},
      {"a-very-long-name-without-extension", 25, "a-very-long-na...-extension"},
      {"short.png", 25, "short.png"},
      // Exactly M stays, M + 1 is cut.
      {"abcdefghijklmnopqrstu.png", 25, "abcdefghijklmnopqrstu.png"},
      {"abcdefghijklmnopqrstuv.png", 25, "abcdefghijkl...qrstuv.png"},
      // M below 10 + L: no head at all.
      {"holiday-photos.png", 12, "...photos.png"},
      {"holiday-photos.png", 13, "...photos.png"},
      {"holiday-photos.png", 14, "h...photos.png"},
      {"abcdefghijkl", 0, "...cdefghijkl"},
      {"abc", -5, "...abc"},  // shorter than the tail: the whole name follows
  };
  for (const auto &c : cases) {
    const std::string got = shortenFileName(c.name, c.max);
    EXPECT_EQ(got, c.result) << c.name << " at " << c.max;
  }
  // Byte lengths are pinned on their own because the result is not always exactly the limit: these
  // three give 25, 24 and 27.
  EXPECT_EQ(shortenFileName("holiday-photos-from-the-beach.png", 25).size(), 25u);
  EXPECT_EQ(shortenFileName("screenshot-2019-06-23-final.jpeg", 25).size(), 24u);
  EXPECT_EQ(shortenFileName("a-very-long-name-without-extension", 25).size(), 27u);
}

// "ü" is two bytes, "€" three. Each cut that would land inside one moves to the nearest
// whole character on its own side of the "...": the head gets shorter, the tail too.
TEST(ShortenFileName, NeverSplitsAUtf8Character)
{
  const std::string u = "\xC3\xBC";         // ü
  const std::string euro = "\xE2\x82\xAC";  // €
  struct Case {
    std::string name;
    int max;
    std::string result;
  };
  // Each cut that would fall inside ü or € moves back to a character boundary, so the head or tail
  // comes out a byte or two shorter.
  const std::vector<Case> cases = {
      // Head of 25 - 10 - 3 = 12 bytes ends inside the ü at bytes 11-12.
      {"abcdefghijk" + u + "mnopqrstuvwxyz.png", 25, "abcdefghijk...uvwxyz.png"},
      // A head that ends right after a whole ü keeps it.
      {"abcdefghij" + u + "lmnopqrstuvwxyz.png", 25, "abcdefghij" + u + "...uvwxyz.png"},
      // The tail's 10 bytes would start on the third, or the second, byte of a €.
      {"abcdefghijklmnopqrstuv" + euro + "xyz12.png", 25, "abcdefghijkl...xyz12.png"},
      {"abcdefghijklmnopqrstuv" + euro + "yz12.png", 25, "abcdefghijkl...yz12.png"},
      // A tail that starts on the first byte of the € keeps it.
      {"abcdefghijklmnopqrstuvw" + euro + "yz1.png", 25, "abcdefghijkl..." + euro + "yz1.png"},
  };
  for (const auto &c : cases) {
    const std::string got = shortenFileName(c.name, c.max);
    EXPECT_EQ(got, c.result) << c.name;
    // Every character of the result is whole.
    for (std::size_t i = 0; i < got.size();) {
      // The lead byte gives the sequence length: one byte below 0x80, two below 0xE0, three below
      // 0xF0, otherwise four.
      const auto b = static_cast<unsigned char>(got[i]);
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // A lead byte of the form 10xxxxxx would mean the result starts inside a character.
      ASSERT_NE(b & 0xC0u, 0x80u) << "starts inside a character: " << got;
      // The whole sequence must fit in the result, and each byte after the lead must be a
      // continuation byte 10xxxxxx.
      ASSERT_LE(i + len, got.size()) << got;
      for (std::size_t k = 1; k < len; ++k)
        ASSERT_EQ(static_cast<unsigned char>(got[i + k]) & 0xC0u, 0x80u) << got;
      i += len;
    }
  }
  // Bytes that are not UTF-8 are cut where they fall.
  EXPECT_EQ(shortenFileName(std::string(30, '\x80'), 20), std::string(9, '\x80') + "..." + std::string(10, '\x80'));
}

}  // namespace
