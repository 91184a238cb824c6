#include "app/share_session.h"

#include "editor/image_file.h"
#include "platform/file_name_part.h"
#include "platform/private_files.h"
#include "ui/text_styles.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <stdexcept>

namespace inkory {
namespace {

const QString kShareCaptionText = QStringLiteral("Share");
const QString kUploadingCaptionText = QStringLiteral("Uploading...");

}  // namespace

std::string copiesFolderFor(const KXManagerContext &context)
{
  return context.tempFolder.empty() ? std::string() : context.tempFolder + "copies/";
}

ShareSession::ShareSession(std::shared_ptr<KXManager> manager, Notifier &notifier, QWidget *mainWindow,
                           std::string copiesFolder, std::shared_ptr<Clock> clock, std::shared_ptr<Sleeper> sleeper)
    : manager_(std::move(manager)), notifier_(notifier), copiesFolder_(std::move(copiesFolder)),
      clock_(clock ? std::move(clock) : systemClock()), self_(std::make_shared<ShareSession *>(this)),
      caption_(kShareCaptionText),
      signIn_(
          manager_, status_, mainWindow, [this] { return uploading(); }, std::move(sleeper))
{
  // The handler outlives nothing: it finds the session through self_ and does nothing
  // once it is gone.
  std::weak_ptr<ShareSession *> self = self_;
  manager_->onUploadChange = [self](KXManager &, const std::shared_ptr<KXShareRequest> &request) {
    if (const auto s = self.lock(); s && *s)
      (*s)->managerShareStateChanged(request);
  };
}

ShareSession::~ShareSession()
{
  *self_ = nullptr;
}

// ---- the Share command ----

void ShareSession::shareClicked(const ShareDocument &document)
{
  // While a storage check, sign-in, answer check or prepare runs, the manager is the
  // worker's: the click does nothing.
  if (uploading() || signIn_.busy())
    return;
  if (manager_->prepared())
    shareImage(document);
  else
    signIn_.prepare();
}

bool ShareSession::uploading() const
{
  return caption_ == kUploadingCaptionText;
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
  const QString name = QString::fromStdString(fileNamePart(document.fileName.toStdString()));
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
  const std::string name = fileNamePart(documentFileName_.toStdString());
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

}  // namespace inkory
