// Windows user secret box: DPAPI under the current user's logon key, with the user name
// as additional entropy, so that only the same user on the same machine can open a blob.
// The blob carries the common header (store byte "dpapi") ahead of DPAPI's own bytes.
// Plain Win32, no Qt. Link: crypt32, advapi32.
#include "platform/user_secret_box.h"

#include "platform/secret_box_format.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dpapi.h>
#include <lmcons.h>
#include <wincrypt.h>

#include <limits>

namespace inkory {

std::optional<SecretStore> UserSecretBox::storeOf(std::string_view sealed)
{
  return secretbox::storeOf(sealed);
}

namespace {

// The user name as DPAPI entropy: a blob moved to another account of the same machine
// (where an administrator could reach it) still does not open.
bool userNameEntropy(std::wstring &name)
{
  wchar_t buffer[UNLEN + 1] = {};
  DWORD size = UNLEN + 1;
  if (!GetUserNameW(buffer, &size) || size == 0)
    return false;
  name.assign(buffer, size - 1);  // size counts the terminating zero
  return !name.empty();
}

DATA_BLOB blobOf(const void *data, std::size_t size)
{
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(size);
  blob.pbData = static_cast<BYTE *>(const_cast<void *>(data));
  return blob;
}

void wipe(void *data, std::size_t size)
{
  if (data && size)
    SecureZeroMemory(data, size);
}

class DpapiUserSecretBox final : public UserSecretBox {
public:
  std::optional<std::string> seal(std::string_view plain) override
  {
    if (plain.size() > std::numeric_limits<DWORD>::max())
      return std::nullopt;
    std::wstring user;
    if (!userNameEntropy(user))
      return std::nullopt;
    DATA_BLOB in = blobOf(plain.data(), plain.size());
    DATA_BLOB entropy = blobOf(user.data(), user.size() * sizeof(wchar_t));
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Ostrel Inkory", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return std::nullopt;
    std::string sealed = secretbox::header(SecretStore::dpapi);
    sealed.append(reinterpret_cast<const char *>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return sealed;
  }

  OpenResult open(std::string_view sealed, std::string &plain) override
  {
    wipe(plain.data(), plain.size());
    plain.clear();
    if (secretbox::storeOf(sealed) != SecretStore::dpapi)
      return OpenResult::damaged;
    const std::string_view body = sealed.substr(secretbox::kHeaderSize);
    if (body.size() > std::numeric_limits<DWORD>::max())
      return OpenResult::damaged;
    std::wstring user;
    if (!userNameEntropy(user))
      return OpenResult::storeUnavailable;
    DATA_BLOB in = blobOf(body.data(), body.size());
    DATA_BLOB entropy = blobOf(user.data(), user.size() * sizeof(wchar_t));
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return OpenResult::damaged;
    plain.assign(reinterpret_cast<const char *>(out.pbData), out.cbData);
    wipe(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return OpenResult::ok;
  }
};

}  // namespace

std::unique_ptr<UserSecretBox> makeUserSecretBox(const std::string &, int)
{
  // DPAPI keeps the key itself; no folder is needed.
  return std::make_unique<DpapiUserSecretBox>();
}

}  // namespace inkory
