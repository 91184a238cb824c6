/*
 * Checks that HTTPS requests through Network::request accept only a certificate that chains to a
 * CA the client trusts and names the host dialled. Once per suite, the openssl command creates two
 * CAs and three server certificates in a per-process folder held in the static dir, which every
 * helper and case reads and TearDownTestSuite deletes. Each case starts an openssl s_server on a
 * loopback port, reads the port it reports, optionally trusts the test CA, and sends one GET.
 * TearDown then resets those options.
 */
#include "identity/network.h"
#include "identity/support/net_child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using inkory::Network;
namespace fs = std::filesystem;

namespace {

// A test CA, made fresh for each run with the openssl command, signs the server
// certificates; a second, unknown CA signs one more. No key ever leaves the build folder.
class NetworkTlsTest : public ::testing::Test {
protected:
  static fs::path dir;

  // Output is discarded, and success means the shell reported exit status 0.
  static bool run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  // Writes a self-signed P-256 certificate and an unencrypted key, valid two days, marked as a CA
  // that may sign certificates.
  static bool makeCa(const std::string &name)
  {
    const auto d = dir.string();
    return run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 2 -subj '/CN=Inkory " +
        name + "' -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
        ".pem"
        " -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
  }

  static bool makeServer(const std::string &name, const std::string &ca, const std::string &san)
  {
    const auto d = dir.string();
    // The extension file gives the names the client checks the host against and marks the
    // certificate for server use.
    std::ofstream(dir / (name + ".ext")) << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\n";
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
               " -subj /CN=" +
               name + " -keyout " + d + "/" + name + ".key -out " + d + "/" + name + ".csr") &&
           run("openssl x509 -req -days 2 -in " + d + "/" + name + ".csr -CA " + d + "/" + ca + ".pem -CAkey " + d +
               "/" + ca + ".key -CAcreateserial -extfile " + d + "/" + name + ".ext -out " + d + "/" + name + ".pem");
  }

  static void SetUpTestSuite()
  {
    // The process id keeps the folders of concurrent runs apart.
    dir = fs::path(INKORY_BINARY_DIR) / "test-tmp" / ("net-tls-" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(makeCa("test-ca"));
    ASSERT_TRUE(makeCa("unknown-ca"));
    ASSERT_TRUE(makeServer("good", "test-ca", "IP:127.0.0.1,DNS:localhost"));
    ASSERT_TRUE(makeServer("other-host", "test-ca", "DNS:other.example"));
    ASSERT_TRUE(makeServer("untrusted", "unknown-ca", "IP:127.0.0.1,DNS:localhost"));
  }

  static void TearDownTestSuite()
  {
    std::error_code ignored;
    // Passing an error_code keeps a failed cleanup from throwing.
    fs::remove_all(dir, ignored);
  }

  void TearDown() override { Network::resetTestOptions(); }
};
fs::path NetworkTlsTest::dir;

TEST_F(NetworkTlsTest, ChecksTheChainAndTheHostName)
{
  struct Case {
    const char *cert;
    const char *host;
    bool trustTestCa;
    bool ok;
    int status;
  };
  const std::vector<Case> cases = {
      {"good", "127.0.0.1", true, true, 200},        {"good", "localhost", true, true, 200},
      {"good", "127.0.0.1", false, false, 500},  // system store only
      {"untrusted", "127.0.0.1", true, false, 500},  {"other-host", "127.0.0.1", true, false, 500},
      {"other-host", "localhost", true, false, 500},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " at " + c.host);
    const std::string pem = (dir / (std::string(c.cert) + ".pem")).string();
    const std::string key = (dir / (std::string(c.cert) + ".key")).string();
    NetChildProcess server(
        {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", pem, "-key", key, "-www", "-naccept", "1"});
    ASSERT_TRUE(server.started());
    // The text after the prefix is the chosen port, used in the URL below.
    const auto accept = server.waitForLinePrefix("ACCEPT 127.0.0.1:", 60s);
    ASSERT_TRUE(accept.has_value());

    Network::TestOptions options;
    if (c.trustTestCa)
      options.testCaFile = (dir / "test-ca.pem").string();
    Network::setTestOptions(options);

    int status = -1;
    std::string body;
    const bool ok = Network::request("https://" + std::string(c.host) + ":" + *accept + "/", status, body, {}, "GET");
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(status, c.status);
    if (c.ok) {
      EXPECT_NE(body.find("<HTML>"), std::string::npos);
    }
  }
}

}  // namespace
