#pragma once
// What the Windows sides of the seams share: UTF-8 <-> UTF-16 for the interfaces, which
// speak UTF-8, and a handle that closes itself. Plain Win32, no Qt.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

namespace inkory::win {

// UTF-16 of UTF-8 text; empty for empty or invalid text.
inline std::wstring widen(std::string_view text)
{
  if (text.empty())
    return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0)
    return {};
  std::wstring wide(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

// UTF-8 of UTF-16 text; empty for empty text or a failed conversion.
inline std::string narrow(std::wstring_view text)
{
  if (text.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return {};
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

struct HandleCloser {
  void operator()(HANDLE h) const
  {
    if (h && h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace inkory::win
