#include "app/share_session.h"

#include "editor/image_file.h"
#include "platform/main_thread.h"
#include "platform/private_files.h"
#include "platform/url_opener.h"
#include "ui/kx_label.h"
#include "ui/text_styles.h"
#include "ui/welcome_form.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <stdexcept>
#include <thread>

namespace inkory {
namespace {

const QString kShareCaptionText = QStringLiteral("Share");
const QString kUploadingCaptionText = QStringLiteral("Uploading...");

// The text after the last path separator.
QString fileNamePart(const QString &path)
{
  const qsizetype cut = path.lastIndexOf(u'/');
#ifdef _WIN32
  const qsizetype back = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u':'));
  return path.mid(std::max(cut, back) + 1);
#else
  return path.mid(cut + 1);
#endif
}

// A begins with the prefix, letters a-z compared without regard to case, everything else
// exactly.
bool startsWithFolded(const QString &text, const QString &prefix)
{
  if (text.size() < prefix.size())
    return false;
  for (qsizetype i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i].unicode();
    char16_t b = prefix[i].unicode();
    if (a >= u'A' && a <= u'Z')
      a = char16_t(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z')
      b = char16_t(b - u'A' + u'a');
    if (a != b)
      return false;
  }
  return true;
}

QString signInFailedText(KXErrorKind kind)
{
  return QStringLiteral("Sorry, we couldn't log you in. (e%1)").arg(int(kind) + 100);
}

}  // namespace

std::string copiesFolderFor(const KXManagerContext &context)
{
  return context.tempFolder.empty() ? std::string() : context.tempFolder + "copies/";
}

ShareSession::ShareSession(std::shared_ptr<KXManager> manager, Notifier &notifier, QWidget *mainWindow,
                           std::string copiesFolder, std::shared_ptr<Clock> clock, std::shared_ptr<Sleeper> sleeper)
    : manager_(std::move(manager)), notifier_(notifier), mainWindow_(mainWindow),
      copiesFolder_(std::move(copiesFolder)), clock_(clock ? std::move(clock) : systemClock()),
      sleeper_(sleeper ? std::move(sleeper) : systemSleeper()), self_(std::make_shared<ShareSession *>(this)),
      caption_(kShareCaptionText)
{
  // The handlers outlive nothing: they find the session through self_ and do nothing
  // once it is gone. Sign-in requests may come from the prepare worker: their work runs
  // on the main thread while that worker waits.
  std::weak_ptr<ShareSession *> self = self_;
  manager_->onUploadChange = [self](KXManager &, const std::shared_ptr<KXShareRequest> &request) {
    if (const auto s = self.lock(); s && *s)
      (*s)->managerShareStateChanged(request);
  };
  manager_->onSignInRequest = [self](KXManager &, const std::string &url) {
    runOnMainAndWait([&] {
      if (const auto s = self.lock(); s && *s)
        (*s)->managerOpenURL(url);
    });
  };
}

ShareSession::~ShareSession()
{
  *self_ = nullptr;
}

void ShareSession::start()
{
  if (manager_->isStorageValid())
    prepare();
}

// ---- the Share command ----

void ShareSession::shareClicked(const ShareDocument &document)
{
  if (caption_ == kUploadingCaptionText)
    return;
  // While a prepare runs the manager's readiness is the worker's to write.
  if (!prepareRunning_ && manager_->prepared())
    shareImage(document);
  else
    prepare();
}

void ShareSession::shareImage(const ShareDocument &document)
{
  if (sharedRevision_ && *sharedRevision_ == document.revision && sharedDocument_ == document.fileName) {
    QGuiApplication::clipboard()->setText(shareLink_);
    documentFileName_ = document.fileName;
    showNotification(QStringLiteral("Link copied"), linkCopiedText());
    return;
  }
  if (status_.state() != kxsReady || document.flattened.isNull())
    return;
  setShareButtonUploading();
  documentFileName_ = document.fileName;
  // A private copy under the document's own name: the name travels in the recipe and its
  // extension picks the format; the document itself is never written. The copy is made
  // exclusively, owner-only, through the folder's descriptor, and the engine is told which
  // file it is, so that it uploads this file or nothing.
  if (!ensurePrivateFolder(copiesFolder_)) {
    setShareButtonIdle();
    throw std::runtime_error("The folder for shared copies cannot be made.");
  }
  const QString name = fileNamePart(document.fileName);
  shareFileName_ = QString::fromStdString(copiesFolder_) + name;
  std::optional<FileIdentity> copy;
  try {
    const QByteArray bytes = encodeImageByExtension(document.flattened, shareFileName_);
    copy = writePrivateFile(copiesFolder_, name.toStdString(),
                            std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!copy)
      throw ImageFileError(QStringLiteral("Unable to write file \"%1\"").arg(shareFileName_).toStdString());
  } catch (...) {
    setShareButtonIdle();
    throw;
  }
  shareRequest_.reset();
  shareRequest_ = KXShareRequest::create(*manager_, shareFileName_.toStdString());
  shareRequest_->setExpectedFile(*copy);
  shareRequest_->setEnableShortLinkGeneration(true);
  if (manager_->share(shareRequest_) == 0) {
    sharedRevision_ = document.revision;
    sharedDocument_ = document.fileName;
  } else {
    setShareButtonIdle();
  }
}

void ShareSession::managerShareStateChanged(const std::shared_ptr<KXShareRequest> &request)
{
  switch (request->share().state()) {
  case kssInitializing:
    status_.setState(kxsInitializingUpload);
    break;
  case kssChecked:
    status_.setState(kxsUploadChecked);
    break;
  case kssPreparing:
    status_.setState(kxsPreparingUpload);
    break;
  case kssRunning:
    uploadStarted();
    break;
  case kssStoped:
    uploadFailed();
    break;
  case kssFinished:
    uploadFinished();
    break;
  default:
    break;
  }
}

void ShareSession::uploadStarted()
{
  status_.setState(kxsUploading);
  if (!shareRequest_ || shareRequest_->file().getUploadedCount() != 0)
    return;
  shareLink_ = QString::fromStdString(manager_->getShareLink(shareRequest_->share()));
  QGuiApplication::clipboard()->setText(shareLink_);
  showNotification(QStringLiteral("Link copied"), linkCopiedText());
}

void ShareSession::uploadFailed()
{
  setShareButtonIdle();
  showNotification(QStringLiteral("Error"), QStringLiteral("There was a problem in uploading, try again."));
  sharedRevision_.reset();
  status_.becomeReady();
}

void ShareSession::uploadFinished()
{
  setShareButtonIdle();
  status_.setState(kxsUploadFinished);
  if (displayChanged)
    displayChanged();  // the finished glyph shows at once and is held
  QFile::remove(shareFileName_);
  status_.becomeReady();
}

void ShareSession::setShareButtonUploading()
{
  caption_ = kUploadingCaptionText;
  if (displayChanged)
    displayChanged();
}

void ShareSession::setShareButtonIdle()
{
  caption_ = kShareCaptionText;
  if (displayChanged)
    displayChanged();
}

void ShareSession::showNotification(const QString &title, const QString &text)
{
  notifier_.showNotification(title.toStdString(), text.toStdString());
}

QString ShareSession::linkCopiedText() const
{
  const std::string name = fileNamePart(documentFileName_).toStdString();
  // arg(), never a format string: a file name may hold "%".
  return notifystr().arg(QString::fromStdString(shortenFileName(name, 25)));
}

ShareDisplay ShareSession::tick()
{
  const bool lastFailed = shareRequest_ && shareRequest_->share().error() != kekNone;
  const float progress = shareRequest_ ? shareRequest_->getProgress() : 0.0f;
  status_.showGlyph(status_.chooseGlyph(lastFailed, progress), clock_->tickMs());
  return {caption_, status_.glyph(), QString::fromStdString(status_.hint())};
}

void ShareSession::signOut()
{
  manager_->signOut();
}

// ---- the sign-in ----

void ShareSession::instanceParamsReceived(const QStringList &params)
{
  if (params.size() == 1)
    handleSignInURL(params.front());
}

bool ShareSession::handleSignInURL(const QString &url)
{
  const QString prefix = QLatin1String(kSignInURLPrefix);
  if (!startsWithFolded(url, prefix)) {
    authResponse_.clear();
    return false;
  }
  // One manager call at a time; and an answer nobody asked for in this run (a stray or
  // replayed link) is not checked at all.
  if (authRunning_ || prepareRunning_ || caption_ == kUploadingCaptionText || !manager_->signInWaiting())
    return true;
  if (WelcomeForm *welcome = welcomeForm())
    welcome->stayAboveAll();
  authResponse_ = url.right(url.size() - prefix.size());
  authenticate();
  return true;
}

void ShareSession::authenticate()
{
  status_.setState(kxsAuthenticating);
  if (WelcomeForm *welcome = welcomeForm()) {
    welcome->signInButton()->setEnabled(false);
    if (KXLabel *label = welcomeErrorLabel()) {
      label->setText(QStringLiteral("Authenticating..."));
      label->setVisible(true);
    }
  }
  authRunning_ = true;
  std::weak_ptr<ShareSession *> self = self_;
  std::thread([self, manager = manager_, token = authResponse_.toStdString()] {
    const KXErrorKind result = manager->handleAuthResponse(token);
    try {
      runOnMainAndWait([&] {
        if (const auto s = self.lock(); s && *s)
          (*s)->authenticateDone(result);
      });
    } catch (...) {
      // The completion refused ("Invalid Authenticate") or the main loop is gone: this
      // worker ends.
    }
  }).detach();
}

void ShareSession::authenticateDone(KXErrorKind result)
{
  authRunning_ = false;
  authResult_ = result;
  if (result != kekNone) {
    status_.addError(result);
    if (WelcomeForm *welcome = welcomeForm()) {
      if (KXLabel *label = welcomeErrorLabel()) {
        label->setText(signInFailedText(result));
        label->setVisible(true);
      }
      welcome->signInButton()->setEnabled(true);
    }
    return;
  }
  // A success leaves only "no connection": the kinds of earlier failed attempts (and of
  // the sign-in need) would otherwise stop the sign-in at its consistency check.
  status_.clearFailedAttempts();
  signedIn();
}

void ShareSession::signedIn()
{
  status_.checkSignedIn();
  if (WelcomeForm *welcome = welcomeForm())
    welcome->close();
  showMainWindow();
  prepare();
}

void ShareSession::prepare()
{
  if (prepareRunning_)
    return;
  if (!manager_->isStorageValid()) {
    showWelcome();
    return;
  }
  status_.setState(kxsPreparing);
  prepareRunning_ = true;
  std::weak_ptr<ShareSession *> self = self_;
  std::thread([self, manager = manager_, sleeper = sleeper_] {
    for (;;) {
      const KXErrorKind result = manager->prepare();
      try {
        runOnMainAndWait([&] {
          const auto s = self.lock();
          if (!s || !*s)
            throw MainThreadGone();  // the window is gone: nobody to report to
          (*s)->prepareDone(result);
        });
      } catch (...) {
        return;  // "Invalid Ready", or no window or main loop left
      }
      if (result == kekNone || result == kekNeedAuthentication)
        return;
      sleeper->sleepMs(1000);
    }
  }).detach();
}

void ShareSession::prepareDone(KXErrorKind result)
{
  prepareResult_ = result;
  if (result == kekNone || result == kekNeedAuthentication)
    prepareRunning_ = false;  // this was the worker's last attempt
  if (result != kekNone) {
    if (welcomeForm()) {
      if (KXLabel *label = welcomeErrorLabel()) {
        label->setText(signInFailedText(result));
        label->setVisible(true);
      }
    }
    status_.addError(result);
    return;
  }
  status_.clearFailedAttempts();
  status_.becomeReady();
}

void ShareSession::showWelcome()
{
  status_.setState(kxsNeedAuthentication);
  std::weak_ptr<ShareSession *> self = self_;
  // Without a parent, so that it has a taskbar entry of its own; exec() makes it modal
  // over the whole program.
  auto *welcome = new WelcomeForm([self] {
    if (const auto s = self.lock(); s && *s)
      (*s)->manager_->prepare();
  });
  welcome->exec();
  delete welcome;
  showMainWindow();
}

void ShareSession::managerOpenURL(const std::string &url)
{
  status_.setState(kxsWaitingForAuthenticationResponse);
  openUrl(url);
}

void ShareSession::showMainWindow()
{
  if (!mainWindow_)
    return;
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

}  // namespace inkory
