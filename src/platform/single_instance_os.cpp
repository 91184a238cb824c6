// Linux side of the single-instance place: the runtime folder is trusted only when it
// is the user's own and closed to everybody else, since whoever can reach the socket can
// feed the running instance its command line.
#include "platform/single_instance_os.h"

#include "platform/private_files.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace inkory {
namespace {

// A socket's path must fit sun_path with its terminating zero.
bool fitsSocketName(const std::string &path)
{
  return path.size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

SingleInstancePlace singleInstancePlace(const std::string &identifier)
{
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.find('\0') != std::string::npos)
    throw std::invalid_argument("single-instance identifier must be a plain name");
  std::string folder = privateRuntimeFolder();
  if (folder.empty() || !fitsSocketName(folder + identifier))
    folder = privateCacheFolder();
  if (!fitsSocketName(folder + identifier))
    throw std::runtime_error("the per-user folder " + folder +
                             " is too long for the single-instance socket; running without it");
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
