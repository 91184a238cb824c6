#pragma once
// KXShareRequest: one share of one file. On a thread of its own it connects the share's
// own provider, checks and (when that pays) compresses the file, writes the recipe, makes
// the short link, uploads the encrypted parts (the first on the share thread, the rest
// with up to three helper threads) and ends with the final recipe and the share history
// record. Each change is handed to the main thread synchronously (runOnMainAndWait),
// where the manager turns it into its status.
//
// Ownership: create() gives the owner's handle. The share thread holds the request too,
// so releasing the handle never frees what the thread uses: it cancels the share (no
// notification after it, the thread stops at its next test and cleans up: stream
// closed, temporary file removed) and the request goes when the thread has ended. The
// main thread never waits for the thread.
//
// Threads: the owner's getters below may be called on the main thread at any time; the
// texts of share() are complete from the kssRunning notification on.

#include "platform/private_files.h"
#include "sharing/kx_manager.h"
#include "sharing/kx_records.h"
#include "sharing/kx_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace inkory {

class KXShareRequest : public std::enable_shared_from_this<KXShareRequest> {
  struct Private {};

public:
  // The owner's handle of a new request for fileName, pending.
  static std::shared_ptr<KXShareRequest> create(KXManager &manager, const std::string &fileName);
  KXShareRequest(Private, KXManager &manager, const std::string &fileName);
  ~KXShareRequest();
  KXShareRequest(const KXShareRequest &) = delete;
  KXShareRequest &operator=(const KXShareRequest &) = delete;

  const std::string &fileName() const { return fileName_; }
  // Pins the file to share (before start): the share thread then reads fileName only
  // while it is that very file of the user, and stops with an error when another file
  // (or nothing) has taken its name; it never uploads anything else.
  void setExpectedFile(const FileIdentity &identity) { expectedFile_ = identity; }
  const std::optional<FileIdentity> &expectedFile() const { return expectedFile_; }
  // fileName without its folder: the text after the last "\", "/" or ":" on every system
  // (the recipe's name; the file itself is read by fileName).
  const std::string &shareFileName() const { return shareFileName_; }
  KXShare &share() { return share_; }
  KXFile &file() { return file_; }
  std::string privateKey() const;
  std::string shortPass() const;
  std::string shortPrivateKey() const;
  // Reads the key from hex when the text differs (CryptoError for bad hex).
  void setShortPrivateKey(const std::string &value);
  std::string historyFileName() const;
  void setHistoryFileName(const std::string &value);
  float prepareProgress() const { return prepareProgress_.load(); }
  float prepareWeight() const { return prepareWeight_.load(); }
  // Local date-time (days since 1899-12-30) of the last notification sent stopped or
  // finished; 0 before.
  double finishTime() const { return finishTime_.load(); }
  bool enableShortLinkGeneration() const { return enableShortLinkGeneration_.load(); }
  void setEnableShortLinkGeneration(bool value) { enableShortLinkGeneration_.store(value); }

  // Whole progress 0..1: preparation weighted by prepareWeight, uploads by the rest.
  float getProgress() const;
  // Recorded parts / max(parts, 1).
  float getUploadProgress() const;

  bool started() const { return started_.load(); }
  bool cancelled() const { return cancelled_.load(); }
  // The owner's handle is gone: no notification from now on; the thread stops soon.
  void cancel() { cancelled_.store(true); }

  // Removes the temporary files (compressed copies) that shares of an earlier run left in
  // folder, the engine's private folder; how many went. Only while no share of any
  // process uses that folder: at the start of the program's first instance.
  static int removeLeftoverTempFiles(const std::string &folder);

  // Bytes per part for size bytes of data to upload.
  static std::int64_t partSizeFor(std::int64_t size);
  // Share threads of this process that have not finished their clean-up yet.
  static int runningThreads();
  // Cancels every share whose thread still runs, as if each owner had let go: at quit. A
  // transfer in progress ends within about a second (its stop test is asked while it
  // waits); the threads then clean up without the main thread.
  static void cancelAll();
  // Waits until every share thread has finished its clean-up (stream closed, temporary
  // file removed), at most timeout; false when some still run. Never called by a
  // main-thread handler: only at quit, once the main loop has ended.
  static bool waitForThreads(std::chrono::milliseconds timeout);

  // ---- used by the manager and the share thread ----
  // Starts the share thread (once) with what the manager hands over.
  void start(KXShareEnvironment environment, std::shared_ptr<KXManager::Handle> manager);

  // kekNone, kekFileNotFound (nothing at fileName), kekInvalidFile (not a regular file,
  // or not the pinned one), kekExceedSizeLimit or kekEmptyFile.
  KXErrorKind checkFile();
  KXErrorKind prepare();
  // Whether a file is worth compressing: extension lists, then a probe of its content
  // (of the pinned file only, when fileName is this request's file).
  bool isCompressible(const std::string &fileName);
  void uploadPart(std::int64_t index);
  KXErrorKind saveFile();
  KXErrorKind saveHistory();
  KXErrorKind makeShortLink();

  void setState(KXShareState state);
  bool checkError(KXErrorKind kind);
  bool isStopped() const;
  bool shouldAbort() const { return isStopped(); }
  void notifyChange();

  // The content test of the compression probe: does data start like a compressed format?
  static bool looksCompressed(std::string_view head);
  // The sample test: compress a sample taken from a recognised file larger than the
  // stored-as-is limit only when its zlib form (level 1) saves more than 10 %.
  static bool sampleWorthCompressing(std::string_view sample);

private:
  void threadExecute();
  void execute();
  void uploadRest(std::int64_t count);
  void doNotifyChange();
  std::int64_t dataSize();
  // fileName opened for reading when it is a regular file, and the pinned one when it is
  // this request's file; nullptr otherwise.
  std::FILE *openSource(const std::string &fileName) const;

  KXManager *owner_;  // only to reach the manager on the main thread through the handle
  std::shared_ptr<KXManager::Handle> managerHandle_;
  std::weak_ptr<KXShareRequest> ownerHandle_;
  KXShareEnvironment env_;

  std::atomic<bool> enableShortLinkGeneration_{false};
  std::atomic<double> finishTime_{0};
  mutable std::mutex textMutex_;  // historyFileName_, privateKey_, shortPrivateKey_, shortPass_
  std::string historyFileName_;
  std::string privateKey_;
  std::string shortPrivateKey_;
  std::string fileName_;
  std::string shareFileName_;
  std::string tempFileName_;
  std::optional<FileIdentity> expectedFile_;
  std::shared_ptr<KXProvider> provider_;
  std::FILE *dataStream_ = nullptr;
  std::int64_t dataStreamSize_ = 0;
  std::int64_t fileSize_ = 0;
  KXShare share_;
  KXFile file_;
  std::mutex readLock_;
  std::mutex saveLock_;
  std::atomic<float> prepareProgress_{0};
  std::atomic<float> prepareWeight_{0};
  std::atomic<std::uint64_t> lastSaveTick_{0};
  std::atomic<bool> savedOnce_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> started_{false};
  ECPrivateKey shortKey_;
  std::string shortPass_;
};

}  // namespace inkory
