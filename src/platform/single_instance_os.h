#pragma once
// Where the single-instance channel lives for the current user, and who is at the other
// end of one of its connections. No Qt here, so that the Windows side stays plain Win32.
// Stateless; any thread.
//
// Linux: the channel is a socket in $XDG_RUNTIME_DIR when that is an absolute folder
// owned by the user with no access for anybody else (privateRuntimeFolder); otherwise,
// or when the socket's path would be too long there, in the fallback under the user's
// home (privateCacheFolder). The lock file sits beside it.
// Windows: the channel is a named pipe, whose names are machine-wide, so the name
// carries the Terminal Services session id; the lock file lives in the per-user private
// temporary folder.

#include <cstdint>
#include <string>

namespace inkory {

struct SingleInstancePlace {
  std::string serverName;  // what QLocalServer::listen and QLocalSocket::connectToServer take
  std::string lockFile;    // the file that serialises the start of instances
};

// The place of the channel named identifier for this user (and, on Windows, this
// session). Throws std::invalid_argument when identifier is empty or holds a path
// separator, std::runtime_error when no private folder can be had or its path is too long
// for a socket (108 bytes with the terminating zero): then the program runs without the
// channel rather than put it in a folder that others can reach.
SingleInstancePlace singleInstancePlace(const std::string &identifier);

enum class LocalPeer { server, client };

// True when the process at the other end of a connected local socket (Linux: its file
// descriptor) or named pipe (Windows: its handle) runs as the current user; peer says
// which end that process holds. False when the system cannot tell.
bool localPeerIsCurrentUser(std::intptr_t descriptor, LocalPeer peer);

}  // namespace inkory
