// Windows side of the single-instance place. Named pipes share one machine-wide
// namespace, so the session id in the name keeps the users of a terminal server apart;
// and since anybody may create a pipe of any name first, each end checks that the
// process at the other end runs as the same user before it trusts the pipe.
// Plain Win32, no Qt. Link: advapi32 (and what privateTempFolder needs).
#include "platform/single_instance_os.h"

#include "platform/private_files.h"

#include "platform/win/win_text.h"  // windows.h, lean

#include <memory>
#include <stdexcept>
#include <vector>

namespace inkory {
namespace {

using win::Handle;

// The user SID in the token of process (a handle with query rights); empty on failure.
std::vector<unsigned char> tokenUser(HANDLE process)
{
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
    return {};
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0)
    return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return {};
  const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
  if (!IsValidSid(user->User.Sid))
    return {};
  const DWORD sidSize = GetLengthSid(user->User.Sid);
  const auto *sid = static_cast<const unsigned char *>(user->User.Sid);
  return std::vector<unsigned char>(sid, sid + sidSize);
}

}  // namespace

SingleInstancePlace singleInstancePlace(const std::string &identifier)
{
  if (identifier.empty() || identifier.find_first_of("\\/") != std::string::npos ||
      identifier.find('\0') != std::string::npos)
    throw std::invalid_argument("single-instance identifier must be a plain name");
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
    throw std::runtime_error("the session of this process is unknown");
  const std::string scoped = identifier + "-" + std::to_string(session);
  SingleInstancePlace place;
  place.serverName = scoped;
  place.lockFile = privateTempFolder() + scoped + ".lock";
  return place;
}

bool localPeerIsCurrentUser(std::intptr_t descriptor, LocalPeer peer)
{
  const auto pipe = reinterpret_cast<HANDLE>(descriptor);
  if (!pipe || pipe == INVALID_HANDLE_VALUE)
    return false;
  ULONG pid = 0;
  const BOOL known =
      peer == LocalPeer::server ? GetNamedPipeServerProcessId(pipe, &pid) : GetNamedPipeClientProcessId(pipe, &pid);
  if (!known || pid == 0)
    return false;
  const Handle other(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!other)
    return false;
  const std::vector<unsigned char> theirs = tokenUser(other.get());
  const std::vector<unsigned char> ours = tokenUser(GetCurrentProcess());
  return !theirs.empty() && theirs == ours;
}

}  // namespace inkory
