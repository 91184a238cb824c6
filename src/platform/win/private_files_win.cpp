// Windows side of the private files. Paths are UTF-8 in the interface and UTF-16 towards
// the system. "Owner-only" is a protected DACL that grants the current user (and the
// system account) full access and nobody else anything; checks are made on an open
// handle, so a name swapped for a link or junction in between is not followed.
// Plain Win32, no Qt. Link: advapi32, bcrypt, shell32, ole32, uuid.
#include "platform/private_files.h"

#include "platform/win/win_text.h"  // windows.h, lean

#include <aclapi.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace inkory {
namespace {

using win::Handle;
using win::narrow;
using win::widen;

// Number of random names createExclusiveFile tries; only a collision with an existing name uses up
// an attempt, any other failure ends the search at once.
constexpr int kCreateTries = 16;

bool isSeparator(wchar_t c)
{
  return c == L'\\' || c == L'/';
}

// For example "D:\work\\" becomes "D:\work", while "C:\" stays at its three characters.
std::wstring withoutTrailingSeparator(std::wstring path)
{
  // Keep "C:\" whole: it is the root, not a folder name with a separator.
  while (path.size() > 3 && isSeparator(path.back()))
    path.pop_back();
  return path;
}

// Everything before the last separator of either kind, or "." when there is none; "C:\a" gives
// "C:", and a root such as "C:\" gives "C:" as well.
std::wstring parentOf(const std::wstring &path)
{
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos)
    return L".";
  return path.substr(0, slash);
}

// Deleter for memory that Win32 hands out with LocalAlloc, such as the descriptors and SIDs made
// by the string conversion calls below.
struct LocalFreer {
  void operator()(void *p) const { LocalFree(p); }
};

// The current user's SID as text ("S-1-5-21-...").
std::wstring currentUserSid()
{
  HANDLE raw = nullptr;
  // Every failure yields an empty string, which each caller takes as "no user" and fails on.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return {};
  Handle token(raw);
  DWORD size = 0;
  // This call only reports the size the buffer needs; its failure here is expected, and a size of
  // zero means the query itself failed.
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0)
    return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(raw, TokenUser, buffer.data(), size, &size))
    return {};
  const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text))
    return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A protected DACL for the user and SYSTEM only; inherit true for folders.
std::unique_ptr<void, LocalFreer> ownerOnlyDescriptor(bool inherit)
{
  const std::wstring sid = currentUserSid();
  if (sid.empty())
    return nullptr;
  const std::wstring flags = inherit ? L"OICI" : L"";
  // "D:P" makes the DACL protected, so the parent folder's entries are not inherited; each entry
  // grants FA (all file rights), one to the user's SID and one to SY. With inherit, OICI passes
  // both entries on to files and subfolders made inside.
  const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;" + sid + L")(A;" + flags + L";FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

// Reads the owner through the handle, not the name; owner points into descriptor, which is why
// descriptor is held until the comparison is done.
bool ownedByCurrentUser(HANDLE handle)
{
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, LocalFreer> hold(descriptor);
  const std::wstring sid = currentUserSid();
  PSID user = nullptr;
  if (sid.empty() || !ConvertStringSidToSidW(sid.c_str(), &user))
    return false;
  std::unique_ptr<void, LocalFreer> holdUser(user);
  if (EqualSid(owner, user))
    return true;
  // Objects made by an elevated administrator belong to the Administrators group.
  BOOL member = FALSE;
  // An Administrators owner is accepted only while this process's token really has that group
  // enabled.
  return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) && CheckTokenMembership(nullptr, owner, &member) && member;
}

// On ERROR_PATH_NOT_FOUND the parent is created first and the folder is then tried again, so each
// missing level gets the same attributes. An existing folder is accepted as it is. The recursion
// stops with false at a parent of two characters or fewer (such as "C:") or one that no longer
// shortens.
bool makeFolders(const std::wstring &folder, SECURITY_ATTRIBUTES *attributes)
{
  if (CreateDirectoryW(folder.c_str(), attributes) || GetLastError() == ERROR_ALREADY_EXISTS)
    return true;
  if (GetLastError() != ERROR_PATH_NOT_FOUND)
    return false;
  const std::wstring parent = parentOf(folder);
  if (parent == folder || parent.size() <= 2 || !makeFolders(parent, attributes))
    return false;
  return CreateDirectoryW(folder.c_str(), attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Throws rather than returning short text; two hex digits per byte, so 8 bytes give 16 characters.
std::wstring randomHex(std::size_t bytes)
{
  unsigned char raw[32] = {};
  if (bytes > sizeof raw ||
      BCryptGenRandom(nullptr, raw, ULONG(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0 /* STATUS_SUCCESS */)
    throw std::runtime_error("no random bytes");
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  for (std::size_t i = 0; i < bytes; ++i) {
    text.push_back(digits[raw[i] >> 4]);
    text.push_back(digits[raw[i] & 15]);
  }
  return text;
}

bool nameStaysInFolder(std::string_view part)
{
  // The explicit length of 4 keeps the NUL among the refused characters; ':' keeps out drive
  // letters and alternate data streams. An empty part passes.
  return part.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

}  // namespace

bool ensurePrivateFolder(const std::string &folderIn)
{
  if (folderIn.empty())
    return false;
  // widen gives an empty string for invalid UTF-8, which the next check refuses.
  const std::wstring folder = withoutTrailingSeparator(widen(folderIn));
  if (folder.empty())
    return false;
  auto descriptor = ownerOnlyDescriptor(true);
  if (!descriptor)
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  // A folder that already existed keeps its old access list here; it is replaced at the end, once
  // the handle checks have passed.
  if (!makeFolders(folder, &attributes))
    return false;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, which is then refused.
  Handle handle(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE)
    return false;
  // The checks run on the opened handle, so they concern the very object whose access list is then
  // set.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !ownedByCurrentUser(handle.get()))
    return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into descriptor, which stays alive until the function returns.
  if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present)
    return false;
  return SetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

std::string privateTempFolder()
{
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)) || !local) {
    CoTaskMemFree(local);
    throw std::runtime_error("no local application data folder");
  }
  // The trailing separator lets callers append a file name directly.
  const std::string folder = narrow(local) + "\\Ostrel\\Inkory\\Temp\\";
  CoTaskMemFree(local);
  if (!ensurePrivateFolder(folder))
    throw std::runtime_error("no private temporary folder at " + folder);
  return folder;
}

std::FILE *createExclusiveFile(const std::string &folder, std::string_view prefix, std::string_view suffix,
                               std::string &path)
{
  // path is cleared first and set only on success, so a caller never sees a stale name.
  path.clear();
  if (folder.empty() || !nameStaysInFolder(prefix) || !nameStaysInFolder(suffix))
    return nullptr;
  // No inheritance flags, since a file has no children.
  auto descriptor = ownerOnlyDescriptor(false);
  if (!descriptor)
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  std::wstring base = widen(folder);
  if (base.empty())
    return nullptr;
  if (!isSeparator(base.back()))
    base.push_back(L'\\');
  try {
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
      // For example ".inkory-" + 16 hex digits + ".tmp".
      const std::wstring candidate = base + widen(prefix) + randomHex(8) + widen(suffix);
      // CREATE_NEW fails on any existing name, a link included.
      HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
          continue;
        return nullptr;
      }
      // Once this succeeds, the descriptor owns the handle, so the failure below closes it through
      // _close rather than CloseHandle.
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
      if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(candidate.c_str());
        return nullptr;
      }
      std::FILE *file = _fdopen(fd, "w+b");
      if (!file) {
        _close(fd);
        DeleteFileW(candidate.c_str());
        return nullptr;
      }
      path = narrow(candidate);
      return file;
    }
  } catch (const std::exception &) {
  }
  return nullptr;
}

bool writeFileAtomically(const std::string &path, std::string_view bytes)
{
  const std::wstring target = widen(path);
  // A trailing separator would name a folder, which the rename below cannot replace with a file.
  if (target.empty() || isSeparator(target.back()))
    return false;
  std::string tempPath;
  // The temporary file lies in the target's own folder, so MoveFileExW is a rename within one
  // volume; a bare name gives "." as that folder.
  std::FILE *file = createExclusiveFile(narrow(parentOf(target)), ".inkory-", ".tmp", tempPath);
  if (!file)
    return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0 &&
            FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  // fclose runs even after a failed write, so the stream is always closed.
  ok = std::fclose(file) == 0 && ok;
  const std::wstring temp = widen(tempPath);
  if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

FileRead readWholeFile(const std::string &path, std::size_t maxBytes, std::string &bytes)
{
  bytes.clear();
  // A reparse point (link, junction) is opened as itself and then refused.
  Handle handle(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only an absent file or folder counts as missing; any other failure, such as a refused
    // access, is unusable.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::missing : FileRead::unusable;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  // FILE_TYPE_DISK keeps out pipes, consoles and devices; the size test refuses a file already
  // larger than maxBytes.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !GetFileSizeEx(handle.get(), &size) || size.QuadPart < 0 || std::uint64_t(size.QuadPart) > maxBytes)
    return FileRead::unusable;
  char buffer[16384];
  for (;;) {
    // Asking for at most one byte beyond the limit reveals a file that grew after the size check.
    // With maxBytes 10, the first request is 11 bytes, and an 11th byte makes the read unusable.
    const std::size_t want = std::min(sizeof buffer, maxBytes + 1 - bytes.size());
    DWORD n = 0;
    if (!ReadFile(handle.get(), buffer, DWORD(want), &n, nullptr)) {
      bytes.clear();
      return FileRead::unusable;
    }
    if (n == 0)
      return FileRead::ok;
    bytes.append(buffer, n);
    if (bytes.size() > maxBytes) {
      bytes.clear();
      return FileRead::unusable;
    }
  }
}

std::optional<FileIdentity> writePrivateFile(const std::string &folder, const std::string &name, std::string_view bytes)
{
  // "." and ".." would name the folder or its parent rather than a file in it.
  if (name.empty() || name == "." || name == ".." || !nameStaysInFolder(name) || !ensurePrivateFolder(folder))
    return std::nullopt;
  std::wstring base = widen(folder);
  if (base.empty())
    return std::nullopt;
  if (!isSeparator(base.back()))
    base.push_back(L'\\');
  // The folder carries an owner-only access list, so nobody else can swap names in it.
  std::string tempPath;
  std::FILE *file = createExclusiveFile(folder, ".", ".tmp", tempPath);
  if (!file)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  // The identity is read while the handle is still open; a rename keeps it, so the returned value
  // describes the file under its final name.
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0 &&
            GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), &info);
  ok = std::fclose(file) == 0 && ok;
  const std::wstring temp = widen(tempPath);
  const std::wstring target = base + widen(name);
  if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temp.c_str());
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t(info.nFileIndexHigh) << 32) | std::uint64_t(info.nFileIndexLow)};
}

std::FILE *openRegularFile(const std::string &path, const std::optional<FileIdentity> &expected)
{
  // This open follows links, so the owner and identity checks below concern the file at the end of
  // the path.
  HANDLE raw = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EINVAL;
    return nullptr;
  }
  Handle handle(raw);
  BY_HANDLE_FILE_INFORMATION info{};
  // Without expected, only a disk file that is no folder is required; with it, the owner and the
  // volume-plus-index identity must also match.
  if (GetFileType(raw) != FILE_TYPE_DISK || !GetFileInformationByHandle(raw, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (expected && (!ownedByCurrentUser(raw) ||
                    FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) |
                                                                std::uint64_t(info.nFileIndexLow)} != *expected))) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(raw), _O_RDONLY | _O_BINARY);
  // On this failure Handle still owns raw and closes it.
  if (fd < 0)
    return nullptr;
  // From here the descriptor owns the handle, so _close is what closes it if _fdopen fails.
  handle.release();
  std::FILE *file = _fdopen(fd, "rb");
  if (!file)
    _close(fd);
  return file;
}

std::string executableFolder()
{
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    if (n == 0)
      throw std::runtime_error("cannot find the executable's name");
    // A result as long as the buffer means the name was cut short, so the buffer doubles, for
    // example from 260 to 520, and the call is repeated.
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  return narrow(parentOf(name)) + "\\";
}

}  // namespace inkory
