// Windows side of the URL-scheme registration: the scheme's class under the user's own
// HKCU\Software\Classes, which Windows merges into HKEY_CLASSES_ROOT for this user and
// which needs no elevation. Paths are UTF-8 in the interface and UTF-16 towards the
// system. Plain Win32, no Qt. Link: advapi32.
#include "platform/url_scheme_registrar.h"

#include "platform/win/win_text.h"  // windows.h, lean

#include <string>
#include <vector>

namespace inkory {
namespace {

using win::widen;

constexpr const wchar_t *kClassKey = L"Software\\Classes\\OstrelInkory";

// Closes the key on every way out.
class Key {
public:
  Key() = default;
  ~Key()
  {
    if (key_)
      RegCloseKey(key_);
  }
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;

  // Opens subKey under parent with write access, creating it when missing.
  bool create(HKEY parent, const std::wstring &subKey)
  {
    return RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key_,
                           nullptr) == ERROR_SUCCESS;
  }

  // name nullptr sets the key's default value.
  bool setString(const wchar_t *name, const std::wstring &value)
  {
    const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes) == ERROR_SUCCESS;
  }

  HKEY get() const { return key_; }

private:
  HKEY key_ = nullptr;
};

std::wstring runningExecutable()
{
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0)
      return {};
    if (n < buffer.size())
      return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768)
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool registerPath(const std::wstring &exe)
{
  if (exe.empty())
    return false;
  {
    Key root;
    if (!root.create(HKEY_CURRENT_USER, kClassKey))
      return false;
    if (!root.setString(nullptr, L"URL:OstrelInkory Protocol") || !root.setString(L"URL Protocol", L""))
      return false;
  }
  const std::wstring shell = std::wstring(kClassKey) + L"\\shell";
  Key shellKey, openKey, commandKey;
  if (!shellKey.create(HKEY_CURRENT_USER, shell) || !openKey.create(HKEY_CURRENT_USER, shell + L"\\open") ||
      !commandKey.create(HKEY_CURRENT_USER, shell + L"\\open\\command"))
    return false;
  // Windows puts the whole URL where %1 stands; the quotes keep a path with spaces whole.
  return commandKey.setString(nullptr, L"\"" + exe + L"\" \"%1\"");
}

}  // namespace

bool registerUrlProtocol()
{
  return registerPath(runningExecutable());
}

bool registerUrlProtocolFor(const std::string &executablePath)
{
  return registerPath(widen(executablePath));
}

}  // namespace inkory
