#pragma once
// The sharing engine's vocabulary: enumerations with their value names, the engine's
// exception, its limits, the extension lists that steer compression and the two tables
// that turn the identity layer's result codes into error kinds. Constants only: safe on
// every thread.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace inkory {

enum KXErrorKind : std::int32_t {
  kekNone,
  kekUnknown,
  kekEncryptError,
  kekExceedSizeLimit,
  kekFileNotFound,
  kekRequestEntityTooLarge,
  kekInvalidFile,
  kekSSLError,
  kekEmptyFile,
  kekInvalidName,
  kekInvalidProvider,
  kekUnavailableProvider,
  kekNeedAuthentication,
  kekFailedAuthentication,
  kekTemporarilyUnavailable,
  kekInvalidInputPrivateKey,
  kekInvalidResponse,
  kekMultiPublicKeys,
  kekInvalidSignature,
  kekInvalidAddress,
  kekInvalidUserName,
  kekInvalidPrivateKey,
  kekNoConnection,
  kekCanNotMakeStorageFile,
  kekUnavailableShortenerProvider,
};

enum KXShareState : std::int32_t {
  kssPending,
  kssInitializing,
  kssChecking,
  kssChecked,
  kssPreparing,
  kssRunning,
  kssPaused,
  kssStoped,
  kssFinished,
  kssDeleting,
  kssDeletingFailed,
  kssDeletingFinished,
};

enum KXManagerStatus : std::int32_t {
  kxmsNone,
  kxmsConnectionProblem,
  kxmsNeedAuthentication,
  kxmsReady,
  kxmsStartingUpload,
  kxmsUploading,
  kxmsUploadError,
};

enum KXManagerOption : std::int32_t {
  kmoLocalStorage,
  kmoTestHub,
  kmoNoEncryption,
  kmoNoFileCompression,
};

// A set of options in 32 bits: bit n is option n.
class KXManagerOptions {
public:
  constexpr KXManagerOptions() = default;
  constexpr KXManagerOptions(std::initializer_list<KXManagerOption> options)
  {
    for (KXManagerOption o : options)
      bits_ |= 1u << unsigned(o);
  }
  constexpr bool has(KXManagerOption o) const { return (bits_ >> unsigned(o)) & 1u; }
  constexpr std::uint32_t bits() const { return bits_; }

private:
  std::uint32_t bits_ = 0;
};

// Application-level state of sign-in and sharing, kept by the main window.
enum KXState : std::int32_t {
  kxsNone,
  kxsPreparing,
  kxsNeedAuthentication,
  kxsWaitingForAuthenticationResponse,
  kxsAuthenticating,
  kxsReady,
  kxsInitializingUpload,
  kxsPreparingUpload,
  kxsUploadChecked,
  kxsUploading,
  kxsUploadFinished,
  kxsUploadError,
  kxsCanNotAddUpload,
};

// Value names as written above ("kekFileNotFound"); empty text for a value outside the
// enumeration.
std::string_view valueName(KXErrorKind value);
std::string_view valueName(KXShareState value);
std::string_view valueName(KXManagerStatus value);
std::string_view valueName(KXManagerOption value);
std::string_view valueName(KXState value);
// The name without its leading run of lower-case letters a-z ("FileNotFound").
std::string_view withoutPrefix(std::string_view name);
template <class E>
std::string_view shortName(E value)
{
  return withoutPrefix(valueName(value));
}

// Raised inside the share thread with an error kind (message: the kind's short name), and
// with a message text for the main window's consistency checks (kind kekNone).
class KXException : public std::runtime_error {
public:
  explicit KXException(KXErrorKind kind);
  explicit KXException(const std::string &message);
  KXErrorKind kind() const { return kind_; }

private:
  KXErrorKind kind_ = kekNone;
};

inline constexpr std::int32_t KXShareVersion = 8;
inline constexpr std::int32_t KXMaxTries = 180;
inline constexpr std::int32_t KXUploadThreads = 4;
inline constexpr std::int32_t KXMaxFileSize = 536870912;

// Compared with a file's extension in lower case, without its dot.
extern const std::array<std::string_view, 7> KXCompressibleExtensions;
extern const std::array<std::string_view, 17> KXCompressedExtensions;

extern const std::array<KXErrorKind, 7> KXProviderResultMap;
extern const std::array<KXErrorKind, 9> KXAuthResultMap;
// The table entry at code; kekUnknown for a code outside the table.
KXErrorKind providerResultToErrorKind(int code);
KXErrorKind authResultToErrorKind(int code);

// ---- project utilities ----
std::string getProjectVendorName();       // "Ostrel"
std::string getProjectApplicationName();  // "Inkory"
// A short upper-case label of a file's type: "PNG", "JPEG", "MARK", "?" without extension.
std::string getFileTypeLabel(std::string_view fileName);
// The name shortened in the middle with "..." when longer than maxLength bytes; a cut
// never splits a UTF-8 character.
std::string shortenFileName(std::string_view fileName, std::int32_t maxLength);

}  // namespace inkory
