#include "sharing/kx_types.h"

#include <cstddef>

namespace inkory {
namespace {

constexpr std::array<std::string_view, 25> kErrorKindNames = {
    "kekNone",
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
    "kekUnavailableShortenerProvider",
};

constexpr std::array<std::string_view, 12> kShareStateNames = {
    "kssPending", "kssInitializing", "kssChecking", "kssChecked",  "kssPreparing",      "kssRunning",
    "kssPaused",  "kssStoped",       "kssFinished", "kssDeleting", "kssDeletingFailed", "kssDeletingFinished",
};

constexpr std::array<std::string_view, 7> kManagerStatusNames = {
    "kxmsNone",           "kxmsConnectionProblem", "kxmsNeedAuthentication", "kxmsReady",
    "kxmsStartingUpload", "kxmsUploading",         "kxmsUploadError",
};

constexpr std::array<std::string_view, 4> kManagerOptionNames = {
    "kmoLocalStorage",
    "kmoTestHub",
    "kmoNoEncryption",
    "kmoNoFileCompression",
};

constexpr std::array<std::string_view, 13> kStateNames = {
    "kxsNone",
    "kxsPreparing",
    "kxsNeedAuthentication",
    "kxsWaitingForAuthenticationResponse",
    "kxsAuthenticating",
    "kxsReady",
    "kxsInitializingUpload",
    "kxsPreparingUpload",
    "kxsUploadChecked",
    "kxsUploading",
    "kxsUploadFinished",
    "kxsUploadError",
    "kxsCanNotAddUpload",
};

// Values arrive from casts and stored files too, so anything outside the table is
// answered with empty text rather than read past its end.
template <std::size_t N>
std::string_view nameAt(const std::array<std::string_view, N> &names, std::int32_t value)
{
  if (value < 0 || std::size_t(value) >= N)
    return {};
  return names[std::size_t(value)];
}

template <std::size_t N>
KXErrorKind kindAt(const std::array<KXErrorKind, N> &map, int code)
{
  if (code < 0 || std::size_t(code) >= N)
    return kekUnknown;
  return map[std::size_t(code)];
}

bool isContinuationByte(char c)
{
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A valid UTF-8 character has at most three continuation bytes; a run longer than that is
// no character at all, so a cut never moves further than this.
constexpr std::size_t kMaxContinuationBytes = 3;

// The cut at `pos` moved back to the start of the character it falls in.
std::size_t boundaryAtOrBefore(std::string_view text, std::size_t pos)
{
  std::size_t p = pos;
  while (p > 0 && p < text.size() && isContinuationByte(text[p]) && pos - p < kMaxContinuationBytes)
    --p;
  return (p < text.size() && isContinuationByte(text[p])) ? pos : p;
}

// The cut at `pos` moved forward past the rest of the character it falls in.
std::size_t boundaryAtOrAfter(std::string_view text, std::size_t pos)
{
  std::size_t p = pos;
  while (p < text.size() && isContinuationByte(text[p]) && p - pos < kMaxContinuationBytes)
    ++p;
  return (p < text.size() && isContinuationByte(text[p])) ? pos : p;
}

}  // namespace

std::string_view valueName(KXErrorKind value)
{
  return nameAt(kErrorKindNames, value);
}
std::string_view valueName(KXShareState value)
{
  return nameAt(kShareStateNames, value);
}
std::string_view valueName(KXManagerStatus value)
{
  return nameAt(kManagerStatusNames, value);
}
std::string_view valueName(KXManagerOption value)
{
  return nameAt(kManagerOptionNames, value);
}
std::string_view valueName(KXState value)
{
  return nameAt(kStateNames, value);
}

std::string_view withoutPrefix(std::string_view name)
{
  std::size_t i = 0;
  while (i < name.size() && name[i] >= 'a' && name[i] <= 'z')
    ++i;
  return name.substr(i);
}

KXException::KXException(KXErrorKind kind) : std::runtime_error(std::string(shortName(kind))), kind_(kind) {}

KXException::KXException(const std::string &message) : std::runtime_error(message) {}

const std::array<std::string_view, 7> KXCompressibleExtensions = {
    "bmp", "tif", "tiff", "avi", "txt", "json", "xml",
};

const std::array<std::string_view, 17> KXCompressedExtensions = {
    "jpg", "png",  "gif", "mp3", "flac", "wma", "ogg", "mp4", "mov",
    "wmv", "webp", "mkv", "zip", "rar",  "gz",  "tar", "cab",
};

// Indexed by Network::statusToResult: 0 = 200/202, 1 = other, 2 = 404, 3 = 403,
// 4 = 500 or no connection, 5 = 401, 6 = 503. A 403 from a hub means the object was
// refused, which reads as too large rather than as a sign-in problem.
const std::array<KXErrorKind, 7> KXProviderResultMap = {
    kekNone,
    kekUnknown,
    kekFileNotFound,
    kekRequestEntityTooLarge,
    kekTemporarilyUnavailable,
    kekFailedAuthentication,
    kekTemporarilyUnavailable,
};

// Indexed by the sign-in response check's result code.
const std::array<KXErrorKind, 9> KXAuthResultMap = {
    kekNone,
    kekUnknown,
    kekInvalidInputPrivateKey,
    kekInvalidResponse,
    kekMultiPublicKeys,
    kekInvalidSignature,
    kekInvalidAddress,
    kekInvalidUserName,
    kekInvalidPrivateKey,
};

KXErrorKind providerResultToErrorKind(int code)
{
  return kindAt(KXProviderResultMap, code);
}
KXErrorKind authResultToErrorKind(int code)
{
  return kindAt(KXAuthResultMap, code);
}

std::string getProjectVendorName()
{
  return "Ostrel";
}
std::string getProjectApplicationName()
{
  return "Inkory";
}

std::string getFileTypeLabel(std::string_view fileName)
{
  // The extension is looked for only in the last path element, and a leading dot
  // (".profile") names a hidden file, not a type.
  const std::size_t separator = fileName.find_last_of("/\\");
  const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t dot = fileName.rfind('.');
  std::string label;
  if (dot != std::string_view::npos && dot > start)
    for (char c : fileName.substr(dot)) {
      if (c == '.')
        continue;
      label += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
  if (label.empty())
    return "?";
  if (label.size() > 4) {
    // Bytes, like every length here; an extension such as "ñame" keeps whole letters.
    label.resize(boundaryAtOrBefore(label, 4));
  }
  return label;
}

// Lengths count UTF-8 bytes. A cut never splits a character: the head's cut moves back
// and the tail's cut moves forward to the nearest character boundary, so the result may
// be up to three bytes shorter than the plain byte count gives. Bytes that are not
// UTF-8 are cut where they fall.
std::string shortenFileName(std::string_view fileName, std::int32_t maxLength)
{
  if (std::int64_t(fileName.size()) <= std::int64_t(maxLength))
    return std::string(fileName);

  const std::int64_t labelLength = std::int64_t(getFileTypeLabel(fileName).size());
  const std::int64_t headLength = std::int64_t(maxLength) - 10 - labelLength;
  std::size_t head = 0;
  if (headLength > 0)
    head = boundaryAtOrBefore(fileName, std::size_t(headLength));
  const std::size_t tailStart = fileName.size() <= 10 ? 0 : boundaryAtOrAfter(fileName, fileName.size() - 10);

  std::string result(fileName.substr(0, head));
  result += "...";
  result += fileName.substr(tailStart);
  return result;
}

}  // namespace inkory
