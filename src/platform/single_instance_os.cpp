// Linux side of the single-instance place: the runtime folder is trusted only when it
// is the user's own and closed to everybody else, since whoever can reach the socket can
// feed the running instance its command line.
#include "platform/single_instance_os.h"

#include "platform/private_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace inkory {
namespace {

std::string usableRuntimeFolder()
{
  const char *value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || value[0] != '/')
    return {};
  struct stat st {};
  if (::lstat(value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return {};
  std::string folder = value;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder + "/";
}

}  // namespace

SingleInstancePlace singleInstancePlace(const std::string &identifier)
{
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.find('\0') != std::string::npos)
    throw std::invalid_argument("single-instance identifier must be a plain name");
  std::string folder = usableRuntimeFolder();
  if (folder.empty())
    folder = privateTempFolder();
  SingleInstancePlace place;
  place.serverName = folder + identifier;
  place.lockFile = place.serverName + ".lock";
  return place;
}

bool localPeerIsCurrentUser(std::intptr_t descriptor, LocalPeer)
{
  if (descriptor < 0)
    return false;
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return false;
  return cred.uid == ::geteuid();
}

}  // namespace inkory
