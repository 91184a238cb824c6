// Linux side of the URL-scheme registration: a desktop entry in the user's data folder,
// made the default handler of x-scheme-handler/ostrelinkory by xdg-mime.
#include "platform/url_scheme_registrar.h"

#include "platform/private_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

extern char **environ;

namespace inkory {
namespace {

constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
constexpr std::chrono::milliseconds kXdgMimeTimeLimit = std::chrono::seconds(10);

bool needsQuoting(std::string_view path)
{
  return path.find_first_of(kReserved) != std::string_view::npos;
}

// xdg-open's own reading of Exec takes the first word as the program and looks it up
// with `which`, so neither quotes nor a '%' escape survive it.
bool startableByPlainSplitting(std::string_view path)
{
  return !needsQuoting(path) && path.find('%') == std::string_view::npos;
}

std::string runningExecutable()
{
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || std::size_t(n) >= target.size())
    return {};
  target.resize(std::size_t(n));
  return target;
}

// Points link at target, replacing an older link in one step.
bool placeLink(const std::string &link, const std::string &target)
{
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ec);
  if (ec)
    return false;
  const std::string fresh = link + ".new-" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0)
    return false;
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

// Only ever removes a symbolic link: whatever else stands there is not ours.
void removeLink(const std::string &link)
{
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    ::unlink(link.c_str());
}

std::string desktopEntry(const std::string &program)
{
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Ostrel Inkory\n"
         "GenericName=Image Annotation\n"
         "Comment=Mark up screenshots and images: shapes, arrows, blur, fill and pixelate\n"
         "Exec=" +
         desktopExecArgument(program) +
         " %u\n"
         "Icon=ostrelinkory\n"
         "Terminal=false\n"
         "StartupWMClass=Inkory\n"
         "Categories=Graphics;2DGraphics;RasterGraphics;\n"
         "Keywords=annotate;screenshot;blur;redact;arrow;\n"
         "MimeType=x-scheme-handler/ostrelinkory;\n";
}

// Runs xdg-mime with a fixed argument list (looked up on PATH, no shell); true only when
// it exits with 0 within the limit. xdg-mime is a shell script: it runs in a process group
// of its own, so that a hung one is killed together with whatever it started.
bool makeDefaultHandler(std::chrono::milliseconds limit)
{
  const std::string type = std::string("x-scheme-handler/") + kUrlSchemeName;
  std::string program = "xdg-mime", verb = "default", entry = kUrlSchemeDesktopFile;
  char *argv[] = {program.data(), verb.data(), entry.data(), const_cast<char *>(type.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return false;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const bool grouped = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0 &&
                       posix_spawnattr_setpgroup(&attributes, 0) == 0;
  pid_t pid = 0;
  const int spawned = grouped ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ) : -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR)
      return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string userDataHome()
{
  const char *data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/')
    return std::filesystem::path(data).lexically_normal().string();
  std::string home;
  if (const char *env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    home = pw->pw_dir;
  }
  if (home.empty())
    return {};
  return (std::filesystem::path(home) / ".local" / "share").lexically_normal().string();
}

std::string desktopExecArgument(std::string_view path)
{
  std::string quoted;
  if (!needsQuoting(path)) {
    quoted = path;
  } else {
    quoted += '"';
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\')
        quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // Field codes come next, then the file's string escapes on top of everything.
  std::string written;
  for (char c : quoted) {
    switch (c) {
    case '%':
      written += "%%";
      break;
    case '\\':
      written += "\\\\";
      break;
    case '\n':
      written += "\\n";
      break;
    case '\t':
      written += "\\t";
      break;
    case '\r':
      written += "\\r";
      break;
    default:
      written += c;
    }
  }
  return written;
}

bool registerUrlProtocol()
{
  const std::string exe = runningExecutable();
  return !exe.empty() && registerUrlProtocolFor(exe);
}

bool registerUrlProtocolFor(const std::string &executablePath)
{
  return registerUrlProtocolFor(executablePath, kXdgMimeTimeLimit);
}

bool registerUrlProtocolFor(const std::string &executablePath, std::chrono::milliseconds xdgMimeLimit)
{
  try {
    if (executablePath.empty() || executablePath[0] != '/')
      return false;
    const std::string dataHome = userDataHome();
    if (dataHome.empty())
      return false;

    const std::string link = dataHome + "/ostrelinkory/OstrelInkory";
    std::string program = executablePath;
    if (startableByPlainSplitting(executablePath)) {
      removeLink(link);
    } else if (startableByPlainSplitting(link) && placeLink(link, executablePath)) {
      program = link;
    }

    const std::string applications = dataHome + "/applications";
    std::error_code ec;
    std::filesystem::create_directories(applications, ec);
    if (ec)
      return false;
    if (!writeFileAtomically(applications + "/" + kUrlSchemeDesktopFile, desktopEntry(program)))
      return false;
    return makeDefaultHandler(xdgMimeLimit);
  } catch (...) {
    return false;
  }
}

}  // namespace inkory
