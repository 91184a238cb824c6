#include "identity/support/peer_process.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace inkory::test {

std::string peerPath(const std::string& name) { return std::string(INKORY_SOURCE_DIR) + "/tests/peers/" + name; }

PeerResult runPeerProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdinData, int timeoutMs) {
  QProcess process;
  process.setWorkingDirectory(QString::fromStdString(peerPath("")));
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  process.start(QString::fromStdString(program), list);
  PeerResult result;
  if (!process.waitForStarted(timeoutMs)) {
    result.err = "cannot start " + program;
    return result;
  }
  process.write(stdinData.data(), static_cast<qint64>(stdinData.size()));
  process.closeWriteChannel();
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    result.err = program + " timed out";
    return result;
  }
  const QByteArray out = process.readAllStandardOutput();
  const QByteArray err = process.readAllStandardError();
  result.out.assign(out.constData(), static_cast<std::size_t>(out.size()));
  result.err.assign(err.constData(), static_cast<std::size_t>(err.size()));
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return result;
}

PeerResult runNodePeer(const std::string& script, const std::vector<std::string>& args, const std::string& stdinData,
                       int timeoutMs) {
  std::vector<std::string> all{peerPath(script)};
  all.insert(all.end(), args.begin(), args.end());
  return runPeerProgram("node", all, stdinData, timeoutMs);
}

PeerResult runPythonPeer(const std::string& script, const std::vector<std::string>& args,
                         const std::string& stdinData, int timeoutMs) {
  std::vector<std::string> all{peerPath(script)};
  all.insert(all.end(), args.begin(), args.end());
  return runPeerProgram("/usr/bin/python3", all, stdinData, timeoutMs);
}

nlohmann::json nodePeerJson(const std::string& script, const nlohmann::json& request) {
  const PeerResult r = runNodePeer(script, {}, request.dump());
  if (r.exitCode != 0) {
    ADD_FAILURE() << script << " failed (" << r.exitCode << "): " << r.err;
    return nullptr;
  }
  try {
    return nlohmann::json::parse(r.out);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << script << " printed no JSON: " << e.what() << "\n" << r.out;
    return nullptr;
  }
}

}  // namespace inkory::test
