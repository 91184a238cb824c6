#include "platform/url_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <mutex>

namespace inkory {
namespace {

std::mutex g_mutex;
std::shared_ptr<UrlOpener> g_opener;

}  // namespace

bool QtUrlOpener::openUrl(const std::string &url)
{
  // Strict parsing: a damaged address is refused here rather than guessed at by the browser.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative())
    return false;
  return QDesktopServices::openUrl(parsed);
}

void installUrlOpener(std::shared_ptr<UrlOpener> opener)
{
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

std::shared_ptr<UrlOpener> urlOpener()
{
  std::lock_guard lock(g_mutex);
  if (!g_opener)
    g_opener = std::make_shared<QtUrlOpener>();
  return g_opener;
}

bool openUrl(const std::string &url)
{
  return urlOpener()->openUrl(url);
}

}  // namespace inkory
